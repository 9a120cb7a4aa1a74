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
// and every line it begins (a block, a line break, a picture, a line of
// preformatted text) LINE_UNITS more. Past the budget the rest shows as its
// text with its line breaks, in parts of REST_LINES lines that the engine
// lays out only when they come into sight.
const NODES_MAX = 20000;
const LINE_UNITS = 4;
const REST_LINES = 200;
const INLINE_TAGS = new Set(["strong", "em", "s", "u", "code", "span"]);
// Elements that begin a line on the page, pictures and line breaks among
// them; of these, a table's cells are separated by a tab in the rest's text.
const LINE_TAGS = new Set([
  "p", "div", "h1", "h2", "h3", "h4", "ul", "ol", "li", "blockquote", "pre", "table", "thead", "tbody", "tr", "th", "td", "hr", "br", "img",
]);
const CELL_TAGS = new Set(["td", "th"]);
// White space, and the scripts whose lines break between any two characters
// (Chinese, Japanese, Korean).
const LINE_BREAK_PLACE = /[\s\u1100-\u11ff\u2e80-\ua4cf\uac00-\ud7af\uf900-\ufaff\uff00-\uffef]/g;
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
    else if (spend(budget, 1)) {
      parent.append(document.createTextNode(text));
      budget.midLine = true;
    } else toRest(text, budget, false, false);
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
    if (spend(budget, nodeUnits(kid))) {
      const made = h(kid.tag, kid.props);
      parent.append(made);
      placeKids(made, kid.kids, budget, pre || kid.tag === "pre");
      if (budget.rest) endLine(kid, budget); // its end, when the rest began inside it
      else if (LINE_TAGS.has(kid.tag)) budget.midLine = kid.tag === "img";
      if (cell) cells++;
    } else toRest(kid, budget, pre, cell && cells++ > 0);
  }
  flush();
}

