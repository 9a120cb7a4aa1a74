// What a text costs the engine.
//
// WebKit lays out long texts of most scripts quickly, but some text costs it
// time that grows faster than its length, or far more for each character
// than Latin letters do (measured in the window: seconds for a few thousand
// characters of each):
// - a grapheme cluster of many characters (a letter with thousands of marks,
//   emoji joined into one by zero-width joiners, a run of prefixed signs);
// - a run without a place to break a line that is longer than a line and
//   holds more than Latin (a shaped script, marks, format characters, spaces
//   that keep their neighbours together) or changes its direction: the
//   engine measures it again for every place it tries;
// - a text node of many runs;
// - each change of direction (it makes a run of its own) and each direction
//   control; marks and joined characters where no letter carries them or it
//   carries more than STACK_FREE (ordinary text stacks one or two), format
//   characters and emoji; characters past Latin, the more where a run
//   switches between them and Latin (each switch makes a run to measure);
//   tabs where they are kept.
// A text reaches the page with a zero-width space (U+200B), which shows
// nothing and lets a line break there, after every CLUSTER_MAX characters of
// a cluster, and in a run of that kind wherever it grows past RUN_MAX; text
// written in any language comes nowhere near either. What it costs beyond
// its Latin letters counts against the description's budget: TURN_UNITS for
// each change of direction, a unit for every HEAVY_PER_UNIT of the marks,
// format characters and emoji above, for every RARE_PER_UNIT characters past
// Latin and for every SWITCH_PER_UNIT switches in a run, and TAB_UNITS for
// each tab that is kept.
const CLUSTER_MAX = 30;
const RUN_MAX = 48; // characters, shorter than a line
const TURN_LENGTH = 8; // what a change of direction adds to a run's length
const TURN_UNITS = 4;
const HEAVY_PER_UNIT = 1;
const STACK_FREE = 2;
const RARE_PER_UNIT = 8;
const SWITCH_PER_UNIT = 4;
const TAB_UNITS = 1;
const ZWSP = "\u200b";
// Text in which none of this can happen: Latin and the signs before U+0300,
// but control characters and the soft hyphen (a place to hyphenate).
const PLAIN_CHAR = /[\t\n\f\r\u0020-\u007e\u00a0-\u00ac\u00ae-\u02ff]/;
const PLAIN_TEXT = new RegExp(`^${PLAIN_CHAR.source}*$`);

// What a character is to the engine's layout, as bits.
const KIND_BREAK = 1; // a line may break at it
const KIND_RARE = 2; // past Latin: a run that holds one is kept shorter than a line
const KIND_HEAVY = 4; // a mark, a format character, an emoji or a part of one
const KIND_LTR = 8; // a letter written left to right
const KIND_RTL = 16; // a letter written right to left
const KIND_DIGIT = 32;
const KIND_CONTROL = 64; // a direction control
const KIND_JOINS = 128; // it belongs to the cluster of the character before it
const KIND_BINDS = 256; // the character after it belongs to its cluster
const KIND_KNOWN = 512;
const KIND_WORDS = 1024; // a letter of a script whose lines break between words the engine finds itself
const KIND_PAIRS = 2048; // a regional indicator: two make one flag
const KIND_CARRIES = 4096; // a letter or a digit, which carries the marks after it
// The blocks of the scripts written right to left (a letter there is one).
const RTL_BLOCK = /[\u0590-\u08ff\ufb1d-\ufdff\ufe70-\ufefe\u{10800}-\u{10fff}\u{1e800}-\u{1efff}]/u;
// What belongs to the cluster before it: extending marks and spacing marks,
// the joiner, emoji modifiers, Hangul vowel and trailing jamo.
const JOINS_CHAR = /[\p{Grapheme_Extend}\p{Mc}\u200d\p{Emoji_Modifier}\u1160-\u11ff\ud7b0-\ud7ff]/u;
// What binds the character after it into its own cluster: prefixed signs,
// the joiner (emoji after it), the viramas that join consonants, leading
// Hangul jamo.
const BINDING_CHAR =
  /[\u0600-\u0605\u06dd\u070f\u0890\u0891\u08e2\u0d4e\u{110bd}\u{110cd}\u{111c2}\u{111c3}\u{1193f}\u{11941}\u{11a3a}\u{11a84}-\u{11a89}\u{11d46}\u{11f02}\u200d\u094d\u09cd\u0acd\u0b4d\u0c4d\u0d4d\u1100-\u115f\ua960-\ua97c]/u;
