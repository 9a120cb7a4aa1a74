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

const IMG_HOSTS = new Set(["cdn.modrinth.com", "media.forgecdn.net", "mediafilez.forgecdn.net", "edge.forgecdn.net"]);
const ENTITIES = { "&amp;": "&", "&lt;": "<", "&gt;": ">", "&quot;": '"', "&#39;": "'", "&nbsp;": " " };
const MARKDOWN_LIMIT = 200000;
const HTML_LIMIT = 300000;
const QUOTE_DEPTH_MAX = 16; // deeper quotes show their text in the innermost one
// WebKit breaks a word (text without a place to break a line) that is split
// into many elements in a time that grows with the square of their count, and
// every inline element adds to the layout: a word keeps at most
// WORD_PIECES_MAX formatted pieces and a description PIECES_MAX; past either,
// a piece shows its text without its formatting.
const WORD_PIECES_MAX = 32;
const PIECES_MAX = 5000;
// Every block and line break costs WebKit far more than its text (a list item
// or a code block several times a paragraph): a description shows BLOCKS_MAX
// blocks and lines as such, and the rest as its text with its line breaks, in
// parts of REST_LINES lines that the engine lays out only when they come into
// sight.
const BLOCKS_MAX = 2000;
const REST_LINES = 200;
const INLINE_TAGS = new Set(["strong", "em", "s", "u", "code", "span"]);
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

// The formatted pieces of one description so far, in all and in the word
// being read; its blocks and lines so far, and the text past BLOCKS_MAX.
function pieceCount() {
  return { all: 0, word: 0, blocks: 0, rest: [] };
}

// Of `n` more blocks or lines, how many are still shown as such.
function blockRoom(count, n = 1) {
  const room = Math.max(0, Math.min(n, BLOCKS_MAX - count.blocks));
  count.blocks += n;
  return room;
}

// The text of nodes and texts, as the rest shows it.
function plainText(list) {
  return list.map((part) => (typeof part === "string" ? part : part.textContent)).join("");
}

