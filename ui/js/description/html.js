// HTML: a description written in it, read by our own reader (html_*.js)
// into the tree the engine would make of it, then walked into the tree of
// common.js (see there) for placeTree.

const HTML_LIMIT = 300000;
const INLINE_TAGS = new Set(["strong", "em", "s", "u", "code", "span"]);
const HTML_BLOCKS = new Set([
  "p", "div", "section", "center", "h1", "h2", "h3", "h4", "h5", "h6", "ul", "ol", "li", "blockquote", "pre",
  "table", "thead", "tbody", "tr", "th", "td", "hr", "br", "strong", "em", "s", "u", "code",
]);
const HTML_ALIAS = { b: "strong", i: "em", strike: "s", del: "s", h5: "h4", h6: "h4", center: "div", section: "div" };
const HTML_DROPPED = new Set([
  "script", "style", "iframe", "object", "embed", "form", "input", "button", "svg", "video", "audio", "link", "meta",
]);

// Every description is read by our reader alone, which reads exactly as the
// engine does (WebKit's deviations from the standard included) at a cost that
// grows with the text alone, whatever its shape; the engine's own reader costs
// WebKit far more than the text can justify for some shapes (tens of
// thousands of comments side by side, formatting left open and made again
// after every block, MathML, nesting past its depth limit, attributes merged
// onto <body> again and again or by the ten thousand on one tag). Formatting
// left open is carried into no more than RECONSTRUCT_MAX elements, past which
// the engine would make millions.
const RECONSTRUCT_MAX = 20000;
// The depth of the tree the walk makes: the engine's own reader nests no
// deeper than 512 elements but where it makes formatting left open again,
// and an element deeper than that adds its children in its place, as one
// outside the allow-list does.
const HTML_DEPTH_MAX = 512;

// The body of the document `text` makes, as the engine reads it.
function htmlBody(text) {
  return readHtml(text, { reconstructMax: RECONSTRUCT_MAX }).body;
}

// An element's name among the allowed ones, or null.
function htmlName(tag) {
  return Object.hasOwn(HTML_ALIAS, tag) ? HTML_ALIAS[tag] : HTML_BLOCKS.has(tag) ? tag : null;
}

// How the walk takes an element: as a link, a formatted piece or a block of
// the tree it makes, or by its children alone.
const WALK_LINK = 0;
const WALK_PIECE = 1;
const WALK_BLOCK = 2;
const WALK_THROUGH = 3;

// The tree of the children of `node`, onto `out`: an element outside the
// allow-list adds its own children to `out` in its place, however deep. The
// walk keeps its own stack of the elements it is inside, so that no depth of
// the text's tree takes it past the engine's stack.
function htmlNodes(node, out, count) {
  const stack = [];
  let next = node.firstChild;
  for (;;) {
    if (!next) {
      const done = stack.pop();
      if (!done) return out;
      const parts = done.parts;
      if (done.how === WALK_LINK) done.out.push(done.fits ? mkLink(parts, done.href) : plainText(parts));
      else if (done.how === WALK_PIECE) done.out.push(done.fits ? el(done.name, null, parts) : plainText(parts));
      else if (done.how === WALK_BLOCK) done.out.push(breakPlace(el(done.name, null, parts), count));
      out = done.out;
      next = done.node.nextSibling;
      continue;
    }
    const child = next;
    next = child.nextSibling;
    if (child.nodeType === 3) {
      out.push(lineText(child.data, count));
      continue;
    }
    if (child.nodeType !== 1) continue;
    const tag = child.localName.toLowerCase();
    let how = WALK_THROUGH;
    let name = null;
    let href = null;
    if (tag === "a") {
      href = child.getAttribute("href");
      if (linkOk(href)) how = WALK_LINK;
    } else if (tag === "img") {
      const src = child.getAttribute("src");
      if (imgOk(src)) out.push(breakPlace(imgNode(src, child.getAttribute("alt") ?? ""), count));
      continue;
    } else {
      name = htmlName(tag);
      if (name) how = INLINE_TAGS.has(name) ? WALK_PIECE : WALK_BLOCK;
      else if (HTML_DROPPED.has(tag)) continue;
    }
    const depth = stack.length && stack[stack.length - 1].depth;
    if (how !== WALK_THROUGH && depth >= HTML_DEPTH_MAX) how = WALK_THROUGH;
    if (how === WALK_THROUGH) {
      stack.push({ node: child, how, out, depth, parts: null, name, href, fits: false });
    } else {
      // A formatted piece is counted where it begins, so that the pieces
      // inside it count after it (see formatted); a block ends a word before
      // it and after it.
      let fits = false;
      if (how === WALK_BLOCK) count.word = 0;
      else fits = ++count.word <= WORD_PIECES_MAX;
      const parts = [];
      stack.push({ node: child, how, out, depth: depth + 1, parts, name, href, fits });
      out = parts;
    }
    next = child.firstChild;
  }
}

// The text is read into a separate tree: nothing in it runs or loads. Only
// what is rebuilt from it reaches the page.
function renderHtml(text) {
  const body = htmlBody(String(text ?? "").slice(0, HTML_LIMIT));
  return placeTree(body ? htmlNodes(body, [], pieceCount()) : [], true);
}
