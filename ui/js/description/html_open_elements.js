// The HTML reader's stack of open elements, which the tree construction in
// html_tree.js keeps (see there for what the reader answers).
//
// Only htmlOpenElements is seen outside, and only html_tree.js calls it, once,
// with the namespaces and the tables of names the stack reads; what it
// answers is the reader's own.
const htmlOpenElements = ({
  HTML_NS, MATHML_NS, SPECIAL, SPECIAL_MATHML, SPECIAL_SVG, SCOPE_HTML, MODE_ELEMENTS, IMPLIED_END, IMPLIED_END_THOROUGH,
}) => {
  // The stack of open elements
  //
  // Scope checks walk the stack from its top in the algorithm; here they are
  // answered without a walk, so that deep nesting costs no more per token than
  // flat text. Each entry keeps, per kind of element that stops a walk, the
  // topmost such entry at or below it; open elements with one name are linked
  // to each other, topmost first; and entries carry increasing order numbers,
  // so that "which of these two is higher" is one comparison. Every kind that
  // stops a walk holds special elements only, which the one operation that
  // reorders the middle of the stack (the adoption agency) never moves past.

  const STOP_SCOPE = 0;
  const STOP_LIST_SCOPE = 1;
  const STOP_BUTTON_SCOPE = 2;
  const STOP_TABLE_SCOPE = 3;
  const STOP_SPECIAL = 4;
  const STOP_LIST_ITEM = 5; // what ends the search for an open li, dd or dt
  const STOP_MODE = 6; // what decides the insertion mode when it is reset
  const STOP_TABLE = 7; // table or template: where misplaced table content goes
  const STOP_KINDS = 8;

  const STOP_MASK = (1 << STOP_KINDS) - 1;
  // Besides the kinds of walk it stops, what an element's name tells: that
  // implied end tags close it, or the thorough ones.
  const IMPLIED = 1 << STOP_KINDS;
  const IMPLIED_THOROUGH = 1 << (STOP_KINDS + 1);
  const TEMPLATE = 1 << (STOP_KINDS + 2);
  // The kinds of walk each combination of flags stops.
  const STOP_KINDS_OF = Array.from({ length: 1 << STOP_KINDS }, (_, flags) =>
    Array.from({ length: STOP_KINDS }, (_, k) => k).filter((k) => flags & (1 << k)),
  );
  const NO_STOPS = new Array(STOP_KINDS).fill(null);

  function htmlFlags(name) {
    const special = SPECIAL.has(name);
    let flags = 0;
    if (SCOPE_HTML.has(name)) flags |= (1 << STOP_SCOPE) | (1 << STOP_LIST_SCOPE) | (1 << STOP_BUTTON_SCOPE);
    if (name === "ol" || name === "ul") flags |= 1 << STOP_LIST_SCOPE;
    if (name === "button") flags |= 1 << STOP_BUTTON_SCOPE;
    if (name === "html" || name === "table" || name === "template") flags |= 1 << STOP_TABLE_SCOPE;
    if (MODE_ELEMENTS.has(name)) flags |= 1 << STOP_MODE;
    if (name === "table" || name === "template") flags |= 1 << STOP_TABLE;
    if (special && name !== "address" && name !== "div" && name !== "p") flags |= 1 << STOP_LIST_ITEM;
    if (special) flags |= 1 << STOP_SPECIAL;
    if (IMPLIED_END.has(name)) flags |= IMPLIED;
    if (IMPLIED_END_THOROUGH.has(name)) flags |= IMPLIED_THOROUGH;
    if (name === "template") flags |= TEMPLATE;
    return flags;
  }

  function foreignFlags(el) {
    const special = el.namespaceURI === MATHML_NS ? SPECIAL_MATHML.has(el.localName) : SPECIAL_SVG.has(el.localName);
    return special ? (1 << STOP_SCOPE) | (1 << STOP_LIST_SCOPE) | (1 << STOP_BUTTON_SCOPE) | (1 << STOP_LIST_ITEM) | (1 << STOP_SPECIAL) : 0;
  }

  // The flags of HTML names, as they are met (they depend on the name alone).
  const HTML_FLAGS = new Map();

  class OpenEntry {
    constructor(el, html, flags, ring) {
      this.el = el;
      this.name = el.localName;
      this.html = html;
      this.flags = flags;
      // Open elements of one name are linked in `ring`; foreign ones by their
      // lower-case name after a space (no HTML name holds one), which is how
      // an end tag in foreign content finds them.
      this.ring = ring;
      this.order = 0;
      this.stops = null;
      this.sameBelow = null;
      this.sameAbove = null;
      this.htmlBelow = null;
      this.htmlAbove = null;
    }
  }
  // `integration`: a place where HTML is read again inside foreign content.
  OpenEntry.prototype.integration = false;

  // A ring with a head of its own: head.sameBelow is the topmost entry. The
  // head of an HTML name's ring holds the name's flags too.
  function ringHead(flags = 0) {
    const head = { sameBelow: null, sameAbove: null, htmlBelow: null, htmlAbove: null, flags };
    head.sameBelow = head.sameAbove = head.htmlBelow = head.htmlAbove = head;
    return head;
  }

  function linkSame(anchor, e) {
    e.sameBelow = anchor;
    e.sameAbove = anchor.sameAbove;
    anchor.sameAbove.sameBelow = e;
    anchor.sameAbove = e;
  }

  function unlinkSame(e) {
    e.sameBelow.sameAbove = e.sameAbove;
    e.sameAbove.sameBelow = e.sameBelow;
  }

  function linkHtml(anchor, e) {
    e.htmlBelow = anchor;
    e.htmlAbove = anchor.htmlAbove;
    anchor.htmlAbove.htmlBelow = e;
    anchor.htmlAbove = e;
  }

  function unlinkHtml(e) {
    e.htmlBelow.htmlAbove = e.htmlAbove;
    e.htmlAbove.htmlBelow = e.htmlBelow;
  }

  class OpenElements {
    constructor(counts) {
      this.items = [];
      // The current node's entry (undefined while the stack is empty).
      this.top = undefined;
      // The ring of each name's open elements, by its key.
      this.rings = new Map();
      this.htmlRing = ringHead();
      this.templates = 0;
      this.counts = counts;
    }

    get length() {
      return this.items.length;
    }

    ring(key) {
      let head = this.rings.get(key);
      if (head === undefined) this.rings.set(key, (head = ringHead()));
      return head;
    }

    // The ring of an HTML name, with the name's flags.
    nameRing(name) {
      let ring = this.rings.get(name);
      if (ring === undefined) {
        let flags = HTML_FLAGS.get(name);
        if (flags === undefined) HTML_FLAGS.set(name, (flags = htmlFlags(name)));
        this.rings.set(name, (ring = ringHead(flags)));
      }
      return ring;
    }

    // A new entry for `el`.
    entry(el) {
      const name = el.localName;
      if (el.namespaceURI === HTML_NS) {
        const ring = this.nameRing(name);
        return new OpenEntry(el, true, ring.flags, ring);
      }
      return new OpenEntry(el, false, foreignFlags(el), this.ring(" " + name.toLowerCase()));
    }

    // An entry that ends no walk shares the array of the entry below it.
    setStops(e, below) {
      const flags = e.flags & STOP_MASK;
      const stops = below ? below.stops : NO_STOPS;
      if (!flags) {
        e.stops = stops;
        return;
      }
      const own = stops.slice();
      const kinds = STOP_KINDS_OF[flags];
      for (let i = 0; i < kinds.length; i++) own[kinds[i]] = e;
      e.stops = own;
    }

    unlink(e) {
      unlinkSame(e);
      if (e.html) {
        unlinkHtml(e);
        if (e.flags & TEMPLATE) this.templates--;
      }
      e.el.openEntry = null;
    }

    // (push and pop do the work of entry, setStops and the rings' links in
    // one call: they run for nearly every element.)
    push(el) {
      let e;
      if (el.namespaceURI === HTML_NS) {
        let ring = this.rings.get(el.localName);
        if (ring === undefined) ring = this.nameRing(el.localName);
        e = new OpenEntry(el, true, ring.flags, ring);
      } else {
        e = this.entry(el);
      }
      const below = this.top;
      e.order = below ? below.order + 1 : 1;
      const stops = below ? below.stops : NO_STOPS;
      if (e.flags & STOP_MASK) this.setStops(e, below);
      else e.stops = stops;
      const same = e.ring.sameBelow;
      e.sameBelow = same;
      e.sameAbove = same.sameAbove;
      same.sameAbove.sameBelow = e;
      same.sameAbove = e;
      if (e.html) {
        const html = this.htmlRing.htmlBelow;
        e.htmlBelow = html;
        e.htmlAbove = html.htmlAbove;
        html.htmlAbove.htmlBelow = e;
        html.htmlAbove = e;
        if (e.flags & TEMPLATE) this.templates++;
      }
      el.openEntry = e;
      const items = this.items;
      items.push(e);
      this.top = e;
      if (items.length > this.counts.depthMax) this.counts.depthMax = items.length;
      return e;
    }

    pop() {
      const items = this.items;
      const e = items.pop();
      e.sameBelow.sameAbove = e.sameAbove;
      e.sameAbove.sameBelow = e.sameBelow;
      if (e.html) {
        e.htmlBelow.htmlAbove = e.htmlAbove;
        e.htmlAbove.htmlBelow = e.htmlBelow;
        if (e.flags & TEMPLATE) this.templates--;
      }
      e.el.openEntry = null;
      this.top = items[items.length - 1];
      this.counts.steps++;
      return e;
    }

    popUntil(e) {
      while (this.items.length && this.pop() !== e);
    }

    indexOf(e) {
      let lo = 0;
      let hi = this.items.length - 1;
      while (lo <= hi) {
        const mid = (lo + hi) >> 1;
        const o = this.items[mid].order;
        if (o === e.order) return mid;
        if (o < e.order) lo = mid + 1;
        else hi = mid - 1;
      }
      return -1;
    }

    // Takes an entry out of the middle of the stack.
    remove(e) {
      const items = this.items;
      const at = this.indexOf(e);
      this.counts.steps += items.length - at;
      items.splice(at, 1);
      this.unlink(e);
      this.top = items[items.length - 1];
      // Entries above may have found this one as the topmost of its kind.
      if (e.flags & STOP_MASK) for (let i = at; i < items.length; i++) this.setStops(items[i], items[i - 1]);
    }

    // Puts `entries` in place of the entries from `lo` up to `hi` (exclusive),
    // reusing their order numbers: no more entries come in than go out.
    replaceRange(lo, hi, entries) {
      const items = this.items;
      this.counts.steps += items.length - lo;
      const old = items.slice(lo, hi);
      const orders = old.map((e) => e.order);
      const anchors = new Map();
      let htmlAnchor = null;
      for (const e of old) {
        if (!anchors.has(e.ring)) anchors.set(e.ring, e.sameBelow);
        if (e.html && !htmlAnchor) htmlAnchor = e.htmlBelow;
      }
      for (const e of old) this.unlink(e);
      items.splice(lo, hi - lo, ...entries);
      entries.forEach((e, i) => {
        e.order = orders[i];
        const anchor = anchors.get(e.ring) ?? e.ring;
        this.setStops(e, items[lo + i - 1]);
        linkSame(anchor, e);
        anchors.set(e.ring, e);
        if (e.html) {
          linkHtml(htmlAnchor ?? this.htmlRing, e);
          htmlAnchor = e;
        }
        if (e.html && e.flags & TEMPLATE) this.templates++;
        e.el.openEntry = e;
      });
      this.top = items[items.length - 1];
    }

    // The topmost open HTML element with this name.
    topmost(name) {
      const head = this.rings.get(name);
      return head !== undefined && head.sameBelow !== head ? head.sameBelow : null;
    }

    topmostForeign(lowerName) {
      return this.topmost(" " + lowerName);
    }

    topmostHtml() {
      const h = this.htmlRing.htmlBelow;
      return h === this.htmlRing ? null : h;
    }

    // Whether the entry lies above the topmost element that ends the walk of
    // this kind (or is that element).
    reaches(e, kind) {
      const stop = this.top.stops[kind];
      return !stop || e.order >= stop.order;
    }

    hasInScope(name, kind = STOP_SCOPE) {
      const e = this.topmost(name);
      return e !== null && this.reaches(e, kind);
    }

    hasAnyInScope(names, kind = STOP_SCOPE) {
      for (const name of names) if (this.hasInScope(name, kind)) return true;
      return false;
    }

    // Select scope stops at everything but option and optgroup, so its walk is short.
    hasSelectInSelectScope() {
      for (let i = this.items.length - 1; i >= 0; i--) {
        this.counts.steps++;
        const e = this.items[i];
        if (e.html && e.name === "select") return true;
        if (!(e.html && (e.name === "option" || e.name === "optgroup"))) return false;
      }
      return false;
    }
  }

  return {
    STOP_SCOPE, STOP_LIST_SCOPE, STOP_BUTTON_SCOPE, STOP_TABLE_SCOPE, STOP_SPECIAL, STOP_LIST_ITEM, STOP_MODE, STOP_TABLE,
    IMPLIED, IMPLIED_THOROUGH, OpenElements,
  };
};