// The text past BLOCKS_MAX, in parts that are laid out only when in sight.
function restBlocks(count) {
  const lines = count.rest.join("").split("\n");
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
// elements it holds and `make` builds it of their nodes; past the bounds,
// their text stands in for it.
function formatted(count, read, make) {
  count.all++;
  count.word++;
  const fits = count.all <= PIECES_MAX && count.word <= WORD_PIECES_MAX;
  const parts = read();
  if (fits) return make(textNodes(parts));
  return plainText(parts);
}

// Texts and elements as page nodes: neighbouring texts become one text node,
// which is never translated (a description shows as its author wrote it).
function textNodes(list) {
  const out = [];
  let text = "";
  for (const item of list) {
    if (typeof item !== "string") {
      if (text) out.push(document.createTextNode(text));
      text = "";
      out.push(item);
    } else text += item;
  }
  if (text) out.push(document.createTextNode(text));
  return out;
}

// One pass, so a reference written twice over is decoded once.
function decode(text) {
  return text.replace(/&(?:amp|lt|gt|quot|#39|nbsp);/g, (ref) => ENTITIES[ref]);
}

function mkImg(src, alt = "") {
  return h("img", { src, alt, loading: "lazy", decoding: "async", referrerpolicy: "no-referrer" });
}

// A link that is no anchor, so the web view itself never navigates. A link
// inside another one opens only its own address: an activation belongs to the
// innermost link around its target.
function mkLink(kids, url) {
  const link = h(
    "span",
    {
      class: "lnk",
      role: "link",
      tabindex: "0",
      title: url,
      onclick: (e) => {
        if (e.target.closest(".lnk") === link) openUrl(url);
      },
      onkeydown: (e) => {
        if (e.key === "Enter" && e.target.closest(".lnk") === link) openUrl(url);
      },
    },
    kids,
  );
  return link;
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

// A formatted piece of Markdown: an element `tag`, or its text past the bounds.
function mdPiece(count, tag, read) {
  return formatted(count, read, (kids) => h(tag, null, kids));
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
    return { node: imgOk(target.url) ? breakPlace(mkImg(target.url, s.slice(at + 2, close)), count) : null, end: target.end };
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
      (kids) => (linkOk(target.url) ? mkLink(kids, target.url) : h("span", null, kids)),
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
      return { node: url && imgOk(url) ? breakPlace(mkImg(url), count) : null, end: gt + 1 };
    }
    if (/^<br\s*\/?>$/.test(tag)) return { node: breakPlace(h("br"), count), end: gt + 1 };
    if (/^<\/?[a-z]/i.test(tag)) return { node: /^<br/i.test(tag) ? breakPlace(h("br"), count) : null, end: gt + 1 };
  }
  return null;
}

// One line or span of Markdown: text nodes and elements, left to right.
function inline(text, count = pieceCount()) {
  return textNodes(inlineParts(text, count));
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
  return inline(text, count);
}

// The text of a line of a block past BLOCKS_MAX, without its formatting.
function mdPlain(text, count) {
  count.word = 0;
  return plainText(inlineParts(text, count));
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

// Lists from lines[i] on, into `out`; answers the index after the list.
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
    if (!blockRoom(count)) {
      count.rest.push(mdPlain(m[3], count), "\n");
      continue;
    }
    const indent = m[1].replace(/\t/g, "  ").length;
    base ??= indent;
    const depth = Math.floor(Math.max(0, indent - base) / 2);
    const ordered = /\d/.test(m[2]);
    if (stack.length > depth + 1) stack.length = depth + 1;
    const top = stack[stack.length - 1];
    if (stack.length < depth + 1 || top.ordered !== ordered) {
      const list = { el: h(ordered ? "ol" : "ul"), ordered };
      if (top) (top.el.lastElementChild ?? top.el).append(list.el);
      else out.append(list.el);
      if (stack.length >= depth + 1) stack[depth] = list;
      else while (stack.length < depth + 1) stack.push(list);
    }
    stack[stack.length - 1].el.append(h("li", null, mdLine(m[3], count)));
  }
  return i;
}

// A block of one line of Markdown, or past BLOCKS_MAX its text as a line of the rest.
function mdBlock(out, count, tag, text) {
  if (blockRoom(count)) out.append(h(tag, null, mdLine(text, count)));
  else count.rest.push(mdPlain(text, count), "\n");
}

// A table's row, or past BLOCKS_MAX its cells' texts as a line of the rest.
// Each cell counts as a block.
function mdRow(parent, line, tag, count) {
  const cells = mdCells(line);
  if (blockRoom(count, cells.length) === cells.length) parent.append(h("tr", null, cells.map((cell) => h(tag, null, mdLine(cell, count)))));
  else count.rest.push(cells.map((cell) => mdPlain(cell, count)).join("\t"), "\n");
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
      const room = blockRoom(count, Math.max(1, code.length));
      if (room) out.append(h("pre", null, h("code", null, document.createTextNode(code.slice(0, room).join("\n")))));
      for (const text of code.slice(room)) count.rest.push(text + "\n");
      continue;
    }
    const heading = MD_HEADING.exec(line);
    if (heading) {
      const level = Math.min(4, heading[1].length);
      const text = heading[2];
      mdBlock(out, count, "h" + level, text.slice(0, cutEnd(text, (c) => c === "#" || WHITE.test(c))));
      i++;
      continue;
    }
    if (mdRule(line)) {
      if (blockRoom(count)) out.append(h("hr"));
      i++;
      continue;
    }
    if (MD_QUOTE.test(line)) {
      const inner = [];
      for (; i < lines.length && /^\s*>/.test(lines[i]); i++) inner.push(lines[i].replace(/^\s*>\s?/, ""));
      // Placed before its blocks are read, which past BLOCKS_MAX join the rest.
      const quote = h("blockquote");
      if (blockRoom(count)) out.append(quote);
      if (depth < QUOTE_DEPTH_MAX) mdBlocks(inner, quote, depth + 1, count);
      else if (blockRoom(count)) quote.append(h("p", null, document.createTextNode(inner.join(" "))));
      else count.rest.push(inner.join(" "), "\n");
      continue;
    }
    if (MD_ITEM.test(line)) {
      i = mdList(lines, i, out, count);
      continue;
    }
    if (line.includes("|") && i + 1 < lines.length && mdTableSep(lines[i + 1])) {
      const head = h("thead");
      const body = h("tbody");
      mdRow(head, line, "th", count);
      if (head.firstChild) out.append(h("table", null, head, body));
      for (i += 2; i < lines.length && lines[i].includes("|"); i++) mdRow(body, lines[i], "td", count);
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
    const room = blockRoom(count, para.length);
    const kids = [];
    para.forEach((text, n) => {
      if (n >= room) count.rest.push(mdPlain(text, count), "\n");
      else kids.push(...(n ? [h("br"), ...mdLine(text, count)] : mdLine(text, count)));
    });
    if (room) out.append(h("p", null, kids));
  }
}

