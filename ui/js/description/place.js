// Making the page's nodes of the tree the readers build, and the rest of the
// description past its budget.
//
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
// Elements that begin a line on the page, pictures and line breaks among
// them; of these, a table's cells are separated by a tab in the rest's text.
const LINE_TAGS = new Set([
  "p", "div", "h1", "h2", "h3", "h4", "ul", "ol", "li", "blockquote", "pre", "table", "thead", "tbody", "tr", "th", "td", "hr", "br", "img",
]);
const CELL_TAGS = new Set(["td", "th"]);

// What making `node` costs of the budget.
function nodeUnits(node) {
  return typeof node === "string" || !LINE_TAGS.has(node.tag) ? 1 : 1 + LINE_UNITS;
}

// The nodes of `tree` as a fragment: made while the budget lasts, and from
// the first that does not fit on the text of the rest, white space collapsed
// as the page would show it where `collapse` is set (HTML).
function placeTree(tree, collapse) {
  const budget = { left: NODES_MAX, rest: null, lineStart: true, midLine: false, collapse, line: lineState() };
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
    const lines = LINE_TAGS.has(kid.tag);
    if (lines) newLine(budget.line);
    // A picture's alternative text shows where the picture does not.
    const alt = kid.tag === "img" && kid.props.alt ? shapedText(kid.props.alt, false).pieces[0] : null;
    if (spend(budget, nodeUnits(kid) + (alt?.units ?? 0))) {
      const made = h(kid.tag, alt ? { ...kid.props, alt: attributeText(alt) } : kid.props);
      parent.append(made);
      placeKids(made, kid.kids, budget, pre || kid.tag === "pre");
      if (lines) newLine(budget.line); // what follows a line's element begins a line
      if (budget.rest) endLine(kid, budget); // its end, when the rest began inside it
      else if (lines) budget.midLine = kid.tag === "img";
      if (cell) cells++;
    } else toRest(kid, budget, pre, cell && cells++ > 0);
  }
  flush();
}

// A text of a line into `parent`: as much of it as the budget has room for,
// and what is left of it to the rest.
function placeText(parent, text, budget) {
  if (!spend(budget, 1)) return toRest(text, budget, false, false);
  if (costsNothing(text, budget.line)) {
    parent.append(text);
    budget.midLine = true;
    return;
  }
  const { pieces, cut } = shapedRuns(text, false, budget.left, 0, budget.line); // not plain: see costsNothing
  const shown = pieces[0];
  if (pieceText(shown)) {
    budget.left = Math.max(0, budget.left - shown.units);
    parent.append(...textNodes(shown));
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
    newLine(budget.line);
    const { pieces, cut } = shapedText(line, true, budget.left - 1 - LINE_UNITS, 0, budget.line);
    if (cut || !spend(budget, 1 + LINE_UNITS + pieces[0].units)) break;
    shown.push(pieces[0]);
  }
  if (shown.length) {
    parent.append(...textNodes(joinLines(shown)));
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
  let part = []; // its lines, each a piece
  let units = 0;
  let rows = 0;
  const line = lineState(true);
  const close = () => {
    if (!part.length) return;
    // Each line at least as high as its text would be in short rows, until
    // the part has been laid out once: never fewer parts in sight than there
    // will be.
    const style = `contain-intrinsic-block-size: auto ${rows * 1.6}em`;
    out.push(h("div", { class: "md-rest", style }, ...textNodes(joinLines(part))));
    part = [];
    units = 0;
    rows = 0;
  };
  for (const text of lines) {
    if (part.length === REST_LINES) close();
    newLine(line);
    shapedText(text, true, REST_UNITS - units, REST_UNITS, line).pieces.forEach((piece, n) => {
      if (n) close(); // a line longer than a part goes on in the next
      part.push(piece);
      units += piece.units;
      rows += Math.max(1, Math.ceil(pieceText(piece).length / REST_ROW_CHARS));
    });
  }
  close();
  return out;
}
