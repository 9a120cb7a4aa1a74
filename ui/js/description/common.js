// Project descriptions: Markdown and HTML from the catalogues rebuilt into
// elements through an allow-list. Nothing of the text ever reaches the page
// as markup; links open in the system browser and pictures come only from
// the catalogues' image hosts.
//
// A description is read in two steps. The readers (markdown.js, html.js) turn
// the text into a tree of plain objects, `{ tag, props, kids }` with texts as
// strings, which costs little whatever the text holds.
// `placeTree` then makes the page's nodes from that tree, and it is the only
// place where they are made: every node, whatever syntax and path led to it,
// counts against one budget there, and from the first node past it on the
// rest of the description is shown as its text with its line breaks.
//
// This file holds what both readers use: the check of a picture's address,
// the tree's elements, its pictures and links, and the count of a word's
// formatted pieces. What a text costs the engine is in text_cost.js, the
// making of the page's nodes in place.js.

const IMG_HOSTS = new Set(["cdn.modrinth.com", "media.forgecdn.net", "mediafilez.forgecdn.net", "edge.forgecdn.net"]);
// WebKit breaks a word (text without a place to break a line) that is split
// into many elements in a time that grows with the square of their count: a
// word keeps at most WORD_PIECES_MAX formatted pieces; past that, a piece
// shows its text without its formatting.
const WORD_PIECES_MAX = 32;
// Where the engine may break a line: white space but the spaces that keep
// their neighbours together (no-break spaces, U+FEFF ...), the zero-width
// space (BREAK_SPACE), and the characters of the scripts whose lines break
// between any two of them (Chinese, Japanese, Korean). Where it may not is
// never taken for such a place.
const BREAK_SPACES = String.raw`\t\n\f\r \u1680\u2000-\u2006\u2008-\u200b\u205f\u3000`;
const BREAK_SPACE = new RegExp(`[${BREAK_SPACES}]`, "u");
const LINE_BREAK_CHAR = new RegExp(String.raw`[${BREAK_SPACES}\p{Ideographic}\p{sc=Hiragana}\p{sc=Katakana}\uac00-\ud7a3]`, "u");
const LINE_BREAK_PLACE = new RegExp(LINE_BREAK_CHAR.source, "gu");

function imgOk(address) {
  const url = parsedUrl(address);
  return Boolean(url) && url.protocol === "https:" && IMG_HOSTS.has(url.hostname);
}

// An element of the tree the readers build.
function el(tag, props, kids = []) {
  return { tag, props, kids };
}

// The text of texts and elements of the tree, without their formatting.
function plainText(list) {
  let text = "";
  for (const part of list) text += typeof part === "string" ? part : plainText(part.kids);
  return text;
}

// The formatted pieces of the word being read.
function pieceCount() {
  return { word: 0 };
}

// A text of a line as it joins the count: a place to break ends the word.
function lineText(text, count) {
  LINE_BREAK_PLACE.lastIndex = 0;
  if (LINE_BREAK_PLACE.test(text)) count.word = 0;
  return text;
}

// An element at which a line may break (a picture, a line break, a block):
// the word ends there.
function breakPlace(node, count) {
  count.word = 0;
  return node;
}

// A formatted piece (emphasis, code, a link ...): counted where it begins, so
// that the pieces inside it count after it. `read` answers the texts and
// elements it holds and `make` builds it of them; past the word's bound,
// their text stands in for it.
function formatted(count, read, make) {
  count.word++;
  const fits = count.word <= WORD_PIECES_MAX;
  const parts = read();
  return fits ? make(parts) : plainText(parts);
}

// A description's picture, in the tree the readers build.
function imgNode(src, alt = "") {
  return el("img", imgProps(src, alt));
}

// A link that is no anchor, so the web view itself never navigates. A link
// inside another one opens only its own address: an activation belongs to the
// innermost link around its target.
function mkLink(kids, url) {
  const mine = (e) => e.target.closest(".lnk") === e.currentTarget;
  const props = {
    class: "lnk",
    role: "link",
    tabindex: "0",
    title: url,
    onclick: (e) => {
      if (mine(e)) openUrl(url);
    },
    onkeydown: (e) => {
      if (e.key === "Enter" && mine(e)) openUrl(url);
    },
  };
  return el("span", props, kids);
}