// The lines of a preformatted text: each costs a line, and those past the
// budget join the rest.
function placePre(parent, text, budget) {
  const lines = text.split("\n");
  const room = budget.rest ? 0 : Math.min(lines.length, Math.floor(budget.left / (1 + LINE_UNITS)));
  if (room) {
    spend(budget, room * (1 + LINE_UNITS));
    parent.append(document.createTextNode(lines.slice(0, room).join("\n")));
    budget.midLine = true;
  }
  if (room < lines.length) {
    spend(budget, Infinity);
    toRest(lines.slice(room).join("\n"), budget, true, false);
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

// The text of the rest, in parts that are laid out only when in sight.
function restBlocks(rest) {
  const lines = rest.join("").split("\n");
  if (lines.at(-1) === "") lines.pop();
  const out = [];
  for (let i = 0; i < lines.length; i += REST_LINES) {
    const part = lines.slice(i, i + REST_LINES);
    // Each line at least one line high until the part has been laid out once.
    const style = `contain-intrinsic-block-size: auto ${part.length * 1.6}em`;
    out.push(h("div", { class: "md-rest", style }, document.createTextNode(part.join("\n"))));
  }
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

// The text without what the engine's HTML reader would take for a comment:
// <!-- -->, <!...>, <?...>, and </ followed by no letter. WebKit adds a
// comment after a run of other comments and texts in a time that grows with
// the run, so that tens of thousands side by side froze the window for
// seconds; none of them would show. They are cut wherever they stand, since
// whether the engine reads one as a comment or as text depends on where it
// stands (in a tag, in a script, in a table ...): a cut in a place that is no
// comment changes a text that descriptions never hold, while one left in
// would let the freeze through. Doctypes stay. A cut that would join the
// texts on either side into a tag or a character reference leaves a <wbr>,
// which shows nothing.
function withoutComments(s) {
  const out = [];
  let kept = 0; // s[kept, at) is still to be copied
  for (let at = s.indexOf("<"); at >= 0; at = s.indexOf("<", at)) {
    const end = commentEnd(s, at);
    if (end < 0) {
      at += 1;
      continue;
    }
    const before = s.slice(kept, at);
    out.push(before);
    if (/(?:<|&[#0-9A-Za-z]*)$/.test(before)) out.push("<wbr>");
    kept = at = end;
  }
  out.push(s.slice(kept));
  return out.join("");
}

// Where the comment that begins at s[at] (a "<") ends, or -1 where none does.
function commentEnd(s, at) {
  const c = s[at + 1];
  if (c === "?") return gtEnd(s, at + 2);
  if (c === "/") {
    const d = s[at + 2];
    if (d === undefined || /[A-Za-z]/.test(d)) return -1;
    return d === ">" ? at + 3 : gtEnd(s, at + 2);
  }
  if (c !== "!") return -1;
  if (s.startsWith("--", at + 2)) {
    if (s[at + 4] === ">") return at + 5;
    if (s.startsWith("->", at + 4)) return at + 6;
    const close = /--!?>/g;
    close.lastIndex = at + 4;
    return close.exec(s) ? close.lastIndex : s.length;
  }
  return /^doctype/i.test(s.slice(at + 2, at + 9)) ? -1 : gtEnd(s, at + 2);
}

// The index after the first ">" from `i` on, or the end.
function gtEnd(s, i) {
  const gt = s.indexOf(">", i);
  return gt < 0 ? s.length : gt + 1;
}

// Elements the engine's HTML reader treats in ways that cost it more than
// their text can justify go to it under names of their own (qm-b ...), as
// ordinary elements. It keeps a list of the formatting elements (b, i, a
// ...) left open and makes all of them again after every block that closed
// them: an open <b> with a different attribute each time, then many
// paragraphs, made millions of elements out of a description; the price is
// that a formatting element left open now ends with the block that holds it
// instead of being carried on into the next ones. MathML elements cost it
// time that grows with the square of their children and of their nesting
// (seconds for tens of thousands); their text shows as before. Raw text (a
// textarea ...) keeps its names: they are given back in every text read.
const RENAMED_TAGS = ["a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong", "tt", "u", "math"];
const RENAMED_TAG = new RegExp(`<(/?)(${RENAMED_TAGS.join("|")})(?=[\\t\\n\\f\\r />])`, "gi");
const RENAMED_BACK = new RegExp(`<(/?)qm-(${RENAMED_TAGS.join("|")})(?=[\\t\\n\\f\\r />])`, "gi");

function renamed(text) {
  return text.replace(RENAMED_TAG, "<$1qm-$2");
}

// A text or an attribute's value with the elements' own names given back.
function givenBack(text) {
  return text !== null && text.includes("<qm-") ? text.replace(RENAMED_BACK, "<$1$2") : text;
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
    out.push(lineText(givenBack(node.data), count));
    return;
  }
  if (node.nodeType !== Node.ELEMENT_NODE) return;
  let tag = node.localName.toLowerCase();
  if (tag.startsWith("qm-") && RENAMED_TAGS.includes(tag.slice(3))) tag = tag.slice(3);
  const kids = () => htmlNodes(node, [], count);
  if (tag === "a") {
    const href = givenBack(node.getAttribute("href"));
    if (linkOk(href)) out.push(formatted(count, kids, (parts) => mkLink(parts, href)));
    else htmlNodes(node, out, count);
    return;
  }
  if (tag === "img") {
    const src = givenBack(node.getAttribute("src"));
    if (imgOk(src)) out.push(breakPlace(imgNode(src, givenBack(node.getAttribute("alt")) ?? ""), count));
    return;
  }
  const name = htmlName(tag);
  if (name && INLINE_TAGS.has(name)) out.push(formatted(count, kids, (parts) => el(name, null, parts)));
  else if (name) {
    count.word = 0; // a block or a line break: a word ends before it and after it
    out.push(breakPlace(el(name, null, kids()), count));
  } else if (!HTML_DROPPED.has(tag)) htmlNodes(node, out, count);
}

// The text is parsed into a separate document that has no window: nothing in
// it runs or loads. Only what is rebuilt from it reaches the page.
function renderHtml(text) {
  const source = renamed(withoutComments(String(text ?? "").slice(0, HTML_LIMIT)));
  const doc = new DOMParser().parseFromString(source, "text/html");
  return placeTree(htmlNodes(doc.body, [], pieceCount()), true);
}
