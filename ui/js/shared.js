// Instance icons and opening links in the system browser.

// The instance's own icon through the image scheme, or the launcher's logo.
function instIconSrc(inst) {
  return inst.icon ? pUrl("icon", inst.id, inst.icon, inst.icon_version) : "logo.png";
}

function instIcon(inst, big = false) {
  return h(
    "div",
    { class: big ? "ico big" : "ico" },
    h("img", { src: instIconSrc(inst), class: inst.icon && "custom", alt: "", decoding: "async" }),
  );
}

async function openUrl(url) {
  try {
    await call("open_url", { url });
  } catch {
    // call() has shown the error toast; nothing else to do
  }
}

// A row of buttons of which one is current, marked by a sliding pill.
// `control.set(id)` switches it without a click (and without calling onPick).
function segmented(items, current, onPick) {
  const pill = h("span", { class: "seg-pill", "aria-hidden": "true" });
  const buttons = items.map(([id, label]) =>
    h("button", { type: "button", "data-id": id, "aria-pressed": String(id === current), onclick: () => id !== current && pick(id) }, label),
  );
  const control = h("div", { class: "seg pilled" }, pill, buttons);

  function place(instant) {
    const button = buttons.find((b) => b.dataset.id === current);
    if (!button || !control.isConnected || !button.offsetWidth) return;
    if (instant) pill.style.transition = "none";
    pill.style.width = `${button.offsetWidth}px`;
    pill.style.transform = `translateX(${button.offsetLeft}px)`;
    pill.style.opacity = "1";
    if (instant) {
      void pill.offsetWidth;
      pill.style.transition = "";
    }
  }

  function set(id) {
    current = id;
    for (const b of buttons) b.setAttribute("aria-pressed", String(b.dataset.id === id));
    place(false);
  }

  function pick(id) {
    set(id);
    onPick(id);
  }

  new ResizeObserver(() => place(true)).observe(control);
  control.set = set;
  return control;
}

// ---------------------------------------------------------------------------
// Project descriptions: Markdown and HTML from the catalogues rebuilt into
// elements through an allow-list. Nothing of the text ever reaches the page
// as markup; links open in the system browser and pictures come only from
// the catalogues' image hosts.
//
// A description is read in two steps. The readers (Markdown below, HTML
// further down) turn the text into a tree of plain objects, `{ tag, props,
// kids }` with texts as strings, which costs little whatever the text holds.
// `placeTree` then makes the page's nodes from that tree, and it is the only
// place where they are made: every node, whatever syntax and path led to it,
// counts against one budget there, and from the first node past it on the
// rest of the description is shown as its text with its line breaks.