// What may make one cluster with its neighbours besides: emoji, regional
// indicators, Hangul syllables, and the letters of the scripts whose
// consonants join across a virama.
const CLUSTERING_CHAR = /[\p{Extended_Pictographic}\p{Regional_Indicator}\uac00-\ud7a3\p{sc=Devanagari}\p{sc=Bengali}\p{sc=Gujarati}\p{sc=Oriya}\p{sc=Telugu}\p{sc=Malayalam}]/u;
const LETTER = /\p{L}/u;
const KIND_TESTS = [
  [KIND_BREAK, (c) => LINE_BREAK_CHAR.test(c)],
  [KIND_RARE, (c) => !PLAIN_CHAR.test(c)],
  [KIND_HEAVY, (c) => /[\p{M}\p{Cf}\p{Extended_Pictographic}\p{Emoji_Modifier}\p{Regional_Indicator}\0-\x08\x0b\x0e-\x1f\x7f-\x9f]/u.test(c)],
  [KIND_RTL, (c) => LETTER.test(c) && RTL_BLOCK.test(c)],
  [KIND_LTR, (c) => LETTER.test(c) && !RTL_BLOCK.test(c)],
  [KIND_DIGIT, (c) => /\p{Nd}/u.test(c)],
  [KIND_CONTROL, (c) => /\p{Bidi_Control}/u.test(c)],
  [KIND_JOINS, (c) => JOINS_CHAR.test(c)],
  [KIND_BINDS, (c) => BINDING_CHAR.test(c)],
  [KIND_WORDS, (c) => /[\p{sc=Thai}\p{sc=Lao}\p{sc=Khmer}\p{sc=Myanmar}]/u.test(c)],
  [KIND_PAIRS, (c) => /\p{Regional_Indicator}/u.test(c)],
  [KIND_CARRIES, (c) => /[\p{L}\p{N}]/u.test(c)],
];
// The inside of a character class.
const classOf = (re) => re.source.slice(1, -1);
// Runs of characters that may make one cluster, long enough to need a look.
const JOINING_RUN = new RegExp(`[${[JOINS_CHAR, BINDING_CHAR, CLUSTERING_CHAR].map(classOf).join("")}]{${CLUSTER_MAX - 1},}`, "gu");
const kindsBmp = new Uint16Array(0x10000);
const kindsAstral = new Map();

function charKind(cp) {
  let kind = cp < 0x10000 ? kindsBmp[cp] : kindsAstral.get(cp);
  if (kind) return kind;
  const c = String.fromCodePoint(cp);
  kind = KIND_KNOWN;
  for (const [bit, holds] of KIND_TESTS) if (holds(c)) kind |= bit;
  if (cp < 0x10000) kindsBmp[cp] = kind;
  else kindsAstral.set(cp, kind);
  return kind;
}

// `text` with a zero-width space after every CLUSTER_MAX characters of a
// cluster that is longer: only runs of characters that may join are looked at.
function boundClusters(text) {
  JOINING_RUN.lastIndex = 0;
  let m = JOINING_RUN.exec(text);
  if (!m) return text;
  const graphemes = new Intl.Segmenter(undefined, { granularity: "grapheme" });
  const out = [];
  let kept = 0; // text[kept, ...) is still to be copied
  for (; m; m = JOINING_RUN.exec(text)) {
    // The run with the character before it, which may begin its first
    // cluster, and the one after it, which a prefixed sign binds.
    const from = Math.max(kept, m.index - (m.index >= 2 && /[\udc00-\udfff]/.test(text[m.index - 1]) ? 2 : 1));
    const to = Math.min(text.length, JOINING_RUN.lastIndex + 2);
    for (const { segment, index } of graphemes.segment(text.slice(from, to))) {
      const points = [...segment];
      if (points.length <= CLUSTER_MAX) continue;
      out.push(text.slice(kept, from + index));
      for (let i = 0; i < points.length; i += CLUSTER_MAX) out.push((i ? ZWSP : "") + points.slice(i, i + CLUSTER_MAX).join(""));
      kept = from + index + segment.length;
    }
    JOINING_RUN.lastIndex = Math.max(JOINING_RUN.lastIndex, kept);
  }
  out.push(text.slice(kept));
  return out.join("");
}

function tabsIn(text) {
  let n = 0;
  for (let at = text.indexOf("\t"); at >= 0; at = text.indexOf("\t", at + 1)) n++;
  return n;
}

