// HTML: a description written in it, read by the engine or by our own reader
// (html_tokenizer.js, html_tree.js), then walked into the tree of common.js
// (see there) for placeTree.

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

// The engine's own HTML reader, which reads a description exactly as an
// author's browser does, costs WebKit far more than the text can justify for
// some shapes: tens of thousands of comments side by side (it adds each after
// a run in a time that grows with the run), formatting elements left open
// that it makes again after every block that closed them (an open <b> with a
// different attribute each time, then many paragraphs, made millions of
// elements), MathML elements (a time that grows with the square of their
// children and their nesting), and nesting past its depth limit (where a few
// shapes end its page or never finish). Every description is read first by
// our own reader (html_tokenizer.js, html_tree.js), which reads as the engine
// does and counts that work; within these bounds, which descriptions never
// come near, the engine reads the text itself, and past them our reader's
// tree stands in for its reading, carrying formatting left open into no more
// than RECONSTRUCT_MAX elements.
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
