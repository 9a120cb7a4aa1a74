// Markdown: a description written in it, read into the tree of common.js
// (see there) for placeTree.

const ENTITIES = { "&amp;": "&", "&lt;": "<", "&gt;": ">", "&quot;": '"', "&#39;": "'", "&nbsp;": " " };
const MARKDOWN_LIMIT = 200000;
const QUOTE_DEPTH_MAX = 16; // deeper quotes show their text in the innermost one
const INLINE_MARK = /[![*_~`<]/;

// One pass, so a reference written twice over is decoded once.
function decode(text) {
  return text.replace(/&(?:amp|lt|gt|quot|#39|nbsp);/g, (ref) => ENTITIES[ref]);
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