function renderMarkdown(text) {
  const out = document.createDocumentFragment();
  const lines = String(text ?? "").slice(0, MARKDOWN_LIMIT).replace(/\r\n?/g, "\n").split("\n");
  const count = pieceCount();
  mdBlocks(lines, out, 0, count);
  out.append(...restBlocks(count));
  return out;
}

// The rebuilt children of `node`: elements, and texts that textNodes makes
// into nodes.
function htmlNodes(node, count) {
  const out = [];
  for (const child of node.childNodes) {
    const built = htmlNode(child, count);
    if (Array.isArray(built)) out.push(...built);
    else if (built !== null) out.push(built);
  }
  return out;
}

// An element's name among the allowed ones, or null.
function htmlName(tag) {
  return Object.hasOwn(HTML_ALIAS, tag) ? HTML_ALIAS[tag] : HTML_BLOCKS.has(tag) ? tag : null;
}

// The text of `node` past BLOCKS_MAX into the rest: white space as the page
// shows it, a line break after each block and line break, a tab between cells.
function htmlRest(node, count, pre = false) {
  if (node.nodeType === Node.TEXT_NODE) count.rest.push(pre ? node.data : node.data.replace(/[ \t\n\r\f]+/g, " "));
  if (node.nodeType !== Node.ELEMENT_NODE) return;
  const tag = node.localName.toLowerCase();
  if (HTML_DROPPED.has(tag)) return;
  const name = htmlName(tag);
  const cell = name === "td" || name === "th";
  if (cell && node.previousElementSibling) count.rest.push("\t");
  for (const child of node.childNodes) htmlRest(child, count, pre || tag === "pre");
  if (name && !cell && !INLINE_TAGS.has(name)) count.rest.push("\n");
}

function htmlNode(node, count) {
  // In document order: all from the first block past BLOCKS_MAX on is rest.
  if (count.blocks > BLOCKS_MAX) {
    htmlRest(node, count);
    return null;
  }
  if (node.nodeType === Node.TEXT_NODE) return lineText(node.data, count);
  if (node.nodeType !== Node.ELEMENT_NODE) return null;
  const tag = node.localName.toLowerCase();
  const kids = () => htmlNodes(node, count);
  if (tag === "a") {
    const href = node.getAttribute("href");
    return linkOk(href) ? formatted(count, kids, (nodes) => mkLink(nodes, href)) : kids();
  }
  if (tag === "img") {
    const src = node.getAttribute("src");
    return imgOk(src) ? breakPlace(mkImg(src, node.getAttribute("alt") ?? ""), count) : null;
  }
  const name = htmlName(tag);
  if (name && INLINE_TAGS.has(name)) return formatted(count, kids, (nodes) => h(name, null, nodes));
  if (name) {
    count.word = 0; // a block or a line break: a word ends before it and after it
    if (++count.blocks > BLOCKS_MAX) {
      htmlRest(node, count);
      return null;
    }
    return breakPlace(h(name, null, textNodes(kids())), count);
  }
  if (HTML_DROPPED.has(tag)) return null;
  return htmlNodes(node, count);
}

// The text is parsed into a separate document that has no window: nothing in
// it runs or loads. Only what is rebuilt from it reaches the page.
function renderHtml(text) {
  const doc = new DOMParser().parseFromString(String(text ?? "").slice(0, HTML_LIMIT), "text/html");
  const out = document.createDocumentFragment();
  const count = pieceCount();
  const shown = textNodes(htmlNodes(doc.body, count));
  // The rest begins on a line of its own: a line break at its start is there already.
  if (count.rest[0] === "\n") count.rest.shift();
  out.append(...shown, ...restBlocks(count));
  return out;
}
