// The HTML reader's list of active formatting elements, which the tree
// construction in html_tree.js keeps (see there for what the reader answers).
//
// Only htmlFormattingList is seen outside, and only html_tree.js reads it.
const htmlFormattingList = (() => {
  // A doubly linked list, so that an entry leaves or moves in the middle at
  // no cost; markers are entries of their own. Each part after a marker (a
  // section) keeps its entries per name, in the order of the list, so that
  // the last of a name is found at once: an entry only ever moves to a place
  // later in the list, and only the last of its name moves (see
  // adoptionAgency in html_tree.js), so that order holds. Entries that left
  // stay in those lists until they come to their end.
  class FormattingList {
    constructor(counts) {
      this.counts = counts;
      this.last = null;
      // What lies after the last marker: the entries per name, and the
      // entries per name and attributes (for the limit of three alike).
      // (Made when the first entry after a marker comes.)
      this.sections = [null];
    }

    get section() {
      const last = this.sections.length - 1;
      return this.sections[last] ?? (this.sections[last] = { names: new Map(), alike: new Map() });
    }

    append(entry) {
      entry.prev = this.last;
      if (this.last) this.last.next = entry;
      this.last = entry;
    }

    unlink(entry) {
      if (entry.prev) entry.prev.next = entry.next;
      if (entry.next) entry.next.prev = entry.prev;
      else this.last = entry.prev;
      entry.prev = entry.next = null;
    }

    // Adds an entry for `el`; of the elements alike after the last marker,
    // the engine keeps the two most recent besides it.
    push(el, signature) {
      const section = this.section;
      const alike = section.alike.get(signature);
      while (alike && alike.length >= 3) this.remove(alike[alike.length - 3]);
      const entry = { el, name: el.localName, signature, section, marker: false, live: true, prev: null, next: null };
      this.append(entry);
      const named = section.names.get(entry.name);
      if (named) named.push(entry);
      else section.names.set(entry.name, [entry]);
      if (alike) alike.push(entry);
      else section.alike.set(signature, [entry]);
      el.listEntry = entry;
      return entry;
    }

    pushMarker() {
      this.append({ marker: true, prev: null, next: null });
      this.sections.push(null);
    }

    clearToMarker() {
      while (this.last) {
        this.counts.steps++;
        const entry = this.last;
        this.unlink(entry);
        if (entry.marker) {
          this.sections.pop();
          return;
        }
        entry.live = false;
        if (entry.el.listEntry === entry) entry.el.listEntry = null;
      }
      this.sections = [null];
    }

    remove(entry) {
      this.unlink(entry);
      entry.live = false;
      const alike = entry.section.alike.get(entry.signature);
      // An emptied list stays: deleting and adding keys again and again
      // makes a large map slow.
      alike.splice(alike.indexOf(entry), 1);
      if (entry.el.listEntry === entry) entry.el.listEntry = null;
    }

    // Moves an entry to just after `after`.
    moveAfter(entry, after) {
      this.unlink(entry);
      entry.prev = after;
      entry.next = after.next;
      if (after.next) after.next.prev = entry;
      else this.last = entry;
      after.next = entry;
    }

    // The last entry after the last marker for an element of this name.
    lastNamed(name) {
      const section = this.sections[this.sections.length - 1];
      const named = section ? section.names.get(name) : undefined;
      if (!named) return null;
      while (named.length && !named[named.length - 1].live) {
        this.counts.steps++;
        named.pop();
      }
      return named.length ? named[named.length - 1] : null;
    }
  }

  return FormattingList;
})();