// `text` as it is given to the engine (`pre` where its tabs are kept), in
// pieces and with the units of the budget each costs: the first costs at most
// `room` units, each further one at most `more`; with no `more`, what is left
// after the first is `cut`, for another place.
function shapedText(text, pre, room = Infinity, more = 0) {
  if (PLAIN_TEXT.test(text)) {
    const units = pre ? tabsIn(text) * TAB_UNITS : 0;
    if (units <= room) return { pieces: [{ text, units }], cut: "" };
  }
  const s = boundClusters(text);
  const pieces = [];
  let parts = []; // of the piece being made
  let kept = 0; // s[kept, i) is still to be copied into it
  let heavy = 0;
  let turns = 0;
  let tabs = 0;
  let run = 0; // the length of the run since the last place to break a line
  let rare = false; // whether it holds a character past Latin or changes its direction
  let pairs = 0; // regional indicators in a row
  let strong = KIND_LTR; // the direction of the last letter; a description is written left to right
  let level = KIND_LTR; // the direction its last run is laid out in
  let before = 0; // the kind of the character before
  let stacked = 0; // the characters joined to the last one that was not
  let carrier = false; // whether that one is a letter or a digit
  let rares = 0;
  let switches = 0;
  let rareBefore = false; // whether the character before in the run is past Latin
  const units = () =>
    turns * TURN_UNITS +
    Math.ceil(heavy / HEAVY_PER_UNIT) +
    Math.ceil(rares / RARE_PER_UNIT) +
    Math.ceil(switches / SWITCH_PER_UNIT) +
    (pre ? tabs * TAB_UNITS : 0);
  let i = 0;
  while (i < s.length) {
    const cp = s.codePointAt(i);
    const kind = charKind(cp);
    let turn = 0;
    let dir = 0;
    if (kind & KIND_CONTROL) turn = 1;
    else {
      // Digits after a letter written right to left are laid out in a run of their own.
      dir = kind & KIND_RTL ? KIND_RTL : kind & KIND_LTR ? KIND_LTR : kind & KIND_DIGIT ? (strong === KIND_RTL ? KIND_DIGIT : KIND_LTR) : 0;
      if (dir && dir !== level) turn = 1;
    }
    const joined = kind & KIND_JOINS ? stacked + 1 : 0;
    const carried = joined > 0 && joined <= STACK_FREE && carrier;
    const heavier = kind & (KIND_HEAVY | KIND_JOINS) && !carried ? 1 : 0;
    // A place to break of ours, or the end of a piece, may stand before this
    // character where a cluster begins: never inside one, nor inside a flag.
    const starts = !(kind & KIND_JOINS) && !(before & KIND_BINDS) && !(kind & KIND_PAIRS && pairs % 2);
    pairs = kind & KIND_PAIRS ? pairs + 1 : 0;
    const isRare = kind & KIND_RARE ? 1 : 0;
    const switched = run > 0 && !(kind & (KIND_BREAK | KIND_WORDS)) && Boolean(isRare) !== rareBefore ? 1 : 0;
    turns += turn;
    heavy += heavier;
    rares += isRare;
    switches += switched;
    if (cp === 9) tabs++;
    if (units() > room && starts) {
      // Not this character: the piece ends before it.
      turns -= turn;
      heavy -= heavier;
      rares -= isRare;
      switches -= switched;
      if (cp === 9) tabs--;
      parts.push(s.slice(kept, i));
      pieces.push({ text: parts.join(""), units: units() });
      parts = [];
      kept = i;
      if (!more) break;
      room = more;
      heavy = turns = tabs = rares = switches = 0;
      pairs = 0;
      before = 0;
      continue;
    }
    stacked = joined;
    if (!joined) carrier = Boolean(kind & KIND_CARRIES);
    if (dir) level = dir;
    if (kind & (KIND_RTL | KIND_LTR)) strong = dir;
    rareBefore = Boolean(isRare);
    if (kind & (KIND_BREAK | KIND_WORDS)) {
      run = 0;
      rare = false;
    } else {
      const length = 1 + turn * TURN_LENGTH;
      run += length;
      rare ||= Boolean(kind & KIND_RARE || turn);
      if (rare && run > RUN_MAX && starts) {
        parts.push(s.slice(kept, i), ZWSP);
        kept = i;
        heavy++;
        run = length;
        rare = Boolean(kind & KIND_RARE || turn);
      }
    }
    before = kind;
    i += cp > 0xffff ? 2 : 1;
  }
  if (i >= s.length) {
    parts.push(s.slice(kept));
    pieces.push({ text: parts.join(""), units: units() });
  }
  return { pieces, cut: s.slice(i) };
}

// The page's text nodes of a shaped text. The engine's time for a text node
// of many runs grows faster than its length, so a long one that is not
// plain is given as several, cut after a space, a line's end or a zero-width
// space, where nothing of the text's look depends on its neighbours.
const NODE_CHARS = 1000;

function textNodes(text) {
  if (text.length <= NODE_CHARS || PLAIN_TEXT.test(text)) return [document.createTextNode(text)];
  const nodes = [];
  let from = 0;
  while (text.length - from > NODE_CHARS) {
    const near = text.slice(from + NODE_CHARS / 2, from + NODE_CHARS);
    let cut = Math.max(near.lastIndexOf(" "), near.lastIndexOf("\n"), near.lastIndexOf(ZWSP));
    if (cut >= 0) cut += from + NODE_CHARS / 2;
    else {
      NODE_CUT.lastIndex = from + NODE_CHARS;
      cut = NODE_CUT.exec(text)?.index ?? -1;
      if (cut < 0) break;
    }
    nodes.push(document.createTextNode(text.slice(from, cut + 1)));
    from = cut + 1;
  }
  nodes.push(document.createTextNode(text.slice(from)));
  return nodes;
}
const NODE_CUT = /[ \n\u200b]/g;
