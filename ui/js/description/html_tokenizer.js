// The HTML reader, its first half: the WHATWG tokenizer, with the engine's
// own limits, which hands its tokens to the tree construction in
// html_tree.js (see there for what the reader answers).
//
// Only htmlReaderParts is seen outside, and only html_tree.js reads it: the
// names in it are the reader's own.
const htmlReaderParts = (() => {
  const REPLACEMENT = String.fromCharCode(0xfffd);

  // An attribute as the reader's elements hold it.
  function htmlAttr(name, value) {
    return { name, value, namespaceURI: null, prefix: null, localName: name };
  }

  // What a numeric reference to a C1 control reads as (the windows-1252 characters).
  const C1_REPLACEMENTS = new Map([
    [0x80, 0x20ac], [0x82, 0x201a], [0x83, 0x0192], [0x84, 0x201e], [0x85, 0x2026], [0x86, 0x2020], [0x87, 0x2021],
    [0x88, 0x02c6], [0x89, 0x2030], [0x8a, 0x0160], [0x8b, 0x2039], [0x8c, 0x0152], [0x8e, 0x017d], [0x91, 0x2018],
    [0x92, 0x2019], [0x93, 0x201c], [0x94, 0x201d], [0x95, 0x2022], [0x96, 0x2013], [0x97, 0x2014], [0x98, 0x02dc],
    [0x99, 0x2122], [0x9a, 0x0161], [0x9b, 0x203a], [0x9c, 0x0153], [0x9e, 0x017e], [0x9f, 0x0178],
  ]);

  // ---------------------------------------------------------------------------
  // The tokenizer

  const TK = {
    DATA: 0, RCDATA: 1, RAWTEXT: 2, SCRIPT: 3, PLAINTEXT: 4,
    TAG_OPEN: 5, END_TAG_OPEN: 6, TAG_NAME: 7,
    RCDATA_LT: 8, RCDATA_END_OPEN: 9, RCDATA_END_NAME: 10,
    RAWTEXT_LT: 11, RAWTEXT_END_OPEN: 12, RAWTEXT_END_NAME: 13,
    SCRIPT_LT: 14, SCRIPT_END_OPEN: 15, SCRIPT_END_NAME: 16, SCRIPT_ESCAPE_START: 17, SCRIPT_ESCAPE_START_DASH: 18,
    SCRIPT_ESCAPED: 19, SCRIPT_ESCAPED_DASH: 20, SCRIPT_ESCAPED_DASH_DASH: 21, SCRIPT_ESCAPED_LT: 22,
    SCRIPT_ESCAPED_END_OPEN: 23, SCRIPT_ESCAPED_END_NAME: 24, SCRIPT_DOUBLE_ESCAPE_START: 25, SCRIPT_DOUBLE_ESCAPED: 26,
    SCRIPT_DOUBLE_ESCAPED_DASH: 27, SCRIPT_DOUBLE_ESCAPED_DASH_DASH: 28, SCRIPT_DOUBLE_ESCAPED_LT: 29,
    SCRIPT_DOUBLE_ESCAPE_END: 30,
    BEFORE_ATTR_NAME: 31, ATTR_NAME: 32, AFTER_ATTR_NAME: 33, BEFORE_ATTR_VALUE: 34, ATTR_VALUE_DQ: 35,
    ATTR_VALUE_SQ: 36, ATTR_VALUE_UNQ: 37, AFTER_ATTR_VALUE: 38, SELF_CLOSING: 39,
    BOGUS_COMMENT: 40, MARKUP_DECLARATION: 41, COMMENT_START: 42, COMMENT_START_DASH: 43, COMMENT: 44, COMMENT_LT: 45,
    COMMENT_LT_BANG: 46, COMMENT_LT_BANG_DASH: 47, COMMENT_LT_BANG_DASH_DASH: 48, COMMENT_END_DASH: 49,
    COMMENT_END: 50, COMMENT_END_BANG: 51,
    DOCTYPE: 52, BEFORE_DOCTYPE_NAME: 53, DOCTYPE_NAME: 54, AFTER_DOCTYPE_NAME: 55, AFTER_PUBLIC_KEYWORD: 56,
    BEFORE_PUBLIC_ID: 57, PUBLIC_ID_DQ: 58, PUBLIC_ID_SQ: 59, AFTER_PUBLIC_ID: 60, BETWEEN_IDS: 61,
    AFTER_SYSTEM_KEYWORD: 62, BEFORE_SYSTEM_ID: 63, SYSTEM_ID_DQ: 64, SYSTEM_ID_SQ: 65, AFTER_SYSTEM_ID: 66,
    BOGUS_DOCTYPE: 67, CDATA: 68, CDATA_BRACKET: 69, CDATA_END: 70,
  };

  const isAsciiAlpha = (c) => (c >= 0x61 && c <= 0x7a) || (c >= 0x41 && c <= 0x5a);
  const isAsciiAlnum = (c) => isAsciiAlpha(c) || (c >= 0x30 && c <= 0x39);
  const isSpace = (c) => c === 0x09 || c === 0x0a || c === 0x0c || c === 0x20;
  const lowerChar = (c) => (c >= 0x41 && c <= 0x5a ? String.fromCharCode(c + 0x20) : String.fromCharCode(c));
  const hasOwn = (table, key) => Object.prototype.hasOwnProperty.call(table, key);

  // Where a run of ordinary characters ends, per state (NUL and the state's
  // own signs stop it).
  const RUN_DATA = /[<&\0]/g;
  const RUN_RAWTEXT = /[<\0]/g;
  const RUN_PLAINTEXT = /\0/g;
  const RUN_COMMENT = /[<\-\0]/g;
  const RUN_VALUE_DQ = /["&\0]/g;
  const RUN_VALUE_SQ = /['&\0]/g;
  const RUN_VALUE_UNQ = /[\t\n\f >&\0"'<=`]/g;
  const RUN_NAME = /[\t\n\f />\0A-Z]/g;
  const RUN_ATTR_NAME = /[\t\n\f />=\0A-Z]/g;
  const RUN_SCRIPT_ESCAPED = /[-<\0]/g;
  const RUN_CDATA = /\]/g;

  // Tags of the usual shapes, read whole in the data state: a start or end tag
  // of a name in lower case alone; a start tag whose attributes are separated
  // by white space, each with a quoted value (references allowed), a plain
  // unquoted one or none. Anything else (upper case in a name, NUL, a quote or
  // "<" in a name, a "/" not right before ">", the input's end) is left to the
  // state machine, from the tag's "<" on, which reads it exactly.
  const PLAIN_TAG = /<\/?[a-z][^\t\n\f \/>\0A-Z]*\/?>/y;
  const TAG_START = /<([a-zA-Z][^\t\n\f \/>\0]*)/y;
  const TAG_ATTR =
    /[\t\n\f ]+([^\t\n\f \/>=\0"'<][^\t\n\f \/>=\0"'<]*)(?:[\t\n\f ]*=[\t\n\f ]*(?:"([^"\0]*)"|'([^'\0]*)'|([^\t\n\f >&\0"'<=`]+)(?=[\t\n\f >])))?/y;
  const TAG_CLOSE = /[\t\n\f ]*(\/?)>/y;
  const ASCII_UPPER = /[A-Z]/;
  const ASCII_UPPER_ALL = /[A-Z]+/g;
  const NO_ATTRS = Object.freeze([]);

  // A name in lower case: the ASCII letters only, as the tokenizer lowers them.
  const asciiLower = (name) => (ASCII_UPPER.test(name) ? name.replace(ASCII_UPPER_ALL, (s) => s.toLowerCase()) : name);

  // Where the run matched by `re` from `pos` ends (the input's end without a match).
  function runEnd(re, input, pos) {
    re.lastIndex = pos;
    return re.test(input) ? re.lastIndex - 1 : input.length;
  }

  class HtmlTokenizer {
    constructor(input, sink) {
      this.input = input;
      this.sink = sink;
      this.pos = 0;
      this.state = TK.DATA;
      this.returnState = TK.DATA;
      this.text = "";
      this.tag = null;
      this.attrName = null;
      this.attrValue = "";
      this.comment = "";
      this.doctype = null;
      this.buffer = "";
      this.lastStartTag = "";
      // The one token of the tags read whole without attributes, filled anew
      // for each (the tree construction keeps no token).
      this.plainTag = { start: true, name: "", attrs: NO_ATTRS, names: null, selfClosing: false };
      // The work done: every turn of the state machine and of each loop within
      // a token that could grow (see readHtml's counts.steps).
      this.steps = 0;
    }

    // Characters wait here until a token of another kind comes.
    flushText() {
      if (this.text) {
        const text = this.text;
        this.text = "";
        this.sink.characters(text);
      }
    }

    startTag(name) {
      this.attrName = null;
      this.tag = { start: true, name, attrs: [], names: null, selfClosing: false };
    }

    endTag(name) {
      this.attrName = null;
      this.tag = { start: false, name, attrs: [], names: null, selfClosing: false };
    }

    finishAttr() {
      const name = this.attrName;
      if (name === null) return;
      this.attrName = null;
      this.addAttr(this.tag, name, this.attrValue);
    }

    // An attribute whose name is already on the tag is dropped (the first
    // wins): a few are compared one by one, more through a set of their names.
    addAttr(tag, name, value) {
      const attrs = tag.attrs;
      if (attrs.length < 16) {
        this.steps += attrs.length;
        for (let i = 0; i < attrs.length; i++) if (attrs[i].name === name) return;
      } else {
        this.steps++;
        if (!tag.names) tag.names = new Set(attrs.map((a) => a.name));
        if (tag.names.has(name)) return;
        tag.names.add(name);
      }
      attrs.push(htmlAttr(name, value));
    }

    newAttr(name) {
      this.finishAttr();
      this.attrName = name;
      this.attrValue = "";
    }

    emitTag() {
      this.finishAttr();
      this.flushText();
      const tag = this.tag;
      this.tag = null;
      this.state = TK.DATA;
      if (tag.start) {
        this.lastStartTag = tag.name;
        this.sink.startTag(tag);
      } else {
        this.sink.endTag(tag);
      }
    }

    emitComment() {
      this.flushText();
      this.sink.comment(this.comment);
    }

    emitDoctype(forceQuirks) {
      if (forceQuirks) this.doctype.forceQuirks = true;
      this.flushText();
      this.sink.doctype(this.doctype);
    }

    newDoctype(name) {
      this.doctype = { name, publicId: null, systemId: null, forceQuirks: false };
    }

    appropriateEndTag() {
      return this.tag.name === this.lastStartTag;
    }

    inAttribute() {
      return this.returnState === TK.ATTR_VALUE_DQ || this.returnState === TK.ATTR_VALUE_SQ || this.returnState === TK.ATTR_VALUE_UNQ;
    }

    flushReference(chars) {
      if (this.inAttribute()) this.attrValue += chars;
      else this.text += chars;
    }

    // A character reference after "&" at `pos`; answers where reading goes on.
    characterReference(pos) {
      const input = this.input;
      const c = input.charCodeAt(pos);
      if (c === 0x23) return this.numericReference(pos + 1);
      if (!isAsciiAlnum(c)) {
        this.flushReference("&");
        return pos;
      }
      let end = pos;
      while (end < input.length && end - pos < 40 && isAsciiAlnum(input.charCodeAt(end))) end++;
      const run = input.slice(pos, end);
      let name = null;
      let semicolon = false;
      if (input.charCodeAt(end) === 0x3b && hasOwn(HTML_ENTITIES, run)) {
        name = run;
        semicolon = true;
      } else {
        // The longest name that is also read without its semicolon.
        for (let n = run.length; n >= 2 && !name; n--) if (hasOwn(HTML_ENTITIES_BARE, run.slice(0, n))) name = run.slice(0, n);
      }
      if (!name) {
        // Nothing matches: the ampersand and what follows stay as written.
        this.flushReference("&" + run);
        return end;
      }
      const after = pos + name.length + (semicolon ? 1 : 0);
      if (!semicolon && this.inAttribute()) {
        const next = input.charCodeAt(after);
        if (next === 0x3d || isAsciiAlnum(next)) {
          // In an attribute, "&amp=" and "&ampx" are left as written.
          this.flushReference("&" + name);
          return after;
        }
      }
      const value = HTML_ENTITIES[name];
      this.flushReference(typeof value === "number" ? String.fromCodePoint(value) : String.fromCodePoint(...value));
      return after;
    }

    numericReference(pos) {
      const input = this.input;
      let hex = false;
      let start = pos;
      const x = input.charCodeAt(pos);
      if (x === 0x78 || x === 0x58) {
        hex = true;
        start = pos + 1;
      }
      let end = start;
      let code = 0;
      for (;;) {
        const c = input.charCodeAt(end);
        let digit;
        if (c >= 0x30 && c <= 0x39) digit = c - 0x30;
        else if (hex && c >= 0x61 && c <= 0x66) digit = c - 0x57;
        else if (hex && c >= 0x41 && c <= 0x46) digit = c - 0x37;
        else break;
        code = code * (hex ? 16 : 10) + digit;
        if (code > 0x10ffff) code = 0x110000;
        end++;
      }
      if (end === start) {
        // No digits: "&#" or "&#x" stays as written.
        this.flushReference(input.slice(pos - 2, start));
        return start;
      }
      if (input.charCodeAt(end) === 0x3b) end++;
      if (code === 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) code = 0xfffd;
      else if (C1_REPLACEMENTS.has(code)) code = C1_REPLACEMENTS.get(code);
      this.flushReference(String.fromCodePoint(code));
      return end;
    }

    // A tag of the usual shapes (see PLAIN_TAG) at `pos`, a "<", emitted
    // whole; answers where reading goes on, or -1 where the state machine is
    // to read it.
    usualTag(pos) {
      const input = this.input;
      PLAIN_TAG.lastIndex = pos;
      if (PLAIN_TAG.test(input)) {
        const end = PLAIN_TAG.lastIndex;
        const start = input.charCodeAt(pos + 1) !== 0x2f;
        const selfClosing = input.charCodeAt(end - 2) === 0x2f;
        const tag = this.plainTag;
        tag.start = start;
        tag.name = input.slice(start ? pos + 1 : pos + 2, selfClosing ? end - 2 : end - 1);
        tag.selfClosing = selfClosing;
        this.emitWhole(tag);
        return end;
      }
      TAG_START.lastIndex = pos;
      const m = TAG_START.exec(input);
      if (!m) return -1;
      const tag = { start: true, name: asciiLower(m[1]), attrs: [], names: null, selfClosing: false };
      let at = TAG_START.lastIndex;
      for (;;) {
        TAG_ATTR.lastIndex = at;
        const a = TAG_ATTR.exec(input);
        if (!a) break;
        this.steps++;
        at = TAG_ATTR.lastIndex;
        let value = a[4] ?? "";
        if (a[2] !== undefined || a[3] !== undefined) {
          value = a[2] ?? a[3];
          // A quoted value ends right before `at`'s quote; its references read as in the state machine.
          if (value.includes("&")) value = this.quotedValue(value, at - 1 - value.length, a[2] !== undefined ? TK.ATTR_VALUE_DQ : TK.ATTR_VALUE_SQ);
        }
        this.addAttr(tag, asciiLower(a[1]), value);
      }
      TAG_CLOSE.lastIndex = at;
      const close = TAG_CLOSE.exec(input);
      if (!close) return -1;
      tag.selfClosing = close[1] === "/";
      this.emitWhole(tag);
      return TAG_CLOSE.lastIndex;
    }

    // Emits a tag read whole, in the data state.
    emitWhole(tag) {
      if (this.text) {
        const text = this.text;
        this.text = "";
        this.sink.characters(text);
      }
      this.attrName = null;
      this.tag = null;
      if (tag.start) {
        this.lastStartTag = tag.name;
        this.sink.startTag(tag);
      } else {
        this.sink.endTag(tag);
      }
    }

    // A quoted attribute's value `raw`, written at `start`, with its references read.
    quotedValue(raw, start, state) {
      this.returnState = state;
      this.attrValue = "";
      let k = 0;
      for (;;) {
        this.steps++;
        const amp = raw.indexOf("&", k);
        if (amp < 0) break;
        this.attrValue += raw.slice(k, amp);
        k = this.characterReference(start + amp + 1) - start;
      }
      return this.attrValue + raw.slice(k);
    }

    // The data state, with its runs of text and its usual tags read whole;
    // answers where the state machine goes on, or -1 at the input's end.
    data(pos) {
      const input = this.input;
      const n = input.length;
      let steps = 0;
      for (;;) {
        steps++;
        if (pos >= n) {
          this.steps += steps;
          this.flushText();
          this.sink.eof();
          return -1;
        }
        const c = input.charCodeAt(pos);
        if (c === 0x3c) {
          const next = this.usualTag(pos);
          if (next < 0) {
            this.steps += steps;
            this.state = TK.TAG_OPEN;
            return pos + 1;
          }
          pos = next;
          // The tag may have switched the state (<title>, <script> ...).
          if (this.state !== TK.DATA) {
            this.steps += steps;
            return pos;
          }
        } else if (c === 0x26) {
          this.returnState = TK.DATA;
          pos = this.characterReference(pos + 1);
        } else if (c === 0) {
          // The engine drops NUL here, but for text and foreign content.
          if (this.sink.replacesNull()) this.text += REPLACEMENT;
          pos++;
        } else {
          RUN_DATA.lastIndex = pos;
          const end = RUN_DATA.test(input) ? RUN_DATA.lastIndex - 1 : n;
          const run = input.slice(pos, end);
          this.text = this.text ? this.text + run : run;
          pos = end;
        }
      }
    }

    // Reads the whole input, handing tokens to the sink.
    run() {
      const input = this.input;
      const n = input.length;
      let pos = 0;
      while (pos <= n) {
        this.steps++;
        const state = this.state;
        if (state === TK.DATA) {
          pos = this.data(pos);
          if (pos < 0) return;
          continue;
        }
        const c = pos < n ? input.charCodeAt(pos) : -1;
        switch (state) {
          case TK.RCDATA: {
            if (c === -1) {
              this.flushText();
              this.sink.eof();
              return;
            }
            if (c === 0x3c) {
              this.state = TK.RCDATA_LT;
              pos++;
            } else if (c === 0x26) {
              this.returnState = TK.RCDATA;
              pos = this.characterReference(pos + 1);
            } else if (c === 0) {
              this.text += REPLACEMENT;
              pos++;
            } else {
              const end = runEnd(RUN_DATA, input, pos);
              this.text += input.slice(pos, end);
              pos = end;
            }
            break;
          }
          case TK.RAWTEXT:
          case TK.SCRIPT: {
            if (c === -1) {
              this.flushText();
              this.sink.eof();
              return;
            }
            if (c === 0x3c) {
              this.state = state === TK.RAWTEXT ? TK.RAWTEXT_LT : TK.SCRIPT_LT;
              pos++;
            } else if (c === 0) {
              this.text += REPLACEMENT;
              pos++;
            } else {
              const end = runEnd(RUN_RAWTEXT, input, pos);
              this.text += input.slice(pos, end);
              pos = end;
            }
            break;
          }
          case TK.PLAINTEXT: {
            if (c === -1) {
              this.flushText();
              this.sink.eof();
              return;
            }
            if (c === 0) {
              this.text += REPLACEMENT;
              pos++;
            } else {
              const end = runEnd(RUN_PLAINTEXT, input, pos);
              this.text += input.slice(pos, end);
              pos = end;
            }
            break;
          }
          case TK.TAG_OPEN: {
            if (c === 0x21) {
              this.state = TK.MARKUP_DECLARATION;
              pos++;
            } else if (c === 0x2f) {
              this.state = TK.END_TAG_OPEN;
              pos++;
            } else if (isAsciiAlpha(c)) {
              this.startTag("");
              this.state = TK.TAG_NAME;
            } else if (c === 0x3f) {
              this.comment = "";
              this.state = TK.BOGUS_COMMENT;
            } else {
              this.text += "<";
              this.state = TK.DATA;
              // Read outside the data state, a NUL became U+FFFD before it was looked at.
              if (c === 0) {
                this.text += REPLACEMENT;
                pos++;
              }
            }
            break;
          }
          case TK.END_TAG_OPEN: {
            if (isAsciiAlpha(c)) {
              this.endTag("");
              this.state = TK.TAG_NAME;
            } else if (c === 0x3e) {
              this.state = TK.DATA;
              pos++;
            } else if (c === -1) {
              this.text += "</";
              this.state = TK.DATA;
            } else {
              this.comment = "";
              this.state = TK.BOGUS_COMMENT;
            }
            break;
          }
          case TK.TAG_NAME: {
            if (isSpace(c)) {
              this.state = TK.BEFORE_ATTR_NAME;
              pos++;
            } else if (c === 0x2f) {
              this.state = TK.SELF_CLOSING;
              pos++;
            } else if (c === 0x3e) {
              pos++;
              this.emitTag();
            } else if (c === -1) {
              this.tag = null;
              this.state = TK.DATA;
            } else if (c === 0) {
              this.tag.name += REPLACEMENT;
              pos++;
            } else if (c >= 0x41 && c <= 0x5a) {
              this.tag.name += lowerChar(c);
              pos++;
            } else {
              const end = runEnd(RUN_NAME, input, pos);
              this.tag.name += input.slice(pos, end);
              pos = end;
            }
            break;
          }
          case TK.RCDATA_LT:
          case TK.RAWTEXT_LT: {
            if (c === 0x2f) {
              this.buffer = "";
              this.state = state === TK.RCDATA_LT ? TK.RCDATA_END_OPEN : TK.RAWTEXT_END_OPEN;
              pos++;
            } else {
              this.text += "<";
              this.state = state === TK.RCDATA_LT ? TK.RCDATA : TK.RAWTEXT;
            }
            break;
          }
          case TK.RCDATA_END_OPEN:
          case TK.RAWTEXT_END_OPEN:
          case TK.SCRIPT_END_OPEN:
          case TK.SCRIPT_ESCAPED_END_OPEN: {
            if (isAsciiAlpha(c)) {
              this.endTag("");
              this.state = state + 1;
            } else {
              this.text += "</";
              this.state = state === TK.RCDATA_END_OPEN ? TK.RCDATA : state === TK.RAWTEXT_END_OPEN ? TK.RAWTEXT : state === TK.SCRIPT_END_OPEN ? TK.SCRIPT : TK.SCRIPT_ESCAPED;
            }
            break;
          }
          case TK.RCDATA_END_NAME:
          case TK.RAWTEXT_END_NAME:
          case TK.SCRIPT_END_NAME:
          case TK.SCRIPT_ESCAPED_END_NAME: {
            if (isSpace(c) && this.appropriateEndTag()) {
              this.state = TK.BEFORE_ATTR_NAME;
              pos++;
            } else if (c === 0x2f && this.appropriateEndTag()) {
              this.state = TK.SELF_CLOSING;
              pos++;
            } else if (c === 0x3e && this.appropriateEndTag()) {
              pos++;
              this.emitTag();
            } else if (isAsciiAlpha(c)) {
              this.tag.name += lowerChar(c);
              this.buffer += input[pos];
              pos++;
            } else {
              this.tag = null;
              this.text += "</" + this.buffer;
              this.state = state === TK.RCDATA_END_NAME ? TK.RCDATA : state === TK.RAWTEXT_END_NAME ? TK.RAWTEXT : state === TK.SCRIPT_END_NAME ? TK.SCRIPT : TK.SCRIPT_ESCAPED;
            }
            break;
          }
          case TK.SCRIPT_LT: {
            if (c === 0x2f) {
              this.buffer = "";
              this.state = TK.SCRIPT_END_OPEN;
              pos++;
            } else if (c === 0x21) {
              this.text += "<!";
              this.state = TK.SCRIPT_ESCAPE_START;
              pos++;
            } else {
              this.text += "<";
              this.state = TK.SCRIPT;
            }
            break;
          }
          case TK.SCRIPT_ESCAPE_START:
          case TK.SCRIPT_ESCAPE_START_DASH: {
            if (c === 0x2d) {
              this.text += "-";
              this.state = state === TK.SCRIPT_ESCAPE_START ? TK.SCRIPT_ESCAPE_START_DASH : TK.SCRIPT_ESCAPED_DASH_DASH;
              pos++;
            } else {
              this.state = TK.SCRIPT;
            }
            break;
          }
          case TK.SCRIPT_ESCAPED: {
            if (c === -1) {
              this.flushText();
              this.sink.eof();
              return;
            }
            if (c === 0x2d) {
              this.text += "-";
              this.state = TK.SCRIPT_ESCAPED_DASH;
              pos++;
            } else if (c === 0x3c) {
              this.state = TK.SCRIPT_ESCAPED_LT;
              pos++;
            } else if (c === 0) {
              this.text += REPLACEMENT;
              pos++;
            } else {
              const end = runEnd(RUN_SCRIPT_ESCAPED, input, pos);
              this.text += input.slice(pos, end);
              pos = end;
            }
            break;
          }
          case TK.SCRIPT_ESCAPED_DASH:
          case TK.SCRIPT_ESCAPED_DASH_DASH: {
            if (c === -1) {
              this.flushText();
              this.sink.eof();
              return;
            }
            pos++;
            if (c === 0x2d) {
              this.text += "-";
              this.state = TK.SCRIPT_ESCAPED_DASH_DASH;
            } else if (c === 0x3c) {
              this.state = TK.SCRIPT_ESCAPED_LT;
            } else if (c === 0x3e && state === TK.SCRIPT_ESCAPED_DASH_DASH) {
              this.text += ">";
              this.state = TK.SCRIPT;
            } else {
              this.text += c === 0 ? REPLACEMENT : input[pos - 1];
              this.state = TK.SCRIPT_ESCAPED;
            }
            break;
          }
          case TK.SCRIPT_ESCAPED_LT: {
            if (c === 0x2f) {
              this.buffer = "";
              this.state = TK.SCRIPT_ESCAPED_END_OPEN;
              pos++;
            } else if (isAsciiAlpha(c)) {
              this.buffer = "";
              this.text += "<";
              this.state = TK.SCRIPT_DOUBLE_ESCAPE_START;
            } else {
              this.text += "<";
              this.state = TK.SCRIPT_ESCAPED;
            }
            break;
          }
          case TK.SCRIPT_DOUBLE_ESCAPE_START:
          case TK.SCRIPT_DOUBLE_ESCAPE_END: {
            const start = state === TK.SCRIPT_DOUBLE_ESCAPE_START;
            if (isSpace(c) || c === 0x2f || c === 0x3e) {
              const script = this.buffer === "script";
              this.state = start === script ? TK.SCRIPT_DOUBLE_ESCAPED : TK.SCRIPT_ESCAPED;
              this.text += input[pos];
              pos++;
            } else if (isAsciiAlpha(c)) {
              this.buffer += lowerChar(c);
              this.text += input[pos];
              pos++;
            } else {
              this.state = start ? TK.SCRIPT_ESCAPED : TK.SCRIPT_DOUBLE_ESCAPED;
            }
            break;
          }
          case TK.SCRIPT_DOUBLE_ESCAPED:
          case TK.SCRIPT_DOUBLE_ESCAPED_DASH:
          case TK.SCRIPT_DOUBLE_ESCAPED_DASH_DASH: {
            if (c === -1) {
              this.flushText();
              this.sink.eof();
              return;
            }
            if (c === 0x2d) {
              this.text += "-";
              this.state = state === TK.SCRIPT_DOUBLE_ESCAPED ? TK.SCRIPT_DOUBLE_ESCAPED_DASH : TK.SCRIPT_DOUBLE_ESCAPED_DASH_DASH;
              pos++;
            } else if (c === 0x3c) {
              this.text += "<";
              this.state = TK.SCRIPT_DOUBLE_ESCAPED_LT;
              pos++;
            } else if (c === 0x3e && state === TK.SCRIPT_DOUBLE_ESCAPED_DASH_DASH) {
              this.text += ">";
              this.state = TK.SCRIPT;
              pos++;
            } else if (state === TK.SCRIPT_DOUBLE_ESCAPED && c !== 0) {
              const end = runEnd(RUN_SCRIPT_ESCAPED, input, pos);
              this.text += input.slice(pos, end);
              pos = end;
            } else {
              this.text += c === 0 ? REPLACEMENT : input[pos];
              this.state = TK.SCRIPT_DOUBLE_ESCAPED;
              pos++;
            }
            break;
          }
          case TK.SCRIPT_DOUBLE_ESCAPED_LT: {
            if (c === 0x2f) {
              this.buffer = "";
              this.text += "/";
              this.state = TK.SCRIPT_DOUBLE_ESCAPE_END;
              pos++;
            } else {
              this.state = TK.SCRIPT_DOUBLE_ESCAPED;
            }
            break;
          }
          case TK.BEFORE_ATTR_NAME: {
            if (isSpace(c)) {
              pos++;
            } else if (c === 0x2f || c === 0x3e || c === -1) {
              this.state = TK.AFTER_ATTR_NAME;
            } else if (c === 0x3d) {
              this.newAttr("=");
              this.state = TK.ATTR_NAME;
              pos++;
            } else {
              this.newAttr("");
              this.state = TK.ATTR_NAME;
            }
            break;
          }
          case TK.ATTR_NAME: {
            if (isSpace(c) || c === 0x2f || c === 0x3e || c === -1) {
              this.state = TK.AFTER_ATTR_NAME;
            } else if (c === 0x3d) {
              this.state = TK.BEFORE_ATTR_VALUE;
              pos++;
            } else if (c === 0) {
              this.attrName += REPLACEMENT;
              pos++;
            } else if (c >= 0x41 && c <= 0x5a) {
              this.attrName += lowerChar(c);
              pos++;
            } else {
              const end = runEnd(RUN_ATTR_NAME, input, pos);
              this.attrName += input.slice(pos, end);
              pos = end;
            }
            break;
          }
          case TK.AFTER_ATTR_NAME: {
            if (isSpace(c)) {
              pos++;
            } else if (c === 0x2f) {
              this.state = TK.SELF_CLOSING;
              pos++;
            } else if (c === 0x3d) {
              this.state = TK.BEFORE_ATTR_VALUE;
              pos++;
            } else if (c === 0x3e) {
              pos++;
              this.emitTag();
            } else if (c === -1) {
              this.tag = null;
              this.state = TK.DATA;
            } else {
              this.newAttr("");
              this.state = TK.ATTR_NAME;
            }
            break;
          }
          case TK.BEFORE_ATTR_VALUE: {
            if (isSpace(c)) {
              pos++;
            } else if (c === 0x22) {
              this.state = TK.ATTR_VALUE_DQ;
              pos++;
            } else if (c === 0x27) {
              this.state = TK.ATTR_VALUE_SQ;
              pos++;
            } else if (c === 0x3e) {
              pos++;
              this.emitTag();
            } else {
              this.state = TK.ATTR_VALUE_UNQ;
            }
            break;
          }
          case TK.ATTR_VALUE_DQ:
          case TK.ATTR_VALUE_SQ: {
            const quote = state === TK.ATTR_VALUE_DQ ? 0x22 : 0x27;
            if (c === quote) {
              this.state = TK.AFTER_ATTR_VALUE;
              pos++;
            } else if (c === 0x26) {
              this.returnState = state;
              pos = this.characterReference(pos + 1);
            } else if (c === 0) {
              this.attrValue += REPLACEMENT;
              pos++;
            } else if (c === -1) {
              this.tag = null;
              this.state = TK.DATA;
            } else {
              const end = runEnd(state === TK.ATTR_VALUE_DQ ? RUN_VALUE_DQ : RUN_VALUE_SQ, input, pos);
              this.attrValue += input.slice(pos, end);
              pos = end;
            }
            break;
          }
          case TK.ATTR_VALUE_UNQ: {
            if (isSpace(c)) {
              this.state = TK.BEFORE_ATTR_NAME;
              pos++;
            } else if (c === 0x26) {
              this.returnState = TK.ATTR_VALUE_UNQ;
              pos = this.characterReference(pos + 1);
            } else if (c === 0x3e) {
              pos++;
              this.emitTag();
            } else if (c === 0) {
              this.attrValue += REPLACEMENT;
              pos++;
            } else if (c === -1) {
              this.tag = null;
              this.state = TK.DATA;
            } else {
              const end = Math.max(pos + 1, runEnd(RUN_VALUE_UNQ, input, pos));
              this.attrValue += input.slice(pos, end);
              pos = end;
            }
            break;
          }
          case TK.AFTER_ATTR_VALUE: {
            if (isSpace(c)) {
              this.state = TK.BEFORE_ATTR_NAME;
              pos++;
            } else if (c === 0x2f) {
              this.state = TK.SELF_CLOSING;
              pos++;
            } else if (c === 0x3e) {
              pos++;
              this.emitTag();
            } else if (c === -1) {
              this.tag = null;
              this.state = TK.DATA;
            } else {
              this.state = TK.BEFORE_ATTR_NAME;
            }
            break;
          }
          case TK.SELF_CLOSING: {
            if (c === 0x3e) {
              this.tag.selfClosing = true;
              pos++;
              this.emitTag();
            } else if (c === -1) {
              this.tag = null;
              this.state = TK.DATA;
            } else {
              this.state = TK.BEFORE_ATTR_NAME;
            }
            break;
          }
          case TK.BOGUS_COMMENT: {
            const end = input.indexOf(">", pos);
            const stop = end < 0 ? n : end;
            this.comment += input.slice(pos, stop).replace(/\0/g, REPLACEMENT);
            this.emitComment();
            this.state = TK.DATA;
            pos = end < 0 ? n : end + 1;
            break;
          }
          case TK.MARKUP_DECLARATION: {
            if (input.startsWith("--", pos)) {
              this.comment = "";
              this.state = TK.COMMENT_START;
              pos += 2;
            } else if (input.slice(pos, pos + 7).toLowerCase() === "doctype") {
              this.state = TK.DOCTYPE;
              pos += 7;
            } else if (input.startsWith("[CDATA[", pos)) {
              pos += 7;
              if (this.sink.readsCdata()) {
                this.state = TK.CDATA;
              } else {
                this.comment = "[CDATA[";
                this.state = TK.BOGUS_COMMENT;
              }
            } else {
              this.comment = "";
              this.state = TK.BOGUS_COMMENT;
            }
            break;
          }
          case TK.COMMENT_START: {
            if (c === 0x2d) {
              this.state = TK.COMMENT_START_DASH;
              pos++;
            } else if (c === 0x3e) {
              pos++;
              this.emitComment();
              this.state = TK.DATA;
            } else {
              this.state = TK.COMMENT;
            }
            break;
          }
          case TK.COMMENT_START_DASH: {
            if (c === 0x2d) {
              this.state = TK.COMMENT_END;
              pos++;
            } else if (c === 0x3e) {
              pos++;
              this.emitComment();
              this.state = TK.DATA;
            } else if (c === -1) {
              this.emitComment();
              this.state = TK.DATA;
            } else {
              this.comment += "-";
              this.state = TK.COMMENT;
            }
            break;
          }
          case TK.COMMENT: {
            if (c === 0x3c) {
              this.comment += "<";
              this.state = TK.COMMENT_LT;
              pos++;
            } else if (c === 0x2d) {
              this.state = TK.COMMENT_END_DASH;
              pos++;
            } else if (c === 0) {
              this.comment += REPLACEMENT;
              pos++;
            } else if (c === -1) {
              this.emitComment();
              this.state = TK.DATA;
            } else {
              const end = runEnd(RUN_COMMENT, input, pos);
              this.comment += input.slice(pos, end);
              pos = end;
            }
            break;
          }
          case TK.COMMENT_LT: {
            if (c === 0x21) {
              this.comment += "!";
              this.state = TK.COMMENT_LT_BANG;
              pos++;
            } else if (c === 0x3c) {
              this.comment += "<";
              pos++;
            } else {
              this.state = TK.COMMENT;
            }
            break;
          }
          case TK.COMMENT_LT_BANG: {
            if (c === 0x2d) {
              this.state = TK.COMMENT_LT_BANG_DASH;
              pos++;
            } else {
              this.state = TK.COMMENT;
            }
            break;
          }
          case TK.COMMENT_LT_BANG_DASH: {
            if (c === 0x2d) {
              this.state = TK.COMMENT_LT_BANG_DASH_DASH;
              pos++;
            } else {
              this.state = TK.COMMENT_END_DASH;
            }
            break;
          }
          case TK.COMMENT_LT_BANG_DASH_DASH: {
            this.state = TK.COMMENT_END;
            break;
          }
          case TK.COMMENT_END_DASH: {
            if (c === 0x2d) {
              this.state = TK.COMMENT_END;
              pos++;
            } else if (c === -1) {
              this.emitComment();
              this.state = TK.DATA;
            } else {
              this.comment += "-";
              this.state = TK.COMMENT;
            }
            break;
          }
          case TK.COMMENT_END: {
            if (c === 0x3e) {
              pos++;
              this.emitComment();
              this.state = TK.DATA;
            } else if (c === 0x21) {
              this.state = TK.COMMENT_END_BANG;
              pos++;
            } else if (c === 0x2d) {
              this.comment += "-";
              pos++;
            } else if (c === -1) {
              this.emitComment();
              this.state = TK.DATA;
            } else {
              this.comment += "--";
              this.state = TK.COMMENT;
            }
            break;
          }
          case TK.COMMENT_END_BANG: {
            if (c === 0x2d) {
              this.comment += "--!";
              this.state = TK.COMMENT_END_DASH;
              pos++;
            } else if (c === 0x3e) {
              pos++;
              this.emitComment();
              this.state = TK.DATA;
            } else if (c === -1) {
              this.emitComment();
              this.state = TK.DATA;
            } else {
              this.comment += "--!";
              this.state = TK.COMMENT;
            }
            break;
          }
          case TK.DOCTYPE: {
            if (isSpace(c)) {
              this.state = TK.BEFORE_DOCTYPE_NAME;
              pos++;
            } else if (c === -1) {
              this.newDoctype(null);
              this.emitDoctype(true);
              this.state = TK.DATA;
            } else {
              this.state = TK.BEFORE_DOCTYPE_NAME;
            }
            break;
          }
          case TK.BEFORE_DOCTYPE_NAME: {
            if (isSpace(c)) {
              pos++;
            } else if (c === 0x3e) {
              this.newDoctype(null);
              pos++;
              this.emitDoctype(true);
              this.state = TK.DATA;
            } else if (c === -1) {
              this.newDoctype(null);
              this.emitDoctype(true);
              this.state = TK.DATA;
            } else {
              this.newDoctype(c === 0 ? REPLACEMENT : lowerChar(c));
              this.state = TK.DOCTYPE_NAME;
              pos++;
            }
            break;
          }
          case TK.DOCTYPE_NAME: {
            if (isSpace(c)) {
              this.state = TK.AFTER_DOCTYPE_NAME;
              pos++;
            } else if (c === 0x3e) {
              pos++;
              this.emitDoctype(false);
              this.state = TK.DATA;
            } else if (c === -1) {
              this.emitDoctype(true);
              this.state = TK.DATA;
            } else {
              this.doctype.name += c === 0 ? REPLACEMENT : c >= 0x41 && c <= 0x5a ? lowerChar(c) : input[pos];
              pos++;
            }
            break;
          }
          case TK.AFTER_DOCTYPE_NAME: {
            if (isSpace(c)) {
              pos++;
            } else if (c === 0x3e) {
              pos++;
              this.emitDoctype(false);
              this.state = TK.DATA;
            } else if (c === -1) {
              this.emitDoctype(true);
              this.state = TK.DATA;
            } else {
              const word = input.slice(pos, pos + 6).toLowerCase();
              if (word === "public") {
                this.state = TK.AFTER_PUBLIC_KEYWORD;
                pos += 6;
              } else if (word === "system") {
                this.state = TK.AFTER_SYSTEM_KEYWORD;
                pos += 6;
              } else {
                this.doctype.forceQuirks = true;
                this.state = TK.BOGUS_DOCTYPE;
              }
            }
            break;
          }
          case TK.AFTER_PUBLIC_KEYWORD:
          case TK.BEFORE_PUBLIC_ID:
          case TK.AFTER_SYSTEM_KEYWORD:
          case TK.BEFORE_SYSTEM_ID: {
            const publicId = state === TK.AFTER_PUBLIC_KEYWORD || state === TK.BEFORE_PUBLIC_ID;
            if (isSpace(c)) {
              if (state === TK.AFTER_PUBLIC_KEYWORD) this.state = TK.BEFORE_PUBLIC_ID;
              else if (state === TK.AFTER_SYSTEM_KEYWORD) this.state = TK.BEFORE_SYSTEM_ID;
              pos++;
            } else if (c === 0x22 || c === 0x27) {
              if (publicId) this.doctype.publicId = "";
              else this.doctype.systemId = "";
              this.state = publicId ? (c === 0x22 ? TK.PUBLIC_ID_DQ : TK.PUBLIC_ID_SQ) : c === 0x22 ? TK.SYSTEM_ID_DQ : TK.SYSTEM_ID_SQ;
              pos++;
            } else if (c === 0x3e) {
              pos++;
              this.emitDoctype(true);
              this.state = TK.DATA;
            } else if (c === -1) {
              this.emitDoctype(true);
              this.state = TK.DATA;
            } else {
              this.doctype.forceQuirks = true;
              this.state = TK.BOGUS_DOCTYPE;
            }
            break;
          }
          case TK.PUBLIC_ID_DQ:
          case TK.PUBLIC_ID_SQ:
          case TK.SYSTEM_ID_DQ:
          case TK.SYSTEM_ID_SQ: {
            const publicId = state === TK.PUBLIC_ID_DQ || state === TK.PUBLIC_ID_SQ;
            const quote = state === TK.PUBLIC_ID_DQ || state === TK.SYSTEM_ID_DQ ? 0x22 : 0x27;
            if (c === quote) {
              this.state = publicId ? TK.AFTER_PUBLIC_ID : TK.AFTER_SYSTEM_ID;
              pos++;
            } else if (c === 0x3e) {
              pos++;
              this.emitDoctype(true);
              this.state = TK.DATA;
            } else if (c === -1) {
              this.emitDoctype(true);
              this.state = TK.DATA;
            } else {
              const ch = c === 0 ? REPLACEMENT : input[pos];
              if (publicId) this.doctype.publicId += ch;
              else this.doctype.systemId += ch;
              pos++;
            }
            break;
          }
          case TK.AFTER_PUBLIC_ID:
          case TK.BETWEEN_IDS: {
            if (isSpace(c)) {
              this.state = TK.BETWEEN_IDS;
              pos++;
            } else if (c === 0x3e) {
              pos++;
              this.emitDoctype(false);
              this.state = TK.DATA;
            } else if (c === 0x22 || c === 0x27) {
              this.doctype.systemId = "";
              this.state = c === 0x22 ? TK.SYSTEM_ID_DQ : TK.SYSTEM_ID_SQ;
              pos++;
            } else if (c === -1) {
              this.emitDoctype(true);
              this.state = TK.DATA;
            } else {
              this.doctype.forceQuirks = true;
              this.state = TK.BOGUS_DOCTYPE;
            }
            break;
          }
          case TK.AFTER_SYSTEM_ID: {
            if (isSpace(c)) {
              pos++;
            } else if (c === 0x3e) {
              pos++;
              this.emitDoctype(false);
              this.state = TK.DATA;
            } else if (c === -1) {
              this.emitDoctype(true);
              this.state = TK.DATA;
            } else {
              this.state = TK.BOGUS_DOCTYPE;
            }
            break;
          }
          case TK.BOGUS_DOCTYPE: {
            const end = input.indexOf(">", pos);
            this.emitDoctype(false);
            this.state = TK.DATA;
            pos = end < 0 ? n : end + 1;
            break;
          }
          case TK.CDATA: {
            if (c === -1) {
              this.state = TK.DATA;
            } else if (c === 0x5d) {
              this.state = TK.CDATA_BRACKET;
              pos++;
            } else {
              const end = runEnd(RUN_CDATA, input, pos);
              this.text += input.slice(pos, end);
              pos = end;
            }
            break;
          }
          case TK.CDATA_BRACKET: {
            if (c === 0x5d) {
              this.state = TK.CDATA_END;
              pos++;
            } else {
              this.text += "]";
              this.state = TK.CDATA;
            }
            break;
          }
          case TK.CDATA_END: {
            if (c === 0x5d) {
              this.text += "]";
              pos++;
            } else if (c === 0x3e) {
              this.state = TK.DATA;
              pos++;
            } else {
              this.text += "]]";
              this.state = TK.CDATA;
            }
            break;
          }
        }
      }
    }
  }

  return { REPLACEMENT, htmlAttr, TK, isSpace, HtmlTokenizer };
})();
