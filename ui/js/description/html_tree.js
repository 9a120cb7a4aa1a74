// An HTML reader that reads a text as the window's engine reads a document
// made from a string (the WHATWG tokenizer and tree construction, with the
// engine's own limits), into a light tree of plain objects instead of
// elements, in a time that grows with the text alone whatever its shape. It
// also counts what it made and the work it did:
//
//   const { body, counts } = readHtml(text, { reconstructMax: 20000 });
//
// `body` answers as a document's body would (the body or frameset element,
// or null). Its nodes have the shape the page's own nodes have for reading:
// nodeType (1 element, 3 text), localName, namespaceURI, attributes
// ({name, value, namespaceURI, prefix, localName}), getAttribute(),
// parentNode, firstChild, lastChild, previousSibling, nextSibling, data, and
// a template's `content`. Comments, doctypes and processing instructions are
// counted, never kept.
//
// `counts`: comments, elements (every element made), attributes (every
// attribute given to a made element: copies of formatting elements have
// theirs, which they share), reconstructed (elements made again for
// formatting left open), adopted (elements made while repairing misnested
// formatting), mathml (elements in the MathML namespace), depthMax (the most
// elements open at once), pastRoot (times the engine would close its root
// element: past its depth limit, a table part after a select it closed does
// that, and WebKit's page does not survive it), steps (the work done: every
// turn of the tokenizer, and every step of each loop within a token whose
// length could grow with the text: elements popped or moved, formatting
// elements looked through, attributes compared).
// `reconstructMax` bounds `reconstructed`: past it, formatting left open is
// no longer carried into new blocks, and nothing else changes.
//
// The reader's second half: its tree, and the tree construction that the
// tokenizer of html_tokenizer.js hands its tokens to.