const IMG_HOSTS = new Set(["cdn.modrinth.com", "media.forgecdn.net", "mediafilez.forgecdn.net", "edge.forgecdn.net"]);
const ENTITIES = { "&amp;": "&", "&lt;": "<", "&gt;": ">", "&quot;": '"', "&#39;": "'", "&nbsp;": " " };
const MARKDOWN_LIMIT = 200000;
const HTML_LIMIT = 300000;
const QUOTE_DEPTH_MAX = 16; // deeper quotes show their text in the innermost one
// WebKit breaks a word (text without a place to break a line) that is split
// into many elements in a time that grows with the square of their count: a
// word keeps at most WORD_PIECES_MAX formatted pieces; past that, a piece
// shows its text without its formatting.
const WORD_PIECES_MAX = 32;
// What a description may make of the page: NODES_MAX units. A line costs
// WebKit far more than its text or an inline element (a list item or a line
// of code several times an emphasis): every element and text costs one unit,
// every line it begins (a block, a line break, a picture, a line of
// preformatted text) LINE_UNITS more, and a text what its characters cost
// beyond Latin letters (see shapedText). Past the budget the rest shows as
// its text with its line breaks, in parts of at most REST_LINES lines and
// REST_UNITS units that the engine lays out only when they come into sight.
const NODES_MAX = 20000;
const LINE_UNITS = 4;
const REST_LINES = 200;
const REST_UNITS = 2000;
const REST_ROW_CHARS = 40; // fewer characters than a row of the rest holds
const INLINE_TAGS = new Set(["strong", "em", "s", "u", "code", "span"]);
// Elements that begin a line on the page, pictures and line breaks among
// them; of these, a table's cells are separated by a tab in the rest's text.
const LINE_TAGS = new Set([
  "p", "div", "h1", "h2", "h3", "h4", "ul", "ol", "li", "blockquote", "pre", "table", "thead", "tbody", "tr", "th", "td", "hr", "br", "img",
]);
const CELL_TAGS = new Set(["td", "th"]);
// Where the engine may break a line: white space but the spaces that keep
// their neighbours together (no-break spaces, U+FEFF ...), the zero-width
// space, and the characters of the scripts whose lines break between any two
// of them (Chinese, Japanese, Korean). Where it may not is never taken for
// such a place.
const LINE_BREAK_CHAR = /[\t\n\f\r \u1680\u2000-\u2006\u2008-\u200b\u205f\u3000\p{Ideographic}\p{sc=Hiragana}\p{sc=Katakana}\uac00-\ud7a3]/u;
const LINE_BREAK_PLACE = new RegExp(LINE_BREAK_CHAR.source, "gu");
const INLINE_MARK = /[![*_~`<]/;
const HTML_BLOCKS = new Set([
  "p", "div", "section", "center", "h1", "h2", "h3", "h4", "h5", "h6", "ul", "ol", "li", "blockquote", "pre",
  "table", "thead", "tbody", "tr", "th", "td", "hr", "br", "strong", "em", "s", "u", "code",
]);
const HTML_ALIAS = { b: "strong", i: "em", strike: "s", del: "s", h5: "h4", h6: "h4", center: "div", section: "div" };
const HTML_DROPPED = new Set([
  "script", "style", "iframe", "object", "embed", "form", "input", "button", "svg", "video", "audio", "link", "meta",
]);

function parsedUrl(address) {
  try {
    return new URL(address);
  } catch {
    return null;
  }
}

function imgOk(address) {
  const url = parsedUrl(address);
  return Boolean(url) && url.protocol === "https:" && IMG_HOSTS.has(url.hostname);
}

// The rule open_url applies on the native side, so that every link the page
// offers opens: at most 2000 bytes of well-formed text without white space,
// control characters or backslashes anywhere, an absolute address without
// user information, scheme https.
const LINK_BYTES_MAX = 2000;
const LINK_REFUSED_CHAR = /[\u0000-\u0020\u007f-\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000\\]/;

function linkOk(address) {
  if (typeof address !== "string" || !address.isWellFormed() || LINK_REFUSED_CHAR.test(address)) return false;
  if (new TextEncoder().encode(address).length > LINK_BYTES_MAX) return false;
  const url = parsedUrl(address);
  return url?.protocol === "https:" && !url.username && !url.password;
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

// ---------------------------------------------------------------------------
// What a text costs the engine.
//
// WebKit lays out long texts of most scripts quickly, but some text costs it
// time that grows faster than its length, or far more for each character
// than Latin letters do (measured in the window: seconds for a few thousand
// characters of each):
// - a grapheme cluster of many characters (a letter with thousands of marks,
//   emoji joined into one by zero-width joiners, a run of prefixed signs);
// - a run without a place to break a line that is longer than a line and
//   holds more than Latin (a shaped script, marks, format characters, spaces
//   that keep their neighbours together) or changes its direction: the
//   engine measures it again for every place it tries;
// - a text node of many runs;
// - each change of direction (it makes a run of its own) and each direction
//   control; marks and joined characters where no letter carries them or it
//   carries more than STACK_FREE (ordinary text stacks one or two), format
//   characters and emoji; characters past Latin, the more where a run
//   switches between them and Latin (each switch makes a run to measure);
//   tabs where they are kept.
// A text reaches the page with a zero-width space (U+200B), which shows
// nothing and lets a line break there, after every CLUSTER_MAX characters of
// a cluster, and in a run of that kind wherever it grows past RUN_MAX; text
// written in any language comes nowhere near either. What it costs beyond
// its Latin letters counts against the description's budget: TURN_UNITS for
// each change of direction, a unit for every HEAVY_PER_UNIT of the marks,
// format characters and emoji above, for every RARE_PER_UNIT characters past
// Latin and for every SWITCH_PER_UNIT switches in a run, and TAB_UNITS for
// each tab that is kept.
const CLUSTER_MAX = 30;
const RUN_MAX = 48; // characters, shorter than a line
const TURN_LENGTH = 8; // what a change of direction adds to a run's length
const TURN_UNITS = 4;
const HEAVY_PER_UNIT = 1;
const STACK_FREE = 2;
const RARE_PER_UNIT = 8;
const SWITCH_PER_UNIT = 4;
const TAB_UNITS = 1;
const ZWSP = "\u200b";
// Text in which none of this can happen: Latin and the signs before U+0300,
// but control characters and the soft hyphen (a place to hyphenate).
const PLAIN_CHAR = /[\t\n\f\r\u0020-\u007e\u00a0-\u00ac\u00ae-\u02ff]/;
const PLAIN_TEXT = new RegExp(`^${PLAIN_CHAR.source}*$`);

// What a character is to the engine's layout, as bits.
const KIND_BREAK = 1; // a line may break at it
const KIND_RARE = 2; // past Latin: a run that holds one is kept shorter than a line
const KIND_HEAVY = 4; // a mark, a format character, an emoji or a part of one
const KIND_LTR = 8; // a letter written left to right
const KIND_RTL = 16; // a letter written right to left
const KIND_DIGIT = 32;
const KIND_CONTROL = 64; // a direction control
const KIND_JOINS = 128; // it belongs to the cluster of the character before it
const KIND_BINDS = 256; // the character after it belongs to its cluster
const KIND_KNOWN = 512;
const KIND_WORDS = 1024; // a letter of a script whose lines break between words the engine finds itself
const KIND_PAIRS = 2048; // a regional indicator: two make one flag
const KIND_CARRIES = 4096; // a letter or a digit, which carries the marks after it
// The blocks of the scripts written right to left (a letter there is one).
const RTL_BLOCK = /[\u0590-\u08ff\ufb1d-\ufdff\ufe70-\ufefe\u{10800}-\u{10fff}\u{1e800}-\u{1efff}]/u;
// What belongs to the cluster before it: extending marks and spacing marks,
// the joiner, emoji modifiers, Hangul vowel and trailing jamo.
const JOINS_CHAR = /[\p{Grapheme_Extend}\p{Mc}\u200d\p{Emoji_Modifier}\u1160-\u11ff\ud7b0-\ud7ff]/u;
// What binds the character after it into its own cluster: prefixed signs,
// the joiner (emoji after it), the viramas that join consonants, leading
// Hangul jamo.
const BINDING_CHAR =
  /[\u0600-\u0605\u06dd\u070f\u0890\u0891\u08e2\u0d4e\u{110bd}\u{110cd}\u{111c2}\u{111c3}\u{1193f}\u{11941}\u{11a3a}\u{11a84}-\u{11a89}\u{11d46}\u{11f02}\u200d\u094d\u09cd\u0acd\u0b4d\u0c4d\u0d4d\u1100-\u115f\ua960-\ua97c]/u;
// What may make one cluster with its neighbours besides: emoji, regional
// indicators, Hangul syllables, and the letters of the scripts whose
// consonants join across a virama.
const CLUSTERING_CHAR = /[\p{Extended_Pictographic}\p{Regional_Indicator}\uac00-\ud7a3\p{sc=Devanagari}\p{sc=Bengali}\p{sc=Gujarati}\p{sc=Oriya}\p{sc=Telugu}\p{sc=Malayalam}]/u;
const LETTER = /\p{L}/u;
const KIND_TESTS = [
  [KIND_BREAK, (c) => LINE_BREAK_CHAR.test(c)],
  [KIND_RARE, (c) => !PLAIN_CHAR.test(c)],
  [KIND_HEAVY, (c) => /[\p{M}\p{Cf}\p{Extended_Pictographic}\p{Emoji_Modifier}\p{Regional_Indicator}\0-\x08\x0b\x0e-\x1f\x7f-\x9f]/u.test(c)],
  [KIND_RTL, (c) => LETTER.test(c) && RTL_BLOCK.test(c)],
  [KIND_LTR, (c) => LETTER.test(c) && !RTL_BLOCK.test(c)],
  [KIND_DIGIT, (c) => /\p{Nd}/u.test(c)],
  [KIND_CONTROL, (c) => /\p{Bidi_Control}/u.test(c)],
  [KIND_JOINS, (c) => JOINS_CHAR.test(c)],
  [KIND_BINDS, (c) => BINDING_CHAR.test(c)],
  [KIND_WORDS, (c) => /[\p{sc=Thai}\p{sc=Lao}\p{sc=Khmer}\p{sc=Myanmar}]/u.test(c)],
  [KIND_PAIRS, (c) => /\p{Regional_Indicator}/u.test(c)],
  [KIND_CARRIES, (c) => /[\p{L}\p{N}]/u.test(c)],
];
// The inside of a character class.
const classOf = (re) => re.source.slice(1, -1);
// Runs of characters that may make one cluster, long enough to need a look.
const JOINING_RUN = new RegExp(`[${[JOINS_CHAR, BINDING_CHAR, CLUSTERING_CHAR].map(classOf).join("")}]{${CLUSTER_MAX - 1},}`, "gu");
const kindsBmp = new Uint16Array(0x10000);
const kindsAstral = new Map();

function charKind(cp) {
  let kind = cp < 0x10000 ? kindsBmp[cp] : kindsAstral.get(cp);
  if (kind) return kind;
  const c = String.fromCodePoint(cp);
  kind = KIND_KNOWN;
  for (const [bit, holds] of KIND_TESTS) if (holds(c)) kind |= bit;
  if (cp < 0x10000) kindsBmp[cp] = kind;
  else kindsAstral.set(cp, kind);
  return kind;
}

// `text` with a zero-width space after every CLUSTER_MAX characters of a
// cluster that is longer: only runs of characters that may join are looked at.
function boundClusters(text) {
  JOINING_RUN.lastIndex = 0;
  let m = JOINING_RUN.exec(text);
  if (!m) return text;
  const graphemes = new Intl.Segmenter(undefined, { granularity: "grapheme" });
  const out = [];
  let kept = 0; // text[kept, ...) is still to be copied
  for (; m; m = JOINING_RUN.exec(text)) {
    // The run with the character before it, which may begin its first
    // cluster, and the one after it, which a prefixed sign binds.
    const from = Math.max(kept, m.index - (m.index >= 2 && /[\udc00-\udfff]/.test(text[m.index - 1]) ? 2 : 1));
    const to = Math.min(text.length, JOINING_RUN.lastIndex + 2);
    for (const { segment, index } of graphemes.segment(text.slice(from, to))) {
      const points = [...segment];
      if (points.length <= CLUSTER_MAX) continue;
      out.push(text.slice(kept, from + index));
      for (let i = 0; i < points.length; i += CLUSTER_MAX) out.push((i ? ZWSP : "") + points.slice(i, i + CLUSTER_MAX).join(""));
      kept = from + index + segment.length;
    }
    JOINING_RUN.lastIndex = Math.max(JOINING_RUN.lastIndex, kept);
  }
  out.push(text.slice(kept));
  return out.join("");
}

function tabsIn(text) {
  let n = 0;
  for (let at = text.indexOf("\t"); at >= 0; at = text.indexOf("\t", at + 1)) n++;
  return n;
}

// `text` as it is given to the engine (`pre` where its tabs are kept), in
// pieces and with the units of the budget each costs: the first costs at most
// `room` units, each further one at most `more`; with no `more`, what is left
// after the first is `cut`, for another place.
function shapedText(text, pre, room = Infinity, more = 0) {
  if (PLAIN_TEXT.test(text)) {
    const units = pre ? tabsIn(text) * TAB_UNITS : 0;
    if (units <= room) return { pieces: [{ text, units }], cut: "" };
  }
  const s = boundClusters(text);
  const pieces = [];
  let parts = []; // of the piece being made
  let kept = 0; // s[kept, i) is still to be copied into it
  let heavy = 0;
  let turns = 0;
  let tabs = 0;
  let run = 0; // the length of the run since the last place to break a line
  let rare = false; // whether it holds a character past Latin or changes its direction
  let pairs = 0; // regional indicators in a row
  let strong = KIND_LTR; // the direction of the last letter; a description is written left to right
  let level = KIND_LTR; // the direction its last run is laid out in
  let before = 0; // the kind of the character before
  let stacked = 0; // the characters joined to the last one that was not
  let carrier = false; // whether that one is a letter or a digit
  let rares = 0;
  let switches = 0;
  let rareBefore = false; // whether the character before in the run is past Latin
  const units = () =>
    turns * TURN_UNITS +
    Math.ceil(heavy / HEAVY_PER_UNIT) +
    Math.ceil(rares / RARE_PER_UNIT) +
    Math.ceil(switches / SWITCH_PER_UNIT) +
    (pre ? tabs * TAB_UNITS : 0);
  let i = 0;
  while (i < s.length) {
    const cp = s.codePointAt(i);
    const kind = charKind(cp);
    let turn = 0;
    let dir = 0;
    if (kind & KIND_CONTROL) turn = 1;
    else {
      // Digits after a letter written right to left are laid out in a run of their own.
      dir = kind & KIND_RTL ? KIND_RTL : kind & KIND_LTR ? KIND_LTR : kind & KIND_DIGIT ? (strong === KIND_RTL ? KIND_DIGIT : KIND_LTR) : 0;
      if (dir && dir !== level) turn = 1;
    }
    const joined = kind & KIND_JOINS ? stacked + 1 : 0;
    const carried = joined > 0 && joined <= STACK_FREE && carrier;
    const heavier = kind & (KIND_HEAVY | KIND_JOINS) && !carried ? 1 : 0;
    // A place to break of ours, or the end of a piece, may stand before this
    // character where a cluster begins: never inside one, nor inside a flag.
    const starts = !(kind & KIND_JOINS) && !(before & KIND_BINDS) && !(kind & KIND_PAIRS && pairs % 2);
    pairs = kind & KIND_PAIRS ? pairs + 1 : 0;
    const isRare = kind & KIND_RARE ? 1 : 0;
    const switched = run > 0 && !(kind & (KIND_BREAK | KIND_WORDS)) && Boolean(isRare) !== rareBefore ? 1 : 0;
    turns += turn;
    heavy += heavier;
    rares += isRare;
    switches += switched;
    if (cp === 9) tabs++;
    if (units() > room && starts) {
      // Not this character: the piece ends before it.
      turns -= turn;
      heavy -= heavier;
      rares -= isRare;
      switches -= switched;
      if (cp === 9) tabs--;
      parts.push(s.slice(kept, i));
      pieces.push({ text: parts.join(""), units: units() });
      parts = [];
      kept = i;
      if (!more) break;
      room = more;
      heavy = turns = tabs = rares = switches = 0;
      pairs = 0;
      before = 0;
      continue;
    }
    stacked = joined;
    if (!joined) carrier = Boolean(kind & KIND_CARRIES);
    if (dir) level = dir;
    if (kind & (KIND_RTL | KIND_LTR)) strong = dir;
    rareBefore = Boolean(isRare);
    if (kind & (KIND_BREAK | KIND_WORDS)) {
      run = 0;
      rare = false;
    } else {
      const length = 1 + turn * TURN_LENGTH;
      run += length;
      rare ||= Boolean(kind & KIND_RARE || turn);
      if (rare && run > RUN_MAX && starts) {
        parts.push(s.slice(kept, i), ZWSP);
        kept = i;
        heavy++;
        run = length;
        rare = Boolean(kind & KIND_RARE || turn);
      }
    }
    before = kind;
    i += cp > 0xffff ? 2 : 1;
  }
  if (i >= s.length) {
    parts.push(s.slice(kept));
    pieces.push({ text: parts.join(""), units: units() });
  }
  return { pieces, cut: s.slice(i) };
}

// The page's text nodes of a shaped text. The engine's time for a text node
// of many runs grows faster than its length, so a long one that is not
// plain is given as several, cut after a space, a line's end or a zero-width
// space, where nothing of the text's look depends on its neighbours.
const NODE_CHARS = 1000;

function textNodes(text) {
  if (text.length <= NODE_CHARS || PLAIN_TEXT.test(text)) return [document.createTextNode(text)];
  const nodes = [];
  let from = 0;
  while (text.length - from > NODE_CHARS) {
    const near = text.slice(from + NODE_CHARS / 2, from + NODE_CHARS);
    let cut = Math.max(near.lastIndexOf(" "), near.lastIndexOf("\n"), near.lastIndexOf(ZWSP));
    if (cut >= 0) cut += from + NODE_CHARS / 2;
    else {
      NODE_CUT.lastIndex = from + NODE_CHARS;
      cut = NODE_CUT.exec(text)?.index ?? -1;
      if (cut < 0) break;
    }
    nodes.push(document.createTextNode(text.slice(from, cut + 1)));
    from = cut + 1;
  }
  nodes.push(document.createTextNode(text.slice(from)));
  return nodes;
}
const NODE_CUT = /[ \n\u200b]/g;

// ---------------------------------------------------------------------------
// Making the page's nodes of the tree.

// What making `node` costs of the budget.
function nodeUnits(node) {
  return typeof node === "string" || !LINE_TAGS.has(node.tag) ? 1 : 1 + LINE_UNITS;
}

// The nodes of `tree` as a fragment: made while the budget lasts, and from
// the first that does not fit on the text of the rest, white space collapsed
// as the page would show it where `collapse` is set (HTML).
function placeTree(tree, collapse) {
  const budget = { left: NODES_MAX, rest: null, lineStart: true, midLine: false, collapse };
  const out = document.createDocumentFragment();
  placeKids(out, tree, budget, false);
  if (budget.rest) out.append(...restBlocks(budget.rest));
  return out;
}

// Whether `units` more fit the budget (and they are spent), or the rest has begun.
function spend(budget, units) {
  if (budget.rest) return false;
  if (units <= budget.left) {
    budget.left -= units;
    return true;
  }
  budget.rest = [];
  budget.lineStart = true; // the rest shows in blocks of its own
  return false;
}

// The kids of a made element into it, as long as the budget lasts.
function placeKids(parent, kids, budget, pre) {
  let text = "";
  let cells = 0;
  const flush = () => {
    if (!text) return;
    if (pre) placePre(parent, text, budget);
    else placeText(parent, text, budget);
    text = "";
  };
  for (const kid of kids) {
    if (typeof kid === "string") {
      if (budget.rest) toRest(kid, budget, pre, false);
      else text += kid;
      continue;
    }
    flush();
    const cell = CELL_TAGS.has(kid.tag);
    // A picture's alternative text shows where the picture does not.
    const alt = kid.tag === "img" && kid.props.alt ? shapedText(kid.props.alt, false).pieces[0] : null;
    if (spend(budget, nodeUnits(kid) + (alt?.units ?? 0))) {
      const made = h(kid.tag, alt ? { ...kid.props, alt: alt.text } : kid.props);
      parent.append(made);
      placeKids(made, kid.kids, budget, pre || kid.tag === "pre");
      if (budget.rest) endLine(kid, budget); // its end, when the rest began inside it
      else if (LINE_TAGS.has(kid.tag)) budget.midLine = kid.tag === "img";
      if (cell) cells++;
    } else toRest(kid, budget, pre, cell && cells++ > 0);
  }
  flush();
}

// A text of a line into `parent`: as much of it as the budget has room for,
// and what is left of it to the rest.
function placeText(parent, text, budget) {
  if (!spend(budget, 1)) return toRest(text, budget, false, false);
  const { pieces, cut } = shapedText(text, false, budget.left);
  const shown = pieces[0];
  if (shown.text) {
    budget.left = Math.max(0, budget.left - shown.units);
    parent.append(...textNodes(shown.text));
    budget.midLine = true;
  }
  if (cut) {
    spend(budget, Infinity);
    toRest(cut, budget, false, false);
  }
}

// The lines of a preformatted text: each costs a line and what its text
// costs, and those past the budget join the rest.
function placePre(parent, text, budget) {
  const lines = text.split("\n");
  const shown = [];
  for (const line of budget.rest ? [] : lines) {
    const { pieces, cut } = shapedText(line, true, budget.left - 1 - LINE_UNITS);
    if (cut || !spend(budget, 1 + LINE_UNITS + pieces[0].units)) break;
    shown.push(pieces[0].text);
  }
  if (shown.length) {
    parent.append(...textNodes(shown.join("\n")));
    budget.midLine = true;
  }
  if (shown.length < lines.length) {
    spend(budget, Infinity);
    toRest(lines.slice(shown.length).join("\n"), budget, true, false);
  }
}

// A text or an element of the tree into the rest: a line break before and
// after each block and after each line break, a tab before each cell after a
// row's first.
function toRest(node, budget, pre, tabBefore) {
  const rest = budget.rest;
  const push = (text) => {
    if (!text) return;
    rest.push(text);
    budget.lineStart = text.endsWith("\n");
  };
  if (typeof node === "string") {
    push(pre || !budget.collapse ? node : node.replace(/[ \t\n\r\f]+/g, " "));
    return;
  }
  if (tabBefore) push("\t");
  if (blockTag(node.tag) && !budget.lineStart) push("\n"); // a block begins a line
  const inPre = pre || node.tag === "pre";
  let cells = 0;
  for (const kid of node.kids) {
    const cell = typeof kid !== "string" && CELL_TAGS.has(kid.tag);
    toRest(kid, budget, inPre, cell && cells++ > 0);
  }
  endLine(node, budget);
}

// Whether an element begins and ends a line of the rest: all that begins a
// line on the page but a line break, a cell and a picture.
function blockTag(tag) {
  return LINE_TAGS.has(tag) && !CELL_TAGS.has(tag) && tag !== "br" && tag !== "img";
}

// The line break that ends an element in the rest: after a line break, and
// after a block unless its text ended the line itself.
function endLine(node, budget) {
  // The rest begins on a line of its own: a line break that would end the
  // last line shown is there already.
  const br = node.tag === "br" && (budget.rest.length > 0 || !budget.midLine);
  const ends = br || (blockTag(node.tag) && !budget.lineStart);
  if (ends) {
    budget.rest.push("\n");
    budget.lineStart = true;
  }
}

// The text of the rest, in parts that are laid out only when in sight: of at
// most REST_LINES lines and REST_UNITS units, a longer line cut into parts.
function restBlocks(rest) {
  const lines = rest.join("").split("\n");
  if (lines.at(-1) === "") lines.pop();
  const out = [];
  let part = [];
  let units = 0;
  let rows = 0;
  const close = () => {
    if (!part.length) return;
    // Each line at least as high as its text would be in short rows, until
    // the part has been laid out once: never fewer parts in sight than there
    // will be.
    const style = `contain-intrinsic-block-size: auto ${rows * 1.6}em`;
    out.push(h("div", { class: "md-rest", style }, ...textNodes(part.join("\n"))));
    part = [];
    units = 0;
    rows = 0;
  };
  for (const line of lines) {
    if (part.length === REST_LINES) close();
    shapedText(line, true, REST_UNITS - units, REST_UNITS).pieces.forEach((piece, n) => {
      if (n) close(); // a line longer than a part goes on in the next
      part.push(piece.text);
      units += piece.units;
      rows += Math.max(1, Math.ceil(piece.text.length / REST_ROW_CHARS));
    });
  }
  close();
  return out;
}

// ---------------------------------------------------------------------------
// Markdown.

// One pass, so a reference written twice over is decoded once.
function decode(text) {
  return text.replace(/&(?:amp|lt|gt|quot|#39|nbsp);/g, (ref) => ENTITIES[ref]);
}

// A picture of a description or of a project's gallery: loaded lazily,
// decoded off the page's thread, no referrer sent.
function imgProps(src, alt) {
  return { src, alt, loading: "lazy", decoding: "async", referrerpolicy: "no-referrer" };
}

function mkImg(src, alt = "") {
  return h("img", imgProps(src, alt));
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

// The next match of `re` (a global expression) in `s` at or after a place.
// Remembers its last answer, so scanning forward costs one pass in all.
function finder(s, re) {
  let from = -1;
  let at = -1;
  return (i) => {
    if (i >= from && i <= at) return at;
    re.lastIndex = i;
    const m = re.exec(s);
    from = i;
    at = m ? m.index : Infinity;
    return at;
  };
}

// "(address)" or "(address "title")" right after the "]" at `close`: {url, end} or null.
function mdTarget(s, close, find) {
  if (s[close + 1] !== "(") return null;
  const start = close + 2;
  const stop = find.stop(start);
  if (stop === start || stop >= s.length) return null;
  const url = s.slice(start, stop);
  if (s[stop] === ")") return { url, end: stop + 1 };
  let k = find.nonSpace(stop);
  if (s[k] !== '"') return null;
  k = find.quote(k + 1);
  if (k >= s.length || s[k + 1] !== ")") return null;
  return { url, end: k + 2 };
}

// A span between two equal markers ("**", "__", "~~", "`", "*"): the index of the closing one.
function mdSpanEnd(s, at, marker, next) {
  const from = at + marker.length;
  const end = next(from);
  if (end === from || end >= s.length) return -1;
  if (marker.length === 2 && s[end + 1] !== marker[1]) return -1;
  return end;
}

// A formatted piece of Markdown: an element `tag`, or its text past the word's bound.
function mdPiece(count, tag, read) {
  return formatted(count, read, (kids) => el(tag, null, kids));
}

// The forms of two equal markers around text, and the finder of their closing marker.
const MD_PAIRS = [
  ["**", "strong", "star"],
  ["__", "strong", "under"],
  ["~~", "s", "tilde"],
];

// The inline form that begins at `at`: {node, end} (node null: dropped; a
// text: a piece past the bounds) or null. It and the forms inside it join `count`.
function inlineAt(s, at, find, count) {
  const c = s[at];
  if (c === "!" && s[at + 1] === "[") {
    const close = find.close(at + 2);
    const target = close < s.length && mdTarget(s, close, find);
    if (!target) return null;
    return { node: imgOk(target.url) ? breakPlace(imgNode(target.url, s.slice(at + 2, close)), count) : null, end: target.end };
  }
  if (c === "[") {
    // The text may hold bracketed parts one level deep.
    let j = at + 1;
    let close;
    for (;;) {
      close = find.close(j);
      if (close >= s.length) return null;
      const open = find.open(j);
      if (open > close) break;
      const inner = find.close(open + 1);
      if (inner >= s.length || find.open(open + 1) < inner) return null;
      j = inner + 1;
    }
    const target = mdTarget(s, close, find);
    if (!target) return null;
    const node = formatted(
      count,
      () => inlineParts(s.slice(at + 1, close), count),
      (kids) => (linkOk(target.url) ? mkLink(kids, target.url) : el("span", null, kids)),
    );
    return { node, end: target.end };
  }
  for (const [marker, tag, next] of MD_PAIRS) {
    if (s.startsWith(marker, at)) {
      const end = mdSpanEnd(s, at, marker, find[next]);
      if (end >= 0) return { node: mdPiece(count, tag, () => inlineParts(s.slice(at + 2, end), count)), end: end + 2 };
    }
  }
  if (c === "`") {
    const end = mdSpanEnd(s, at, "`", find.tick);
    if (end < 0) return null;
    const code = () => [lineText(s.slice(at + 1, end), count)];
    return { node: mdPiece(count, "code", code), end: end + 1 };
  }
  if (c === "*") {
    const end = mdSpanEnd(s, at, "*", find.star);
    if (end < 0 || find.newline(at) < end) return null;
    return { node: mdPiece(count, "em", () => inlineParts(s.slice(at + 1, end), count)), end: end + 1 };
  }
  if (c === "<") {
    const gt = find.angle(at + 1);
    if (gt >= s.length || s[gt] !== ">") return null;
    const tag = s.slice(at, gt + 1);
    if (/^<img\b/i.test(tag)) {
      const src = /\ssrc\s*=\s*(?:"([^"]*)"|'([^']*)')/i.exec(tag);
      const url = src && (src[1] ?? src[2]);
      return { node: url && imgOk(url) ? breakPlace(imgNode(url), count) : null, end: gt + 1 };
    }
    if (/^<br\s*\/?>$/.test(tag)) return { node: breakPlace(el("br"), count), end: gt + 1 };
    if (/^<\/?[a-z]/i.test(tag)) return { node: /^<br/i.test(tag) ? breakPlace(el("br"), count) : null, end: gt + 1 };
  }
  return null;
}

// The texts and elements of a line or span of Markdown. A span inside a line
// passes the line's count on; a line starts a new word.
function inlineParts(text, count) {
  const s = String(text);
  // Most spans hold no form at all: their text, without setting up the scan.
  if (!INLINE_MARK.test(s)) return [lineText(decode(s), count)];
  const find = {
    any: finder(s, /[![*_~`<]/g),
    close: finder(s, /\]/g),
    open: finder(s, /\[/g),
    stop: finder(s, /[)\s]/g),
    nonSpace: finder(s, /\S/g),
    quote: finder(s, /"/g),
    star: finder(s, /\*/g),
    under: finder(s, /_/g),
    tilde: finder(s, /~/g),
    tick: finder(s, /`/g),
    angle: finder(s, /[<>]/g),
    newline: finder(s, /\n/g),
    breakPlace: finder(s, LINE_BREAK_PLACE),
  };
  const out = [];
  let textFrom = 0;
  let i = 0;
  while (i < s.length) {
    const at = find.any(i);
    if (at >= s.length) break;
    if (find.breakPlace(textFrom) < at) count.word = 0; // the text before the form
    const found = inlineAt(s, at, find, count);
    if (!found) {
      i = at + 1;
      continue;
    }
    if (at > textFrom) out.push(decode(s.slice(textFrom, at)));
    if (found.node) out.push(found.node);
    i = textFrom = found.end;
  }
  if (textFrom < s.length) out.push(lineText(decode(s.slice(textFrom)), count));
  return out;
}

// A line of a block: its inline forms, in a new word.
function mdLine(text, count) {
  count.word = 0;
  return inlineParts(text, count);
}

// The text of a heading or an item is the rest of the line, whatever it holds:
// with "." alone, a U+2028 or U+2029 in the line would fail the final group
// and make the white space before it give back one character at a time.
const MD_HEADING = /^(#{1,6})\s+(.*)$/s;
const MD_FENCE = /^ *(```|~~~)/;
const MD_QUOTE = /^ *>/;
const MD_ITEM = /^([ \t]*)([-*+]|\d+[.)])[ \t]+(.*)$/s;
const MD_SEP_CELL = /^:?-{2,}:?$/;
const WHITE = /\s/;

// Where `line` ends once the characters at its end for which `drop` holds are
// cut; a loop from the end, so that a long run costs one pass.
function cutEnd(line, drop) {
  let end = line.length;
  while (end > 0 && drop(line[end - 1])) end--;
  return end;
}

// A table's separator row: an optional "|", cells of an optional ":", two or
// more "-" and an optional ":", separated by "|", an optional closing "|",
// white space between the parts.
function mdTableSep(line) {
  return line.includes("--") && mdCells(line).every((cell) => MD_SEP_CELL.test(cell));
}

// A rule: optional spaces, then three or more of the same "-", "*" or "_",
// with optional spaces between them and nothing else. Read by hand: a pattern
// with a back-reference in a repeated group backtracks at length in WebKit.
function mdRule(line) {
  let mark = "";
  let count = 0;
  for (const c of line) {
    if (c === " ") continue;
    if (!mark && (c === "-" || c === "*" || c === "_")) mark = c;
    if (c !== mark) return false;
    count++;
  }
  return count >= 3;
}

function mdBlockStart(line) {
  return MD_HEADING.test(line) || MD_FENCE.test(line) || MD_QUOTE.test(line) || mdRule(line) || MD_ITEM.test(line);
}

function mdCells(row) {
  let t = row.trim();
  if (t.startsWith("|")) t = t.slice(1);
  if (t.endsWith("|")) t = t.slice(0, -1);
  return t.split("|").map((cell) => cell.trim());
}

// Lists from lines[i] on, onto `out`; answers the index after the list.
// Depths count from the first item's indent, two spaces (or a tab) a level;
// a sub-list indented by more than one level is one level deeper all the same.
function mdList(lines, i, out, count) {
  const stack = []; // per depth: {el, ordered}
  let base = null;
  for (; i < lines.length; i++) {
    const line = lines[i];
    const m = MD_ITEM.exec(line);
    if (!m) {
      if (!/^\s+\S/.test(line)) break;
      continue; // an indented line inside a list is not shown
    }
    const indent = m[1].replace(/\t/g, "  ").length;
    base ??= indent;
    const depth = Math.floor(Math.max(0, indent - base) / 2);
    const ordered = /\d/.test(m[2]);
    if (stack.length > depth + 1) stack.length = depth + 1;
    const top = stack[stack.length - 1];
    if (stack.length < depth + 1 || top.ordered !== ordered) {
      const list = { el: el(ordered ? "ol" : "ul"), ordered };
      if (top) (top.el.kids.at(-1) ?? top.el).kids.push(list.el);
      else out.push(list.el);
      if (stack.length >= depth + 1) stack[depth] = list;
      else while (stack.length < depth + 1) stack.push(list);
    }
    stack[stack.length - 1].el.kids.push(el("li", null, mdLine(m[3], count)));
  }
  return i;
}

// A table's row of cells `tag`.
function mdRow(line, tag, count) {
  return el("tr", null, mdCells(line).map((cell) => el(tag, null, mdLine(cell, count))));
}

function mdBlocks(lines, out, depth, count) {
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    if (/^\s*$/.test(line)) {
      i++;
      continue;
    }
    const fence = MD_FENCE.exec(line);
    if (fence) {
      const code = [];
      for (i++; i < lines.length && !lines[i].trim().startsWith(fence[1]); i++) code.push(lines[i]);
      i++; // the closing line, when there is one
      out.push(el("pre", null, [el("code", null, [code.join("\n")])]));
      continue;
    }
    const heading = MD_HEADING.exec(line);
    if (heading) {
      const level = Math.min(4, heading[1].length);
      const text = heading[2];
      out.push(el("h" + level, null, mdLine(text.slice(0, cutEnd(text, (c) => c === "#" || WHITE.test(c))), count)));
      i++;
      continue;
    }
    if (mdRule(line)) {
      out.push(el("hr"));
      i++;
      continue;
    }
    if (MD_QUOTE.test(line)) {
      const inner = [];
      for (; i < lines.length && /^\s*>/.test(lines[i]); i++) inner.push(lines[i].replace(/^\s*>\s?/, ""));
      const quote = el("blockquote");
      out.push(quote);
      if (depth < QUOTE_DEPTH_MAX) mdBlocks(inner, quote.kids, depth + 1, count);
      else quote.kids.push(el("p", null, [inner.join(" ")]));
      continue;
    }
    if (MD_ITEM.test(line)) {
      i = mdList(lines, i, out, count);
      continue;
    }
    if (line.includes("|") && i + 1 < lines.length && mdTableSep(lines[i + 1])) {
      const body = el("tbody");
      out.push(el("table", null, [el("thead", null, [mdRow(line, "th", count)]), body]));
      for (i += 2; i < lines.length && lines[i].includes("|"); i++) body.kids.push(mdRow(lines[i], "td", count));
      continue;
    }
    const para = [];
    do {
      const text = lines[i];
      const end = cutEnd(text, (c) => WHITE.test(c));
      para.push(text.length - end >= 2 ? text.slice(0, end) : text);
      i++;
    } while (i < lines.length && !/^\s*$/.test(lines[i]) && !mdBlockStart(lines[i]));
    // Each line after the first is a line break.
    const kids = [];
    para.forEach((text, n) => {
      if (n) kids.push(el("br"));
      for (const part of mdLine(text, count)) kids.push(part);
    });
    out.push(el("p", null, kids));
  }
}

function renderMarkdown(text) {
  const lines = String(text ?? "").slice(0, MARKDOWN_LIMIT).replace(/\r\n?/g, "\n").split("\n");
  const tree = [];
  mdBlocks(lines, tree, 0, pieceCount());
  return placeTree(tree, false);
}

// ---------------------------------------------------------------------------
// HTML.

// The engine's own HTML reader, which reads a description exactly as an
// author's browser does, costs WebKit far more than the text can justify for
// some shapes: tens of thousands of comments side by side (it adds each after
// a run in a time that grows with the run), formatting elements left open
// that it makes again after every block that closed them (an open <b> with a
// different attribute each time, then many paragraphs, made millions of
// elements), MathML elements (a time that grows with the square of their
// children and their nesting), and nesting past its depth limit (where a few
// shapes end its page or never finish). Every description is read first by
// our own reader (html.js), which reads as the engine does and counts that
// work; within these bounds, which descriptions never come near, the engine
// reads the text itself, and past them our reader's tree stands in for its
// reading, carrying formatting left open into no more than RECONSTRUCT_MAX
// elements.
const COMMENTS_MAX = 2000;
const RECONSTRUCT_MAX = 20000;
const ATTRIBUTES_MAX = 200000; // the text's own and the copies made with formatting carried on
const MATHML_MAX = 1000;
const ENGINE_DEPTH_MAX = 512;

// The body of the document `text` makes, as the engine reads it.
function htmlBody(text) {
  const { body, counts } = readHtml(text, { reconstructMax: RECONSTRUCT_MAX });
  const engine =
    counts.comments <= COMMENTS_MAX &&
    counts.reconstructed < RECONSTRUCT_MAX &&
    counts.attributes <= ATTRIBUTES_MAX &&
    counts.mathml <= MATHML_MAX &&
    counts.depthMax < ENGINE_DEPTH_MAX &&
    counts.pastRoot === 0;
  if (!engine) return body;
  // A separate document that has no window: nothing in it runs or loads.
  const doc = new DOMParser().parseFromString(text, "text/html");
  return doc.body;
}

// The tree of the children of `node`, onto `out`: an element outside the
// allow-list adds its own children to `out` in its place, however deep.
function htmlNodes(node, out, count) {
  for (let child = node.firstChild; child; child = child.nextSibling) htmlNode(child, out, count);
  return out;
}

// An element's name among the allowed ones, or null.
function htmlName(tag) {
  return Object.hasOwn(HTML_ALIAS, tag) ? HTML_ALIAS[tag] : HTML_BLOCKS.has(tag) ? tag : null;
}

function htmlNode(node, out, count) {
  if (node.nodeType === Node.TEXT_NODE) {
    out.push(lineText(node.data, count));
    return;
  }
  if (node.nodeType !== Node.ELEMENT_NODE) return;
  const tag = node.localName.toLowerCase();
  const kids = () => htmlNodes(node, [], count);
  if (tag === "a") {
    const href = node.getAttribute("href");
    if (linkOk(href)) out.push(formatted(count, kids, (parts) => mkLink(parts, href)));
    else htmlNodes(node, out, count);
    return;
  }
  if (tag === "img") {
    const src = node.getAttribute("src");
    if (imgOk(src)) out.push(breakPlace(imgNode(src, node.getAttribute("alt") ?? ""), count));
    return;
  }
  const name = htmlName(tag);
  if (name && INLINE_TAGS.has(name)) out.push(formatted(count, kids, (parts) => el(name, null, parts)));
  else if (name) {
    count.word = 0; // a block or a line break: a word ends before it and after it
    out.push(breakPlace(el(name, null, kids()), count));
  } else if (!HTML_DROPPED.has(tag)) htmlNodes(node, out, count);
}

// The text is read into a separate document or tree: nothing in it runs or
// loads. Only what is rebuilt from it reaches the page.
function renderHtml(text) {
  const body = htmlBody(String(text ?? "").slice(0, HTML_LIMIT));
  return placeTree(body ? htmlNodes(body, [], pieceCount()) : [], true);
}