// Only readHtml is seen outside; the names inside are the reader's own.
const readHtml = (() => {
  const { REPLACEMENT, htmlAttr, TK, isSpace, HtmlTokenizer } = htmlReaderParts;

  const HTML_NS = "http://www.w3.org/1999/xhtml";
  const SVG_NS = "http://www.w3.org/2000/svg";
  const MATHML_NS = "http://www.w3.org/1998/Math/MathML";
  const XLINK_NS = "http://www.w3.org/1999/xlink";
  const XML_NS = "http://www.w3.org/XML/1998/namespace";
  const XMLNS_NS = "http://www.w3.org/2000/xmlns/";
  const NUL = String.fromCharCode(0);
  const HAS_NUL = /\0/;

  // With this many elements open, the engine closes the current node before
  // it inserts an element or comment, which so becomes the current node's sibling.
  const HTML_MAX_TREE_DEPTH = 512;

  // ---------------------------------------------------------------------------
  // The tree

  class HtmlNode {
    constructor(nodeType) {
      this.nodeType = nodeType;
      this.parentNode = null;
      this.firstChild = null;
      this.lastChild = null;
      this.previousSibling = null;
      this.nextSibling = null;
    }

    get childNodes() {
      const out = [];
      for (let c = this.firstChild; c; c = c.nextSibling) out.push(c);
      return out;
    }

    // Inserts `node` before `ref` (at the end without one), taking it from
    // where it was.
    insertBefore(node, ref) {
      if (node.parentNode) node.parentNode.removeChild(node);
      node.parentNode = this;
      node.nextSibling = ref;
      node.previousSibling = ref ? ref.previousSibling : this.lastChild;
      if (node.previousSibling) node.previousSibling.nextSibling = node;
      else this.firstChild = node;
      if (ref) ref.previousSibling = node;
      else this.lastChild = node;
      return node;
    }

    appendChild(node) {
      return this.insertBefore(node, null);
    }

    // Appends a node that has no parent yet.
    appendNew(node) {
      const last = this.lastChild;
      node.parentNode = this;
      node.previousSibling = last;
      if (last) last.nextSibling = node;
      else this.firstChild = node;
      this.lastChild = node;
    }

    removeChild(node) {
      if (node.previousSibling) node.previousSibling.nextSibling = node.nextSibling;
      else this.firstChild = node.nextSibling;
      if (node.nextSibling) node.nextSibling.previousSibling = node.previousSibling;
      else this.lastChild = node.previousSibling;
      node.parentNode = node.previousSibling = node.nextSibling = null;
      return node;
    }
  }

  // Elements and texts set every field themselves (no constructor of their
  // own calls another): each kind of node is then made the same way every
  // time, which the engine's first tiers make quickly.
  // Fields that few nodes set have their default on the prototype.
  class HtmlElement {
    constructor(localName, namespaceURI, attributes) {
      this.parentNode = null;
      this.firstChild = null;
      this.lastChild = null;
      this.previousSibling = null;
      this.nextSibling = null;
      this.localName = localName;
      this.namespaceURI = namespaceURI;
      this.attributes = attributes;
      // The reader's own bookkeeping: the element's entry in the stack of open
      // elements and in the list of active formatting elements, while it has one.
      this.openEntry = null;
      this.listEntry = null;
      // The token for which the reader put it into the tree.
      this.insertedBy = 0;
    }

    getAttribute(name) {
      // Names are matched in lower case on HTML elements, as the page does.
      if (this.namespaceURI === HTML_NS) name = name.toLowerCase();
      const attrs = this.attributes;
      if (attrs.length > 16) return attributeIndex(attrs).get(name) ?? null;
      for (let i = 0; i < attrs.length; i++) if (attrs[i].name === name) return attrs[i].value;
      return null;
    }

    hasAttribute(name) {
      return this.getAttribute(name) !== null;
    }
  }

  class HtmlText {
    constructor(data) {
      this.parentNode = null;
      this.previousSibling = null;
      this.nextSibling = null;
      this.data = data;
    }
  }

  Object.setPrototypeOf(HtmlElement.prototype, HtmlNode.prototype);
  Object.setPrototypeOf(HtmlText.prototype, HtmlNode.prototype);
  Object.assign(HtmlElement.prototype, { nodeType: 1, content: null });
  // `closed`: a comment followed this text where it stood. The engine's tree
  // has the comment between them, so later text starts a node of its own.
  Object.assign(HtmlText.prototype, { nodeType: 3, firstChild: null, lastChild: null, closed: false });

  // Elements without attributes share one empty list, and copies of a
  // formatting element share the list of the element they copy (the tree is
  // for reading).
  const NO_ATTRIBUTES = Object.freeze([]);

  // The values of a long list of attributes by their names, made once per
  // list: copies of one element may be read thousands of times.
  const ATTRIBUTE_INDEXES = new WeakMap();
  function attributeIndex(attrs) {
    let index = ATTRIBUTE_INDEXES.get(attrs);
    if (index === undefined) {
      index = new Map();
      for (const a of attrs) if (!index.has(a.name)) index.set(a.name, a.value);
      ATTRIBUTE_INDEXES.set(attrs, index);
    }
    return index;
  }

  // ---------------------------------------------------------------------------
  // Tables of names

  const setOf = (words) => new Set(words.split(" "));

  // (The engine reads <search> as a block, yet not as special.)
  const SPECIAL = setOf(
    "address applet area article aside base basefont bgsound blockquote body br button caption center col colgroup dd " +
      "details dir div dl dt embed fieldset figcaption figure footer form frame frameset h1 h2 h3 h4 h5 h6 head header " +
      "hgroup hr html iframe img input keygen li link listing main marquee menu meta nav noembed noframes noscript object " +
      "ol p param plaintext pre script section select source style summary table tbody td template textarea " +
      "tfoot th thead title tr track ul wbr xmp",
  );
  const SPECIAL_MATHML = setOf("mi mo mn ms mtext annotation-xml");
  const SPECIAL_SVG = new Set(["foreignObject", "desc", "title"]);
  const SCOPE_HTML = setOf("applet caption html table td th marquee object template");
  const FORMATTING = setOf("a b big code em font i nobr s small strike strong tt u");
  const IMPLIED_END = setOf("dd dt li optgroup option p rb rp rt rtc");
  const IMPLIED_END_THOROUGH = setOf("caption colgroup dd dt li optgroup option p rb rp rt rtc tbody td tfoot th thead tr");
  const HEADINGS = setOf("h1 h2 h3 h4 h5 h6");
  const MODE_ELEMENTS = setOf("select td th tr tbody thead tfoot caption colgroup table template head body frameset html");
  const TABLE_SECTIONS = setOf("tbody thead tfoot");
  const FOSTERING = setOf("table tbody tfoot thead tr");
  const WHITESPACE_ONLY = /^[\t\n\f\r ]*$/;
  const NOT_WHITESPACE = /[^\t\n\f\r ]/;
  // Text after which a frameset no longer replaces the body: the engine lets
  // U+FFFD pass as it lets white space.
  const SETS_FRAMESET_NOT_OK = /[^\t\n\f\r \ufffd]/;

  // Start tags that leave foreign content.
  const BREAKOUT = setOf(
    "b big blockquote body br center code dd div dl dt em embed h1 h2 h3 h4 h5 h6 head hr i img li listing menu meta " +
      "nobr ol p pre ruby s small span strong strike sub sup table tt u ul var",
  );

  // Element and attribute names that SVG writes in mixed case, by their lower case.
  const caseTable = (names) => new Map(names.map((n) => [n.toLowerCase(), n]));
  const SVG_TAGS = caseTable([
    "altGlyph", "altGlyphDef", "altGlyphItem", "animateColor", "animateMotion", "animateTransform", "clipPath",
    "feBlend", "feColorMatrix", "feComponentTransfer", "feComposite", "feConvolveMatrix", "feDiffuseLighting",
    "feDisplacementMap", "feDistantLight", "feDropShadow", "feFlood", "feFuncA", "feFuncB", "feFuncG", "feFuncR",
    "feGaussianBlur", "feImage", "feMerge", "feMergeNode", "feMorphology", "feOffset", "fePointLight",
    "feSpecularLighting", "feSpotLight", "feTile", "feTurbulence", "foreignObject", "glyphRef", "linearGradient",
    "radialGradient", "textPath",
  ]);
  const SVG_ATTRS = caseTable([
    "attributeName", "attributeType", "baseFrequency", "baseProfile", "calcMode", "clipPathUnits", "diffuseConstant",
    "edgeMode", "filterUnits", "glyphRef", "gradientTransform", "gradientUnits", "kernelMatrix", "kernelUnitLength",
    "keyPoints", "keySplines", "keyTimes", "lengthAdjust", "limitingConeAngle", "markerHeight", "markerUnits",
    "markerWidth", "maskContentUnits", "maskUnits", "numOctaves", "pathLength", "patternContentUnits",
    "patternTransform", "patternUnits", "pointsAtX", "pointsAtY", "pointsAtZ", "preserveAlpha", "preserveAspectRatio",
    "primitiveUnits", "refX", "refY", "repeatCount", "repeatDur", "requiredExtensions", "requiredFeatures",
    "specularConstant", "specularExponent", "spreadMethod", "startOffset", "stdDeviation", "stitchTiles", "surfaceScale",
    "systemLanguage", "tableValues", "targetX", "targetY", "textLength", "viewBox", "viewTarget", "xChannelSelector",
    "yChannelSelector", "zoomAndPan",
  ]);
  // Attributes of foreign elements that live in a namespace of their own.
  const FOREIGN_ATTRS = new Map([
    ["xlink:actuate", ["xlink", "actuate", XLINK_NS]],
    ["xlink:arcrole", ["xlink", "arcrole", XLINK_NS]],
    ["xlink:href", ["xlink", "href", XLINK_NS]],
    ["xlink:role", ["xlink", "role", XLINK_NS]],
    ["xlink:show", ["xlink", "show", XLINK_NS]],
    ["xlink:title", ["xlink", "title", XLINK_NS]],
    ["xlink:type", ["xlink", "type", XLINK_NS]],
    ["xml:lang", ["xml", "lang", XML_NS]],
    ["xml:space", ["xml", "space", XML_NS]],
    ["xmlns", [null, "xmlns", XMLNS_NS]],
    ["xmlns:xlink", ["xmlns", "xlink", XMLNS_NS]],
  ]);

  // Public identifiers of doctypes that put a document into quirks mode, in
  // lower case: those that start with one of the first list, those equal to
  // one of the second.
  const QUIRKS_PUBLIC_PREFIXES = [
    "+//silmaril//dtd html pro v0r11 19970101//", "-//as//dtd html 3.0 aswedit + extensions//",
    "-//advasoft ltd//dtd html 3.0 aswedit + extensions//", "-//ietf//dtd html 2.0 level 1//",
    "-//ietf//dtd html 2.0 level 2//", "-//ietf//dtd html 2.0 strict level 1//", "-//ietf//dtd html 2.0 strict level 2//",
    "-//ietf//dtd html 2.0 strict//", "-//ietf//dtd html 2.0//", "-//ietf//dtd html 2.1e//", "-//ietf//dtd html 3.0//",
    "-//ietf//dtd html 3.2 final//", "-//ietf//dtd html 3.2//", "-//ietf//dtd html 3//", "-//ietf//dtd html level 0//",
    "-//ietf//dtd html level 1//", "-//ietf//dtd html level 2//", "-//ietf//dtd html level 3//",
    "-//ietf//dtd html strict level 0//", "-//ietf//dtd html strict level 1//", "-//ietf//dtd html strict level 2//",
    "-//ietf//dtd html strict level 3//", "-//ietf//dtd html strict//", "-//ietf//dtd html//",
    "-//metrius//dtd metrius presentational//", "-//microsoft//dtd internet explorer 2.0 html strict//",
    "-//microsoft//dtd internet explorer 2.0 html//", "-//microsoft//dtd internet explorer 2.0 tables//",
    "-//microsoft//dtd internet explorer 3.0 html strict//", "-//microsoft//dtd internet explorer 3.0 html//",
    "-//microsoft//dtd internet explorer 3.0 tables//", "-//netscape comm. corp.//dtd html//",
    "-//netscape comm. corp.//dtd strict html//", "-//o'reilly and associates//dtd html 2.0//",
    "-//o'reilly and associates//dtd html extended 1.0//", "-//o'reilly and associates//dtd html extended relaxed 1.0//",
    "-//sq//dtd html 2.0 hotmetal + extensions//",
    "-//softquad software//dtd hotmetal pro 6.0::19990601::extensions to html 4.0//",
    "-//softquad//dtd hotmetal pro 4.0::19971010::extensions to html 4.0//", "-//spyglass//dtd html 2.0 extended//",
    "-//sun microsystems corp.//dtd hotjava html//", "-//sun microsystems corp.//dtd hotjava strict html//",
    "-//w3c//dtd html 3 1995-03-24//", "-//w3c//dtd html 3.2 draft//", "-//w3c//dtd html 3.2 final//",
    "-//w3c//dtd html 3.2//", "-//w3c//dtd html 3.2s draft//", "-//w3c//dtd html 4.0 frameset//",
    "-//w3c//dtd html 4.0 transitional//", "-//w3c//dtd html experimental 19960712//",
    "-//w3c//dtd html experimental 970421//", "-//w3c//dtd w3 html//", "-//w3o//dtd w3 html 3.0//",
    "-//webtechs//dtd mozilla html 2.0//", "-//webtechs//dtd mozilla html//",
  ];
  const QUIRKS_PUBLIC_IDS = ["-//w3o//dtd w3 html strict 3.0//en//", "-/w3c/dtd html 4.0 transitional/en", "html"];
  const QUIRKS_SYSTEM_ID = "http://www.ibm.com/data/dtd/v11/ibmxhtml1-transitional.dtd";
  // With no system identifier, these are quirks too; with one, limited quirks.
  const QUIRKS_PUBLIC_PREFIXES_WITHOUT_SYSTEM = ["-//w3c//dtd html 4.01 frameset//", "-//w3c//dtd html 4.01 transitional//"];

  // ---------------------------------------------------------------------------
  // The stack of open elements (html_open_elements.js) and the list of active
  // formatting elements (html_formatting_list.js)

  const {
    STOP_SCOPE, STOP_LIST_SCOPE, STOP_BUTTON_SCOPE, STOP_TABLE_SCOPE, STOP_SPECIAL, STOP_LIST_ITEM, STOP_MODE, STOP_TABLE,
    IMPLIED, IMPLIED_THOROUGH, OpenElements,
  } = htmlOpenElements({
    HTML_NS, MATHML_NS, SPECIAL, SPECIAL_MATHML, SPECIAL_SVG, SCOPE_HTML, MODE_ELEMENTS, IMPLIED_END, IMPLIED_END_THOROUGH,
  });
  const FormattingList = htmlFormattingList;

  function formattingSignature(name, attrs) {
    if (!attrs.length) return name;
    return name + NUL + attrs.map((a) => a.name + "=" + a.value).sort().join(NUL);
  }

  // ---------------------------------------------------------------------------
  // Tree construction

  const M = {
    INITIAL: 0, BEFORE_HTML: 1, BEFORE_HEAD: 2, IN_HEAD: 3, IN_HEAD_NOSCRIPT: 4, AFTER_HEAD: 5, IN_BODY: 6, TEXT: 7,
    IN_TABLE: 8, IN_TABLE_TEXT: 9, IN_CAPTION: 10, IN_COLUMN_GROUP: 11, IN_TABLE_BODY: 12, IN_ROW: 13, IN_CELL: 14,
    IN_SELECT: 15, IN_SELECT_IN_TABLE: 16, IN_TEMPLATE: 17, AFTER_BODY: 18, IN_FRAMESET: 19, AFTER_FRAMESET: 20,
    AFTER_AFTER_BODY: 21, AFTER_AFTER_FRAMESET: 22,
  };

  const isMathTextPoint = (e) => e.el.namespaceURI === MATHML_NS && SPECIAL_MATHML.has(e.name) && e.name !== "annotation-xml";

  // Token kinds.
  const CHARS = 0;
  const START = 1;
  const END = 2;
  const COMMENT = 3;
  const DOCTYPE = 4;
  const EOF = 5;

  // Tree construction counts CR as white space too (a reference can make one).
  const isTreeSpace = (c) => isSpace(c) || c === 0x0d;
  const leadingSpace = (s) => {
    let i = 0;
    while (i < s.length && isTreeSpace(s.charCodeAt(i))) i++;
    return i;
  };
  const onlySpace = (s) => s.replace(/[^\t\n\f\r ]/g, "");

  class HtmlTreeBuilder {
    constructor(options) {
      this.counts = { comments: 0, elements: 0, attributes: 0, reconstructed: 0, adopted: 0, mathml: 0, depthMax: 0, pastRoot: 0, steps: 0 };
      this.reconstructMax = options.reconstructMax ?? Infinity;
      this.document = new HtmlNode(9);
      this.open = new OpenElements(this.counts);
      this.formatting = new FormattingList(this.counts);
      // The names of the attributes of the html and body elements, once merged into.
      this.merged = new Map();
      this.pRing = this.open.nameRing("p");
      this.mode = M.INITIAL;
      this.originalMode = M.INITIAL;
      this.templateModes = [];
      this.head = null;
      this.form = null;
      this.framesetOk = true;
      this.quirks = false;
      this.fosterParenting = false;
      this.tableText = [];
      this.skipNewline = false;
      this.tokenizer = null;
      this.stopped = false;
      // Tokens read so far: the engine attaches the elements made for a token
      // once it has read the token, so within a token they have no parent yet.
      this.tokens = 0;
    }

    // ---- the tokenizer's sink

    // Inside foreign content, but for the places where it reads HTML again:
    // only there does the engine read CDATA sections.
    readsCdata() {
      const top = this.open.top;
      return top !== undefined && !top.html && !top.integration && !isMathTextPoint(top);
    }

    // The engine drops NUL from text outside elements of text and foreign content.
    replacesNull() {
      return this.mode === M.TEXT || this.readsCdata();
    }

    // A token goes straight to the rules of the body where dispatch and
    // process would send it there, the usual case.

    characters(s) {
      this.tokens++;
      if (this.skipNewline) {
        this.skipNewline = false;
        if (s.charCodeAt(0) === 0x0a) s = s.slice(1);
        if (!s) return;
      }
      const top = this.open.top;
      if (this.mode === M.IN_BODY && top !== undefined && top.html && !this.stopped) this.bodyCharacters(s);
      else this.dispatch(CHARS, s);
    }

    startTag(tag) {
      this.tokens++;
      this.skipNewline = false;
      const top = this.open.top;
      if (this.mode === M.IN_BODY && top !== undefined && top.html && !this.stopped) this.inBodyStart(tag);
      else this.dispatch(START, tag);
    }

    endTag(tag) {
      this.tokens++;
      this.skipNewline = false;
      const top = this.open.top;
      if (this.mode === M.IN_BODY && top !== undefined && top.html && !this.stopped) this.inBodyEnd(tag);
      else this.dispatch(END, tag);
    }

    comment(data) {
      this.tokens++;
      this.skipNewline = false;
      this.dispatch(COMMENT, data);
    }

    doctype(d) {
      this.tokens++;
      this.skipNewline = false;
      this.dispatch(DOCTYPE, d);
    }

    eof() {
      this.tokens++;
      this.dispatch(EOF, null);
    }

    // ---- dispatch between HTML and foreign content

    dispatch(kind, tok) {
      if (this.stopped) return;
      const top = this.open.top;
      if (
        top === undefined ||
        top.html ||
        kind === EOF ||
        (isMathTextPoint(top) && (kind === CHARS || (kind === START && tok.name !== "mglyph" && tok.name !== "malignmark"))) ||
        (top.el.namespaceURI === MATHML_NS && top.name === "annotation-xml" && kind === START && tok.name === "svg") ||
        (top.integration && (kind === START || kind === CHARS))
      ) {
        this.process(this.mode, kind, tok);
      } else {
        this.foreign(kind, tok);
      }
    }

    process(mode, kind, tok) {
      return MODE_RULES[mode].call(this, kind, tok);
    }

    // ---- making and placing nodes

    createElement(name, ns, attrs) {
      const el = new HtmlElement(name, ns, attrs);
      this.counts.elements++;
      this.counts.attributes += attrs.length;
      if (ns === MATHML_NS) this.counts.mathml++;
      if (ns === HTML_NS && name === "template") el.content = new HtmlNode(11);
      return el;
    }

    createHtml(tag) {
      // The token's attributes are the element's: tokens are not kept.
      const attrs = tag.attrs.length ? tag.attrs : NO_ATTRIBUTES;
      return this.createElement(tag.name, HTML_NS, attrs);
    }

    current() {
      return this.open.top.el;
    }

    // Where misplaced table content goes: before the last table, or into the
    // last template when that is more recent.
    fosterPlace() {
      const last = this.open.top.stops[STOP_TABLE];
      if (!last) return [this.open.items[0].el, null];
      if (last.name === "template") return [last.el.content, null];
      const table = last.el;
      if (table.parentNode && table.parentNode.nodeType !== 9) return [table.parentNode, table];
      return [this.open.items[this.open.indexOf(last) - 1].el, null];
    }

    fostering() {
      const top = this.open.top;
      return this.fosterParenting && top.html && FOSTERING.has(top.name);
    }

    // Where an element or comment goes: into `parent` (the current node when
    // not given), unless table content is misplaced.
    placeForNode(parent = this.current()) {
      if (this.fostering()) return this.fosterPlace();
      // At the engine's depth limit, the current node is closed and the new
      // node becomes its sibling (unless the current node itself was made for
      // this token: then it has no parent yet, for the engine).
      if (this.open.length >= HTML_MAX_TREE_DEPTH && parent.parentNode && parent.insertedBy !== this.tokens) {
        this.open.pop();
        parent = parent.parentNode;
      }
      if (parent.content) parent = parent.content;
      return [parent, null];
    }

    // Places a new element or text where placeForNode says; into the current
    // node at once where no rule of it applies.
    place(node) {
      const open = this.open;
      const parent = open.top.el;
      if (this.fosterParenting || open.items.length >= HTML_MAX_TREE_DEPTH || parent.content !== null) {
        const [at, before] = this.placeForNode();
        at.insertBefore(node, before);
      } else {
        parent.appendNew(node);
      }
    }

    insertElement(el) {
      this.place(el);
      el.insertedBy = this.tokens;
      return this.open.push(el);
    }

    insertHtml(tag) {
      // The token's attributes are the element's: tokens are not kept.
      return this.insertElement(this.createElement(tag.name, HTML_NS, tag.attrs.length ? tag.attrs : NO_ATTRIBUTES));
    }

    // An element that is closed at once (void elements).
    insertVoid(tag) {
      this.place(this.createHtml(tag));
    }

    insertText(s) {
      let parent = this.open.top.el;
      let before = null;
      if (this.fosterParenting && this.fostering()) [parent, before] = this.fosterPlace();
      if (parent.content) parent = parent.content;
      const prev = before ? before.previousSibling : parent.lastChild;
      if (prev && prev.nodeType === 3 && !prev.closed) prev.data += s;
      else if (before) parent.insertBefore(new HtmlText(s), before);
      else parent.appendNew(new HtmlText(s));
    }

    // Comments are only counted; a text before one is not joined with text after it.
    insertComment(parent) {
      this.counts.comments++;
      const [at, before] = this.placeForNode(parent);
      const prev = before ? before.previousSibling : at.lastChild;
      if (prev && prev.nodeType === 3) prev.closed = true;
    }

    // ---- foreign content

    foreign(kind, tok) {
      switch (kind) {
        case CHARS: {
          const s = tok.replace(/\0/g, REPLACEMENT);
          this.insertText(s);
          if (SETS_FRAMESET_NOT_OK.test(s)) this.framesetOk = false;
          return;
        }
        case COMMENT:
          return this.insertComment();
        case DOCTYPE:
          return;
        case START: {
          const name = tok.name;
          if (BREAKOUT.has(name) || (name === "font" && tok.attrs.some((a) => a.name === "color" || a.name === "face" || a.name === "size"))) {
            this.popToHtmlContent();
            return this.process(this.mode, kind, tok);
          }
          const ns = this.current().namespaceURI;
          this.insertForeign(tok, ns);
          return;
        }
        case END: {
          const name = tok.name;
          if (name === "br" || name === "p") {
            this.popToHtmlContent();
            return this.process(this.mode, kind, tok);
          }
          const top = this.open.top;
          if (name === "script" && top.name === "script" && top.el.namespaceURI === SVG_NS) {
            this.open.pop();
            return;
          }
          const match = this.open.topmostForeign(name);
          const html = this.open.topmostHtml();
          if (match && (!html || match.order > html.order)) {
            this.open.popUntil(match);
            return;
          }
          return this.process(this.mode, kind, tok);
        }
      }
    }

    popToHtmlContent() {
      for (;;) {
        const top = this.open.top;
        if (top.html || top.integration) return;
        if (isMathTextPoint(top)) return;
        this.open.pop();
      }
    }

    insertForeign(tok, ns) {
      let name = tok.name;
      if (ns === SVG_NS) name = SVG_TAGS.get(name) ?? name;
      const attrs = !tok.attrs.length ? NO_ATTRIBUTES : tok.attrs.map(({ name: attr, value }) => {
        const foreignAttr = FOREIGN_ATTRS.get(attr);
        if (foreignAttr) {
          const [prefix, localName, namespaceURI] = foreignAttr;
          return { name: attr, value, namespaceURI, prefix, localName };
        }
        if (ns === SVG_NS) attr = SVG_ATTRS.get(attr) ?? attr;
        else if (attr === "definitionurl") attr = "definitionURL";
        return htmlAttr(attr, value);
      });
      const el = this.createElement(name, ns, attrs);
      const [parent, before] = this.placeForNode();
      parent.insertBefore(el, before);
      el.insertedBy = this.tokens;
      if (tok.selfClosing) return;
      const entry = this.open.push(el);
      if (ns === SVG_NS) entry.integration = name === "foreignObject" || name === "desc" || name === "title";
      else if (name === "annotation-xml") {
        const encoding = (el.getAttribute("encoding") ?? "").toLowerCase();
        entry.integration = encoding === "text/html" || encoding === "application/xhtml+xml";
      }
    }

    // ---- helpers of the insertion modes

    stop() {
      this.stopped = true;
    }

    // Runs of characters where white space and other characters go different
    // ways: the white space first, the rest as `rest` says.
    splitSpace(s, space, rest) {
      const n = leadingSpace(s);
      if (n) space(s.slice(0, n));
      if (n < s.length) rest(s.slice(n));
    }

    bodyCharacters(s) {
      if (HAS_NUL.test(s)) s = s.replace(/\0/g, "");
      if (!s) return;
      // (reconstruct's own first check, without the call where it returns.)
      const last = this.formatting.last;
      if (last !== null && !last.marker && last.el.openEntry === null) this.reconstruct();
      this.insertText(s);
      if (this.framesetOk && SETS_FRAMESET_NOT_OK.test(s)) this.framesetOk = false;
    }

    documentComment() {
      this.counts.comments++;
    }

    isCurrent(name) {
      const top = this.open.top;
      return top.html && top.name === name;
    }

    generateImpliedEndTags(except) {
      for (;;) {
        const top = this.open.top;
        if (!top.html || !(top.flags & IMPLIED) || top.name === except) return;
        this.open.pop();
      }
    }

    generateAllImpliedEndTags() {
      for (;;) {
        const top = this.open.top;
        if (!top.html || !(top.flags & IMPLIED_THOROUGH)) return;
        this.open.pop();
      }
    }

    // Past its depth limit the engine may have closed the element it pops
    // to: then it pops its root element too, which its page does not survive.
    // The reader stops at the root, and counts it.
    popUntilNamed(name) {
      const open = this.open;
      const ring = open.nameRing(name);
      for (;;) {
        if (open.items.length === 1) return void this.counts.pastRoot++;
        if (open.pop().ring === ring) return;
      }
    }

    popUntilOneOf(names) {
      for (;;) {
        if (this.open.length === 1) return void this.counts.pastRoot++;
        const e = this.open.pop();
        if (e.html && names.has(e.name)) return;
      }
    }

    closeP() {
      this.generateImpliedEndTags("p");
      this.popUntilNamed("p");
    }

    // Whether a p element is open in button scope (asked before most blocks).
    pInButtonScope() {
      const p = this.pRing.sameBelow;
      return p !== this.pRing && this.open.reaches(p, STOP_BUTTON_SCOPE);
    }

    closePInButtonScope() {
      if (this.pInButtonScope()) this.closeP();
    }

    clearStackBackTo(names) {
      while (!(this.open.top.html && names.has(this.open.top.name))) this.open.pop();
    }

    rawText(tag, state) {
      this.insertHtml(tag);
      this.tokenizer.state = state;
      this.originalMode = this.mode;
      this.mode = M.TEXT;
    }

    // The token's attributes that `el` (the html or body element) lacks,
    // added to it. Its names are kept apart from its first merge on, so that
    // each attribute of a tag costs the same however many came before.
    mergeAttributes(el, tag) {
      if (!tag.attrs.length) return;
      let present = this.merged.get(el);
      if (!present) {
        present = new Set();
        for (const a of el.attributes) present.add(a.name);
        this.counts.steps += el.attributes.length;
        this.merged.set(el, present);
        if (el.attributes === NO_ATTRIBUTES) el.attributes = [];
      }
      ATTRIBUTE_INDEXES.delete(el.attributes);
      for (const attr of tag.attrs) {
        this.counts.steps++;
        if (present.has(attr.name)) continue;
        present.add(attr.name);
        el.attributes.push(attr);
        this.counts.attributes++;
      }
    }

    resetMode() {
      const e = this.open.top.stops[STOP_MODE];
      switch (e.name) {
        case "select": {
          const table = e.stops[STOP_TABLE];
          this.mode = table && table.name === "table" ? M.IN_SELECT_IN_TABLE : M.IN_SELECT;
          return;
        }
        case "td":
        case "th":
          this.mode = M.IN_CELL;
          return;
        case "tr":
          this.mode = M.IN_ROW;
          return;
        case "tbody":
        case "thead":
        case "tfoot":
          this.mode = M.IN_TABLE_BODY;
          return;
        case "caption":
          this.mode = M.IN_CAPTION;
          return;
        case "colgroup":
          this.mode = M.IN_COLUMN_GROUP;
          return;
        case "table":
          this.mode = M.IN_TABLE;
          return;
        case "template":
          this.mode = this.templateModes[this.templateModes.length - 1];
          return;
        case "head":
          this.mode = M.IN_HEAD;
          return;
        case "body":
          this.mode = M.IN_BODY;
          return;
        case "frameset":
          this.mode = M.IN_FRAMESET;
          return;
        default:
          this.mode = this.head ? M.AFTER_HEAD : M.BEFORE_HEAD;
      }
    }

    // ---- formatting elements

    pushFormatting(entry) {
      const el = entry.el;
      this.formatting.push(el, formattingSignature(el.localName, el.attributes));
    }

    // A new element for the token an element of the list was made for.
    cloneFormatting(el) {
      return this.createElement(el.localName, HTML_NS, el.attributes);
    }

    // Opens again the formatting elements that were closed while still in
    // effect (up to the caller's bound).
    reconstruct() {
      const last = this.formatting.last;
      if (!last || last.marker || last.el.openEntry) return;
      if (this.counts.reconstructed >= this.reconstructMax) return;
      let entry = last;
      while (entry.prev && !entry.prev.marker && !entry.prev.el.openEntry) {
        this.counts.steps++;
        entry = entry.prev;
      }
      for (; entry; entry = entry.next) {
        if (this.counts.reconstructed >= this.reconstructMax) return;
        const el = this.cloneFormatting(entry.el);
        this.counts.reconstructed++;
        this.insertElement(el);
        entry.el = el;
        el.listEntry = entry;
      }
    }

    // The adoption agency: repairs misnested formatting for the end tag
    // `subject`. Answers false where the end tag is to be read as any other.
    adoptionAgency(subject) {
      const open = this.open;
      const top = open.top;
      if (top.html && top.name === subject && !top.el.listEntry) {
        open.pop();
        return true;
      }
      // The usual case, at once: the formatting element is the current node.
      const last = this.formatting.lastNamed(subject);
      if (last && last.el.openEntry === top) {
        open.pop();
        this.formatting.remove(last);
        return true;
      }
      for (let outer = 0; outer < 8; outer++) {
        const fe = this.formatting.lastNamed(subject);
        if (!fe) return false;
        const fEntry = fe.el.openEntry;
        if (!fEntry) {
          this.formatting.remove(fe);
          return true;
        }
        if (!open.reaches(fEntry, STOP_SCOPE)) return true;
        const items = open.items;
        const fPos = open.indexOf(fEntry);
        let fbPos = fPos + 1;
        while (fbPos < items.length && !(items[fbPos].flags & (1 << STOP_SPECIAL))) {
          this.counts.steps++;
          fbPos++;
        }
        if (fbPos === items.length) {
          open.popUntil(fEntry);
          this.formatting.remove(fe);
          return true;
        }
        const furthest = items[fbPos];
        const commonAncestor = items[fPos - 1].el;
        let bookmark = null;
        let lastNode = furthest;
        const kept = [];
        let inner = 0;
        for (let i = fbPos - 1; i > fPos; i--) {
          this.counts.steps++;
          inner++;
          const node = items[i];
          let entry = node.el.listEntry;
          if (inner > 3 && entry) {
            this.formatting.remove(entry);
            entry = null;
          }
          if (!entry) continue;
          const clone = this.cloneFormatting(node.el);
          clone.insertedBy = this.tokens;
          this.counts.adopted++;
          node.el.listEntry = null;
          entry.el = clone;
          clone.listEntry = entry;
          const cloneEntry = open.entry(clone);
          kept.push(cloneEntry);
          if (lastNode === furthest) bookmark = entry;
          clone.appendChild(lastNode.el);
          lastNode = cloneEntry;
        }
        this.insertAtCommonAncestor(commonAncestor, lastNode.el);
        const el = this.cloneFormatting(fe.el);
        el.insertedBy = this.tokens;
        this.counts.adopted++;
        const fb = furthest.el;
        while (fb.firstChild) {
          this.counts.steps++;
          el.appendChild(fb.firstChild);
        }
        fb.appendChild(el);
        fe.el.listEntry = null;
        fe.el = el;
        el.listEntry = fe;
        // The bookmark's element lay above the formatting element's in the
        // stack, and open formatting elements stand in the list in the order
        // of the stack: the entry moves later, and stays the last of its name.
        if (bookmark) this.formatting.moveAfter(fe, bookmark);
        kept.reverse();
        open.replaceRange(fPos, fbPos + 1, [...kept, furthest, open.entry(el)]);
      }
      return true;
    }

    // The engine sends a node whose new parent would be a table part to the
    // table's foster parent, whether or not table content is being misplaced.
    insertAtCommonAncestor(target, node) {
      if (target.namespaceURI === HTML_NS && FOSTERING.has(target.localName)) {
        const [parent, before] = this.fosterPlace();
        parent.insertBefore(node, before);
      } else {
        (target.content ?? target).appendChild(node);
      }
    }

    // ---- the insertion modes

    initial(kind, tok) {
      switch (kind) {
        case CHARS:
          return this.splitSpace(tok, () => {}, (rest) => this.initialOther(CHARS, rest));
        case COMMENT:
          return this.documentComment();
        case DOCTYPE:
          this.quirks = quirksFor(tok);
          this.mode = M.BEFORE_HTML;
          return;
      }
      this.initialOther(kind, tok);
    }

    initialOther(kind, tok) {
      this.quirks = true;
      this.mode = M.BEFORE_HTML;
      this.process(this.mode, kind, tok);
    }

    beforeHtml(kind, tok) {
      switch (kind) {
        case CHARS:
          return this.splitSpace(tok, () => {}, (rest) => this.beforeHtmlOther(CHARS, rest));
        case COMMENT:
          return this.documentComment();
        case DOCTYPE:
          return;
        case START:
          if (tok.name === "html") {
            const el = this.createHtml(tok);
            this.document.appendChild(el);
            this.open.push(el);
            this.mode = M.BEFORE_HEAD;
            return;
          }
          break;
        case END:
          if (!["head", "body", "html", "br"].includes(tok.name)) return;
      }
      this.beforeHtmlOther(kind, tok);
    }

    beforeHtmlOther(kind, tok) {
      const el = this.createElement("html", HTML_NS, NO_ATTRIBUTES);
      this.document.appendChild(el);
      this.open.push(el);
      this.mode = M.BEFORE_HEAD;
      this.process(this.mode, kind, tok);
    }

    beforeHead(kind, tok) {
      switch (kind) {
        case CHARS:
          return this.splitSpace(tok, () => {}, (rest) => this.beforeHeadOther(CHARS, rest));
        case COMMENT:
          return this.insertComment();
        case DOCTYPE:
          return;
        case START:
          if (tok.name === "html") return this.inBody(kind, tok);
          if (tok.name === "head") {
            this.head = this.insertHtml(tok).el;
            this.mode = M.IN_HEAD;
            return;
          }
          break;
        case END:
          if (!["head", "body", "html", "br"].includes(tok.name)) return;
      }
      this.beforeHeadOther(kind, tok);
    }

    beforeHeadOther(kind, tok) {
      this.head = this.insertHtml({ name: "head", attrs: [] }).el;
      this.mode = M.IN_HEAD;
      this.process(this.mode, kind, tok);
    }

    inHead(kind, tok) {
      switch (kind) {
        case CHARS:
          return this.splitSpace(tok, (space) => this.insertText(space), (rest) => this.inHeadOther(CHARS, rest));
        case COMMENT:
          return this.insertComment();
        case DOCTYPE:
          return;
        case START:
          switch (tok.name) {
            case "html":
              return this.inBody(kind, tok);
            case "base":
            case "basefont":
            case "bgsound":
            case "link":
            case "meta":
              return this.insertVoid(tok);
            case "title":
              return this.rawText(tok, TK.RCDATA);
            case "noscript":
              // Scripting is off in a document made from a string.
              this.insertHtml(tok);
              this.mode = M.IN_HEAD_NOSCRIPT;
              return;
            case "noframes":
            case "style":
              return this.rawText(tok, TK.RAWTEXT);
            case "script":
              return this.rawText(tok, TK.SCRIPT);
            case "template":
              this.insertHtml(tok);
              this.formatting.pushMarker();
              this.framesetOk = false;
              this.mode = M.IN_TEMPLATE;
              this.templateModes.push(M.IN_TEMPLATE);
              return;
            case "head":
              return;
          }
          break;
        case END:
          switch (tok.name) {
            case "head":
              this.open.pop();
              this.mode = M.AFTER_HEAD;
              return;
            case "body":
            case "html":
            case "br":
              break;
            case "template":
              return this.endTemplate();
            default:
              return;
          }
      }
      this.inHeadOther(kind, tok);
    }

    inHeadOther(kind, tok) {
      this.open.pop();
      this.mode = M.AFTER_HEAD;
      this.process(this.mode, kind, tok);
    }

    endTemplate() {
      if (!this.open.templates) return;
      this.generateAllImpliedEndTags();
      this.popUntilNamed("template");
      this.formatting.clearToMarker();
      this.templateModes.pop();
      this.resetMode();
    }

    inHeadNoscript(kind, tok) {
      switch (kind) {
        case CHARS:
          return this.splitSpace(tok, (space) => this.inHead(CHARS, space), (rest) => this.inHeadNoscriptOther(CHARS, rest));
        case COMMENT:
          return this.inHead(kind, tok);
        case DOCTYPE:
          return;
        case START:
          switch (tok.name) {
            case "html":
              return this.inBody(kind, tok);
            case "basefont":
            case "bgsound":
            case "link":
            case "meta":
            case "noframes":
            case "style":
              return this.inHead(kind, tok);
            case "head":
            case "noscript":
              return;
          }
          break;
        case END:
          if (tok.name === "noscript") {
            this.open.pop();
            this.mode = M.IN_HEAD;
            return;
          }
          if (tok.name !== "br") return;
      }
      this.inHeadNoscriptOther(kind, tok);
    }

    inHeadNoscriptOther(kind, tok) {
      this.open.pop();
      this.mode = M.IN_HEAD;
      this.process(this.mode, kind, tok);
    }

    afterHead(kind, tok) {
      switch (kind) {
        case CHARS:
          return this.splitSpace(tok, (space) => this.insertText(space), (rest) => this.afterHeadOther(CHARS, rest));
        case COMMENT:
          return this.insertComment();
        case DOCTYPE:
          return;
        case START:
          switch (tok.name) {
            case "html":
              return this.inBody(kind, tok);
            case "body":
              this.insertHtml(tok);
              this.framesetOk = false;
              this.mode = M.IN_BODY;
              return;
            case "frameset":
              this.insertHtml(tok);
              this.mode = M.IN_FRAMESET;
              return;
            case "base":
            case "basefont":
            case "bgsound":
            case "link":
            case "meta":
            case "noframes":
            case "script":
            case "style":
            case "template":
            case "title": {
              const head = this.open.push(this.head);
              this.inHead(kind, tok);
              if (head.el.openEntry === head) this.open.remove(head);
              return;
            }
            case "head":
              return;
          }
          break;
        case END:
          if (tok.name === "template") return this.inHead(kind, tok);
          if (!["body", "html", "br"].includes(tok.name)) return;
      }
      this.afterHeadOther(kind, tok);
    }

    afterHeadOther(kind, tok) {
      this.insertHtml({ name: "body", attrs: [] });
      this.mode = M.IN_BODY;
      this.process(this.mode, kind, tok);
    }

    text(kind, tok) {
      switch (kind) {
        case CHARS:
          return this.insertText(tok);
        case EOF:
          this.open.pop();
          this.mode = this.originalMode;
          return this.process(this.mode, kind, tok);
        case END:
          this.open.pop();
          this.mode = this.originalMode;
          return;
      }
    }

    inBody(kind, tok) {
      switch (kind) {
        case CHARS:
          return this.bodyCharacters(tok);
        case COMMENT:
          return this.insertComment();
        case DOCTYPE:
          return;
        case EOF:
          if (this.templateModes.length) return this.inTemplate(kind, tok);
          return this.stop();
        case START:
          return this.inBodyStart(tok);
        case END:
          return this.inBodyEnd(tok);
      }
    }

    inBodyStart(tok) {
      const open = this.open;
      const name = tok.name;
      switch (name) {
        case "html":
          if (!open.templates) this.mergeAttributes(open.items[0].el, tok);
          return;
        case "base":
        case "basefont":
        case "bgsound":
        case "link":
        case "meta":
        case "noframes":
        case "script":
        case "style":
        case "template":
        case "title":
          return this.inHead(START, tok);
        case "body": {
          const body = open.items[1];
          if (!body || !body.html || body.name !== "body" || open.templates) return;
          this.framesetOk = false;
          this.mergeAttributes(body.el, tok);
          return;
        }
        case "frameset": {
          const body = open.items[1];
          if (!body || !body.html || body.name !== "body" || !this.framesetOk) return;
          if (body.el.parentNode) body.el.parentNode.removeChild(body.el);
          while (open.length > 1) open.pop();
          this.insertHtml(tok);
          this.mode = M.IN_FRAMESET;
          return;
        }
        case "address":
        case "article":
        case "aside":
        case "blockquote":
        case "center":
        case "details":
        case "dialog":
        case "dir":
        case "div":
        case "dl":
        case "fieldset":
        case "figcaption":
        case "figure":
        case "footer":
        case "header":
        case "hgroup":
        case "main":
        case "menu":
        case "nav":
        case "ol":
        case "p":
        case "search":
        case "section":
        case "summary":
        case "ul":
          this.closePInButtonScope();
          this.insertHtml(tok);
          return;
        case "h1":
        case "h2":
        case "h3":
        case "h4":
        case "h5":
        case "h6":
          this.closePInButtonScope();
          if (open.top.html && HEADINGS.has(open.top.name)) open.pop();
          this.insertHtml(tok);
          return;
        case "pre":
        case "listing":
          this.closePInButtonScope();
          this.insertHtml(tok);
          this.skipNewline = true;
          this.framesetOk = false;
          return;
        case "form":
          if (this.form && !open.templates) return;
          this.closePInButtonScope();
          {
            const entry = this.insertHtml(tok);
            if (!open.templates) this.form = entry.el;
          }
          return;
        case "li":
        case "dd":
        case "dt": {
          this.framesetOk = false;
          const names = name === "li" ? ["li"] : ["dd", "dt"];
          // The topmost open list item of the kind, unless something that
          // ends the search lies above it.
          let found = false;
          for (const n of names) {
            const e = open.topmost(n);
            if (e && open.reaches(e, STOP_LIST_ITEM)) found = true;
          }
          if (found) {
            for (let i = open.length - 1; ; i--) {
              this.counts.steps++;
              const e = open.items[i];
              if (e.html && names.includes(e.name)) {
                this.generateImpliedEndTags(e.name);
                this.popUntilNamed(e.name);
                break;
              }
            }
          }
          this.closePInButtonScope();
          this.insertHtml(tok);
          return;
        }
        case "plaintext":
          this.closePInButtonScope();
          this.insertHtml(tok);
          this.tokenizer.state = TK.PLAINTEXT;
          return;
        case "button":
          if (open.hasInScope("button")) {
            this.generateImpliedEndTags();
            this.popUntilNamed("button");
          }
          this.reconstruct();
          this.insertHtml(tok);
          this.framesetOk = false;
          return;
        case "a": {
          const a = this.formatting.lastNamed("a");
          if (a) {
            const el = a.el;
            if (!this.adoptionAgency("a")) this.anyOtherEnd("a");
            if (el.listEntry) this.formatting.remove(el.listEntry);
            if (el.openEntry) open.remove(el.openEntry);
          }
          this.reconstruct();
          this.pushFormatting(this.insertHtml(tok));
          return;
        }
        case "b":
        case "big":
        case "code":
        case "em":
        case "font":
        case "i":
        case "s":
        case "small":
        case "strike":
        case "strong":
        case "tt":
        case "u":
          this.reconstruct();
          this.pushFormatting(this.insertHtml(tok));
          return;
        case "nobr":
          this.reconstruct();
          if (open.hasInScope("nobr")) {
            if (!this.adoptionAgency("nobr")) this.anyOtherEnd("nobr");
            this.reconstruct();
          }
          this.pushFormatting(this.insertHtml(tok));
          return;
        case "applet":
        case "marquee":
        case "object":
          this.reconstruct();
          this.insertHtml(tok);
          this.formatting.pushMarker();
          this.framesetOk = false;
          return;
        case "table":
          if (!this.quirks) this.closePInButtonScope();
          this.insertHtml(tok);
          this.framesetOk = false;
          this.mode = M.IN_TABLE;
          return;
        case "area":
        case "br":
        case "embed":
        case "img":
        case "keygen":
        case "wbr":
          this.reconstruct();
          this.insertVoid(tok);
          this.framesetOk = false;
          return;
        case "input": {
          this.reconstruct();
          this.insertVoid(tok);
          const type = tok.attrs.find((a) => a.name === "type");
          if (!type || type.value.toLowerCase() !== "hidden") this.framesetOk = false;
          return;
        }
        case "param":
        case "source":
        case "track":
          this.insertVoid(tok);
          return;
        case "hr":
          this.closePInButtonScope();
          this.insertVoid(tok);
          this.framesetOk = false;
          return;
        case "image":
          return this.inBodyStart({ ...tok, name: "img" });
        case "textarea":
          this.insertHtml(tok);
          this.skipNewline = true;
          this.tokenizer.state = TK.RCDATA;
          this.originalMode = this.mode;
          this.framesetOk = false;
          this.mode = M.TEXT;
          return;
        case "xmp":
          this.closePInButtonScope();
          this.reconstruct();
          this.framesetOk = false;
          return this.rawText(tok, TK.RAWTEXT);
        case "iframe":
          this.framesetOk = false;
          return this.rawText(tok, TK.RAWTEXT);
        case "noembed":
          return this.rawText(tok, TK.RAWTEXT);
        case "select":
          this.reconstruct();
          this.insertHtml(tok);
          this.framesetOk = false;
          this.mode = [M.IN_TABLE, M.IN_CAPTION, M.IN_TABLE_BODY, M.IN_ROW, M.IN_CELL].includes(this.mode) ? M.IN_SELECT_IN_TABLE : M.IN_SELECT;
          return;
        case "optgroup":
        case "option":
          if (this.isCurrent("option")) open.pop();
          this.reconstruct();
          this.insertHtml(tok);
          return;
        case "rb":
        case "rtc":
          if (open.hasInScope("ruby")) this.generateImpliedEndTags();
          this.insertHtml(tok);
          return;
        case "rp":
        case "rt":
          if (open.hasInScope("ruby")) this.generateImpliedEndTags("rtc");
          this.insertHtml(tok);
          return;
        case "math":
          this.reconstruct();
          this.insertForeign(tok, MATHML_NS);
          return;
        case "svg":
          this.reconstruct();
          this.insertForeign(tok, SVG_NS);
          return;
        case "caption":
        case "col":
        case "colgroup":
        case "frame":
        case "head":
        case "tbody":
        case "td":
        case "tfoot":
        case "th":
        case "thead":
        case "tr":
          return;
      }
      this.reconstruct();
      this.insertHtml(tok);
    }

    inBodyEnd(tok) {
      const open = this.open;
      const name = tok.name;
      switch (name) {
        case "template":
          return this.inHead(END, tok);
        case "body":
          if (open.hasInScope("body")) this.mode = M.AFTER_BODY;
          return;
        case "html":
          if (!open.hasInScope("body")) return;
          this.mode = M.AFTER_BODY;
          return this.afterBody(END, tok);
        case "address":
        case "article":
        case "aside":
        case "blockquote":
        case "button":
        case "center":
        case "details":
        case "dialog":
        case "dir":
        case "div":
        case "dl":
        case "fieldset":
        case "figcaption":
        case "figure":
        case "footer":
        case "header":
        case "hgroup":
        case "listing":
        case "main":
        case "menu":
        case "nav":
        case "ol":
        case "pre":
        case "search":
        case "section":
        case "summary":
        case "ul":
          if (!open.hasInScope(name)) return;
          this.generateImpliedEndTags();
          this.popUntilNamed(name);
          return;
        case "form":
          if (!open.templates) {
            const form = this.form;
            this.form = null;
            if (!form || !form.openEntry || !open.reaches(form.openEntry, STOP_SCOPE)) return;
            this.generateImpliedEndTags();
            open.remove(form.openEntry);
          } else {
            if (!open.hasInScope("form")) return;
            this.generateImpliedEndTags();
            this.popUntilNamed("form");
          }
          return;
        case "p":
          if (!this.pInButtonScope()) this.insertHtml({ name: "p", attrs: [] });
          this.closeP();
          return;
        case "li":
          if (!open.hasInScope("li", STOP_LIST_SCOPE)) return;
          this.generateImpliedEndTags("li");
          this.popUntilNamed("li");
          return;
        case "dd":
        case "dt":
          if (!open.hasInScope(name)) return;
          this.generateImpliedEndTags(name);
          this.popUntilNamed(name);
          return;
        case "h1":
        case "h2":
        case "h3":
        case "h4":
        case "h5":
        case "h6":
          if (!open.hasAnyInScope(HEADINGS)) return;
          this.generateImpliedEndTags();
          this.popUntilOneOf(HEADINGS);
          return;
        case "a":
        case "b":
        case "big":
        case "code":
        case "em":
        case "font":
        case "i":
        case "nobr":
        case "s":
        case "small":
        case "strike":
        case "strong":
        case "tt":
        case "u":
          if (!this.adoptionAgency(name)) this.anyOtherEnd(name);
          return;
        case "applet":
        case "marquee":
        case "object":
          if (!open.hasInScope(name)) return;
          this.generateImpliedEndTags();
          this.popUntilNamed(name);
          this.formatting.clearToMarker();
          return;
        case "br":
          return this.inBodyStart({ name: "br", attrs: [], selfClosing: false });
      }
      this.anyOtherEnd(name);
    }

    // An end tag closes the topmost open element of its name, unless a
    // special element lies above it.
    anyOtherEnd(name) {
      const open = this.open;
      const e = open.topmost(name);
      if (!e || !open.reaches(e, STOP_SPECIAL)) return;
      this.generateImpliedEndTags(name);
      open.popUntil(e);
    }

    inTable(kind, tok) {
      const open = this.open;
      switch (kind) {
        case CHARS: {
          const top = open.top;
          if (top.html && (top.name === "table" || top.name === "template" || FOSTERING.has(top.name))) {
            this.tableText = [];
            this.originalMode = this.mode;
            this.mode = M.IN_TABLE_TEXT;
            return this.inTableText(kind, tok);
          }
          break;
        }
        case COMMENT:
          return this.insertComment();
        case DOCTYPE:
          return;
        case EOF:
          return this.inBody(kind, tok);
        case START:
          switch (tok.name) {
            case "caption":
              this.clearStackBackTo(TABLE_CONTEXT);
              this.formatting.pushMarker();
              this.insertHtml(tok);
              this.mode = M.IN_CAPTION;
              return;
            case "colgroup":
              this.clearStackBackTo(TABLE_CONTEXT);
              this.insertHtml(tok);
              this.mode = M.IN_COLUMN_GROUP;
              return;
            case "col":
              this.clearStackBackTo(TABLE_CONTEXT);
              this.insertHtml({ name: "colgroup", attrs: [] });
              this.mode = M.IN_COLUMN_GROUP;
              return this.process(this.mode, kind, tok);
            case "tbody":
            case "tfoot":
            case "thead":
              this.clearStackBackTo(TABLE_CONTEXT);
              this.insertHtml(tok);
              this.mode = M.IN_TABLE_BODY;
              return;
            case "td":
            case "th":
            case "tr":
              this.clearStackBackTo(TABLE_CONTEXT);
              this.insertHtml({ name: "tbody", attrs: [] });
              this.mode = M.IN_TABLE_BODY;
              return this.process(this.mode, kind, tok);
            case "table":
              if (!open.hasInScope("table", STOP_TABLE_SCOPE)) return;
              this.popUntilNamed("table");
              this.resetMode();
              return this.process(this.mode, kind, tok);
            case "style":
            case "script":
            case "template":
              return this.inHead(kind, tok);
            case "input": {
              const type = tok.attrs.find((a) => a.name === "type");
              if (!type || type.value.toLowerCase() !== "hidden") break;
              this.insertVoid(tok);
              return;
            }
            case "form": {
              // The engine makes this form inside a template too (without pointing to it).
              if (this.form && !open.templates) return;
              const entry = this.insertHtml(tok);
              if (!open.templates) this.form = entry.el;
              open.pop();
              return;
            }
          }
          break;
        case END:
          switch (tok.name) {
            case "table":
              if (!open.hasInScope("table", STOP_TABLE_SCOPE)) return;
              this.popUntilNamed("table");
              this.resetMode();
              return;
            case "body":
            case "caption":
            case "col":
            case "colgroup":
            case "html":
            case "tbody":
            case "td":
            case "tfoot":
            case "th":
            case "thead":
            case "tr":
              return;
            case "template":
              return this.inHead(kind, tok);
          }
          break;
      }
      this.fosterParenting = true;
      this.inBody(kind, tok);
      this.fosterParenting = false;
    }

    inTableText(kind, tok) {
      if (kind === CHARS) {
        const s = HAS_NUL.test(tok) ? tok.replace(/\0/g, "") : tok;
        if (s) this.tableText.push(s);
        return;
      }
      const text = this.tableText.join("");
      this.tableText = [];
      if (text) {
        if (NOT_WHITESPACE.test(text)) {
          this.fosterParenting = true;
          this.bodyCharacters(text);
          this.fosterParenting = false;
        } else {
          this.insertText(text);
        }
      }
      this.mode = this.originalMode;
      this.process(this.mode, kind, tok);
    }

    inCaption(kind, tok) {
      const open = this.open;
      const name = kind === START || kind === END ? tok.name : "";
      if (
        (kind === END && (name === "caption" || name === "table")) ||
        (kind === START && ["caption", "col", "colgroup", "tbody", "td", "tfoot", "th", "thead", "tr"].includes(name))
      ) {
        if (!open.hasInScope("caption", STOP_TABLE_SCOPE)) return;
        this.generateImpliedEndTags();
        this.popUntilNamed("caption");
        this.formatting.clearToMarker();
        this.mode = M.IN_TABLE;
        if (!(kind === END && name === "caption")) this.process(this.mode, kind, tok);
        return;
      }
      if (kind === END && ["body", "col", "colgroup", "html", "tbody", "td", "tfoot", "th", "thead", "tr"].includes(name)) return;
      this.inBody(kind, tok);
    }

    inColumnGroup(kind, tok) {
      switch (kind) {
        case CHARS:
          return this.splitSpace(tok, (space) => this.insertText(space), (rest) => this.inColumnGroupOther(CHARS, rest));
        case COMMENT:
          return this.insertComment();
        case DOCTYPE:
          return;
        case START:
          if (tok.name === "html") return this.inBody(kind, tok);
          if (tok.name === "col") return this.insertVoid(tok);
          if (tok.name === "template") return this.inHead(kind, tok);
          break;
        case END:
          if (tok.name === "colgroup") {
            if (!this.isCurrent("colgroup")) return;
            this.open.pop();
            this.mode = M.IN_TABLE;
            return;
          }
          if (tok.name === "col") return;
          if (tok.name === "template") return this.inHead(kind, tok);
          break;
        case EOF:
          return this.inBody(kind, tok);
      }
      this.inColumnGroupOther(kind, tok);
    }

    inColumnGroupOther(kind, tok) {
      if (!this.isCurrent("colgroup")) {
        // Inside a template: other characters are dropped one by one, white space is kept.
        if (kind === CHARS && onlySpace(tok)) this.insertText(onlySpace(tok));
        return;
      }
      this.open.pop();
      this.mode = M.IN_TABLE;
      this.process(this.mode, kind, tok);
    }

    inTableBody(kind, tok) {
      const open = this.open;
      if (kind === START) {
        switch (tok.name) {
          case "tr":
            this.clearStackBackTo(TABLE_BODY_CONTEXT);
            this.insertHtml(tok);
            this.mode = M.IN_ROW;
            return;
          case "th":
          case "td":
            this.clearStackBackTo(TABLE_BODY_CONTEXT);
            this.insertHtml({ name: "tr", attrs: [] });
            this.mode = M.IN_ROW;
            return this.process(this.mode, kind, tok);
          case "caption":
          case "col":
          case "colgroup":
          case "tbody":
          case "tfoot":
          case "thead":
            return this.leaveTableBody(kind, tok);
        }
      } else if (kind === END) {
        switch (tok.name) {
          case "tbody":
          case "tfoot":
          case "thead":
            if (!open.hasInScope(tok.name, STOP_TABLE_SCOPE)) return;
            this.clearStackBackTo(TABLE_BODY_CONTEXT);
            open.pop();
            this.mode = M.IN_TABLE;
            return;
          case "table":
            return this.leaveTableBody(kind, tok);
          case "body":
          case "caption":
          case "col":
          case "colgroup":
          case "html":
          case "td":
          case "th":
          case "tr":
            return;
        }
      }
      this.inTable(kind, tok);
    }

    leaveTableBody(kind, tok) {
      if (!this.open.hasAnyInScope(TABLE_SECTIONS, STOP_TABLE_SCOPE)) return;
      this.clearStackBackTo(TABLE_BODY_CONTEXT);
      this.open.pop();
      this.mode = M.IN_TABLE;
      this.process(this.mode, kind, tok);
    }

    inRow(kind, tok) {
      const open = this.open;
      if (kind === START) {
        switch (tok.name) {
          case "th":
          case "td":
            this.clearStackBackTo(ROW_CONTEXT);
            this.insertHtml(tok);
            this.mode = M.IN_CELL;
            this.formatting.pushMarker();
            return;
          case "caption":
          case "col":
          case "colgroup":
          case "tbody":
          case "tfoot":
          case "thead":
          case "tr":
            if (!this.closeRow()) return;
            return this.process(this.mode, kind, tok);
        }
      } else if (kind === END) {
        switch (tok.name) {
          case "tr":
            this.closeRow();
            return;
          case "table":
            if (!this.closeRow()) return;
            return this.process(this.mode, kind, tok);
          case "tbody":
          case "tfoot":
          case "thead":
            if (!open.hasInScope(tok.name, STOP_TABLE_SCOPE)) return;
            if (!this.closeRow()) return;
            return this.process(this.mode, kind, tok);
          case "body":
          case "caption":
          case "col":
          case "colgroup":
          case "html":
          case "td":
          case "th":
            return;
        }
      }
      this.inTable(kind, tok);
    }

    closeRow() {
      if (!this.open.hasInScope("tr", STOP_TABLE_SCOPE)) return false;
      this.clearStackBackTo(ROW_CONTEXT);
      this.open.pop();
      this.mode = M.IN_TABLE_BODY;
      return true;
    }

    inCell(kind, tok) {
      const open = this.open;
      if (kind === END) {
        switch (tok.name) {
          case "td":
          case "th":
            if (!open.hasInScope(tok.name, STOP_TABLE_SCOPE)) return;
            this.generateImpliedEndTags();
            this.popUntilNamed(tok.name);
            this.formatting.clearToMarker();
            this.mode = M.IN_ROW;
            return;
          case "body":
          case "caption":
          case "col":
          case "colgroup":
          case "html":
            return;
          case "table":
          case "tbody":
          case "tfoot":
          case "thead":
          case "tr":
            if (!open.hasInScope(tok.name, STOP_TABLE_SCOPE)) return;
            this.closeCell();
            return this.process(this.mode, kind, tok);
        }
      } else if (kind === START) {
        if (["caption", "col", "colgroup", "tbody", "td", "tfoot", "th", "thead", "tr"].includes(tok.name)) {
          if (!open.hasInScope("td", STOP_TABLE_SCOPE) && !open.hasInScope("th", STOP_TABLE_SCOPE)) return;
          this.closeCell();
          return this.process(this.mode, kind, tok);
        }
      }
      this.inBody(kind, tok);
    }

    closeCell() {
      this.generateImpliedEndTags();
      this.popUntilOneOf(CELLS);
      this.formatting.clearToMarker();
      this.mode = M.IN_ROW;
    }

    inSelect(kind, tok) {
      const open = this.open;
      switch (kind) {
        case CHARS: {
          const s = HAS_NUL.test(tok) ? tok.replace(/\0/g, "") : tok;
          if (s) this.insertText(s);
          return;
        }
        case COMMENT:
          return this.insertComment();
        case DOCTYPE:
          return;
        case EOF:
          return this.inBody(kind, tok);
        case START:
          switch (tok.name) {
            case "html":
              return this.inBody(kind, tok);
            case "option":
              if (this.isCurrent("option")) open.pop();
              this.insertHtml(tok);
              return;
            case "optgroup":
              if (this.isCurrent("option")) open.pop();
              if (this.isCurrent("optgroup")) open.pop();
              this.insertHtml(tok);
              return;
            case "hr":
              if (this.isCurrent("option")) open.pop();
              if (this.isCurrent("optgroup")) open.pop();
              this.insertVoid(tok);
              return;
            case "select":
              if (!open.hasSelectInSelectScope()) return;
              this.popUntilNamed("select");
              this.resetMode();
              return;
            case "input":
            case "keygen":
            case "textarea":
              if (!open.hasSelectInSelectScope()) return;
              this.popUntilNamed("select");
              this.resetMode();
              return this.process(this.mode, kind, tok);
            case "script":
            case "template":
              return this.inHead(kind, tok);
          }
          return;
        case END:
          switch (tok.name) {
            case "optgroup":
              if (this.isCurrent("option")) {
                const below = open.items[open.length - 2];
                if (below && below.html && below.name === "optgroup") open.pop();
              }
              if (this.isCurrent("optgroup")) open.pop();
              return;
            case "option":
              if (this.isCurrent("option")) open.pop();
              return;
            case "select":
              if (!open.hasSelectInSelectScope()) return;
              this.popUntilNamed("select");
              this.resetMode();
              return;
            case "template":
              return this.inHead(kind, tok);
          }
          return;
      }
    }

    inSelectInTable(kind, tok) {
      if ((kind === START || kind === END) && TABLE_PARTS.has(tok.name)) {
        if (kind === END && !this.open.hasInScope(tok.name, STOP_TABLE_SCOPE)) return;
        this.popUntilNamed("select");
        this.resetMode();
        return this.process(this.mode, kind, tok);
      }
      this.inSelect(kind, tok);
    }

    inTemplate(kind, tok) {
      switch (kind) {
        case CHARS:
        case COMMENT:
        case DOCTYPE:
          return this.inBody(kind, tok);
        case START: {
          let mode;
          switch (tok.name) {
            case "base":
            case "basefont":
            case "bgsound":
            case "link":
            case "meta":
            case "noframes":
            case "script":
            case "style":
            case "template":
            case "title":
              return this.inHead(kind, tok);
            case "caption":
            case "colgroup":
            case "tbody":
            case "tfoot":
            case "thead":
              mode = M.IN_TABLE;
              break;
            case "col":
              mode = M.IN_COLUMN_GROUP;
              break;
            case "tr":
              mode = M.IN_TABLE_BODY;
              break;
            case "td":
            case "th":
              mode = M.IN_ROW;
              break;
            default:
              mode = M.IN_BODY;
          }
          this.templateModes[this.templateModes.length - 1] = mode;
          this.mode = mode;
          return this.process(mode, kind, tok);
        }
        case END:
          if (tok.name === "template") return this.inHead(kind, tok);
          return;
        case EOF:
          if (!this.open.templates) return this.stop();
          this.popUntilNamed("template");
          this.formatting.clearToMarker();
          this.templateModes.pop();
          this.resetMode();
          return this.process(this.mode, kind, tok);
      }
    }

    afterBody(kind, tok) {
      switch (kind) {
        case CHARS:
          return this.splitSpace(tok, (space) => this.inBody(CHARS, space), (rest) => this.afterBodyOther(CHARS, rest));
        case COMMENT:
          return this.insertComment(this.open.items[0].el);
        case DOCTYPE:
          return;
        case START:
          if (tok.name === "html") return this.inBody(kind, tok);
          break;
        case END:
          if (tok.name === "html") {
            this.mode = M.AFTER_AFTER_BODY;
            return;
          }
          break;
        case EOF:
          return this.stop();
      }
      this.afterBodyOther(kind, tok);
    }

    afterBodyOther(kind, tok) {
      this.mode = M.IN_BODY;
      this.process(this.mode, kind, tok);
    }

    inFrameset(kind, tok) {
      switch (kind) {
        case CHARS: {
          const space = onlySpace(tok);
          if (space) this.insertText(space);
          return;
        }
        case COMMENT:
          return this.insertComment();
        case START:
          switch (tok.name) {
            case "html":
              return this.inBody(kind, tok);
            case "frameset":
              this.insertHtml(tok);
              return;
            case "frame":
              this.insertVoid(tok);
              return;
            case "noframes":
              return this.inHead(kind, tok);
          }
          return;
        case END:
          if (tok.name === "frameset") {
            if (this.open.length === 1) return;
            this.open.pop();
            if (!this.isCurrent("frameset")) this.mode = M.AFTER_FRAMESET;
          }
          return;
        case EOF:
          return this.stop();
      }
    }

    afterFrameset(kind, tok) {
      switch (kind) {
        case CHARS: {
          const space = onlySpace(tok);
          if (space) this.insertText(space);
          return;
        }
        case COMMENT:
          return this.insertComment();
        case START:
          if (tok.name === "html") return this.inBody(kind, tok);
          if (tok.name === "noframes") return this.inHead(kind, tok);
          return;
        case END:
          if (tok.name === "html") this.mode = M.AFTER_AFTER_FRAMESET;
          return;
        case EOF:
          return this.stop();
      }
    }

    afterAfterBody(kind, tok) {
      switch (kind) {
        case COMMENT:
          return this.documentComment();
        case DOCTYPE:
          return this.inBody(kind, tok);
        case CHARS:
          return this.splitSpace(tok, (space) => this.inBody(CHARS, space), (rest) => this.afterBodyOther(CHARS, rest));
        case START:
          if (tok.name === "html") return this.inBody(kind, tok);
          break;
        case EOF:
          return this.stop();
      }
      this.afterBodyOther(kind, tok);
    }

    afterAfterFrameset(kind, tok) {
      switch (kind) {
        case COMMENT:
          return this.documentComment();
        case DOCTYPE:
          return this.inBody(kind, tok);
        case CHARS: {
          const space = onlySpace(tok);
          if (space) this.inBody(CHARS, space);
          return;
        }
        case START:
          if (tok.name === "html") return this.inBody(kind, tok);
          if (tok.name === "noframes") return this.inHead(kind, tok);
          return;
        case EOF:
          return this.stop();
      }
    }
  }

  // The rules of each insertion mode, by its number.
  const MODE_RULES = [];
  {
    const rules = HtmlTreeBuilder.prototype;
    MODE_RULES[M.INITIAL] = rules.initial;
    MODE_RULES[M.BEFORE_HTML] = rules.beforeHtml;
    MODE_RULES[M.BEFORE_HEAD] = rules.beforeHead;
    MODE_RULES[M.IN_HEAD] = rules.inHead;
    MODE_RULES[M.IN_HEAD_NOSCRIPT] = rules.inHeadNoscript;
    MODE_RULES[M.AFTER_HEAD] = rules.afterHead;
    MODE_RULES[M.IN_BODY] = rules.inBody;
    MODE_RULES[M.TEXT] = rules.text;
    MODE_RULES[M.IN_TABLE] = rules.inTable;
    MODE_RULES[M.IN_TABLE_TEXT] = rules.inTableText;
    MODE_RULES[M.IN_CAPTION] = rules.inCaption;
    MODE_RULES[M.IN_COLUMN_GROUP] = rules.inColumnGroup;
    MODE_RULES[M.IN_TABLE_BODY] = rules.inTableBody;
    MODE_RULES[M.IN_ROW] = rules.inRow;
    MODE_RULES[M.IN_CELL] = rules.inCell;
    MODE_RULES[M.IN_SELECT] = rules.inSelect;
    MODE_RULES[M.IN_SELECT_IN_TABLE] = rules.inSelectInTable;
    MODE_RULES[M.IN_TEMPLATE] = rules.inTemplate;
    MODE_RULES[M.AFTER_BODY] = rules.afterBody;
    MODE_RULES[M.IN_FRAMESET] = rules.inFrameset;
    MODE_RULES[M.AFTER_FRAMESET] = rules.afterFrameset;
    MODE_RULES[M.AFTER_AFTER_BODY] = rules.afterAfterBody;
    MODE_RULES[M.AFTER_AFTER_FRAMESET] = rules.afterAfterFrameset;
  }

  const TABLE_CONTEXT = setOf("table template html");
  const TABLE_BODY_CONTEXT = setOf("tbody tfoot thead template html");
  const ROW_CONTEXT = setOf("tr template html");
  const CELLS = setOf("td th");
  const TABLE_PARTS = setOf("caption table tbody tfoot thead tr td th");

  function quirksFor(d) {
    if (d.forceQuirks || d.name !== "html") return true;
    const pub = d.publicId === null ? null : d.publicId.toLowerCase();
    const sys = d.systemId === null ? null : d.systemId.toLowerCase();
    if (pub !== null) {
      if (QUIRKS_PUBLIC_IDS.includes(pub)) return true;
      if (QUIRKS_PUBLIC_PREFIXES.some((p) => pub.startsWith(p))) return true;
      // The engine takes an empty system identifier for a missing one.
      if (!sys && QUIRKS_PUBLIC_PREFIXES_WITHOUT_SYSTEM.some((p) => pub.startsWith(p))) return true;
    }
    return sys === QUIRKS_SYSTEM_ID;
  }

  // Reads `text` as the engine reads a document made from it; see the top of
  // this file for what it answers.
  function readHtml(text, options = {}) {
    const builder = new HtmlTreeBuilder(options);
    const input = text.indexOf("\r") >= 0 ? text.replace(/\r\n?/g, "\n") : text;
    const tokenizer = new HtmlTokenizer(input, builder);
    builder.tokenizer = tokenizer;
    tokenizer.run();
    builder.counts.steps += tokenizer.steps;
    let body = null;
    const html = builder.document.firstChild;
    if (html) {
      for (let c = html.firstChild; c; c = c.nextSibling) {
        if (c.nodeType === 1 && c.namespaceURI === HTML_NS && (c.localName === "body" || c.localName === "frameset")) {
          body = c;
          break;
        }
      }
    }
    return { body, document: builder.document, counts: builder.counts };
  }

  return readHtml;
})();
