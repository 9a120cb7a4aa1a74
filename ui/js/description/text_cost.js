// What a text costs the engine.
//
// WebKit lays out long texts of most scripts quickly, but some text costs it
// time that grows faster than its length, or far more for each character
// than Latin letters do (measured in the window: seconds for a few thousand
// characters of each):
// - a grapheme cluster of many characters (a letter with thousands of marks,
//   emoji joined into one by zero-width joiners, a run of prefixed signs);
// - a run without a place to break a line that is wider than a line and
//   holds characters the engine shapes (see COMPLEX) or changes its
//   direction: the engine shapes it again for every place it tries, some
//   tens of microseconds for each character, the more where the run
//   switches between scripts or directions. A run goes on across inline
//   elements (emphasis, code, links) and ends only where a line may break:
//   white space, a zero-width space, Chinese and Japanese characters, Hangul
//   syllables, and the places between the words of Thai, Lao, Khmer and
//   Myanmar text that the engine finds with its dictionary (the same one
//   Intl.Segmenter uses); letters of one of these scripts beside Latin
//   letters, digits or another script join them in one run;
// - a text node of many runs;
// - each change of direction (it makes a run of its own) and each direction
//   control; marks and joined characters where no letter carries them or it
//   carries more than STACK_FREE (ordinary text stacks one or two), format
//   characters and emoji; characters past Latin, the more where a run
//   switches between scripts (each switch makes a run to measure); tabs where
//   they are kept.
// A text reaches the page as it is written; only a cluster longer than
// CLUSTER_MAX characters, which no language writes, is given places to break
// (<wbr> elements: they show nothing and are no part of what a reader
// copies). What a text costs beyond its Latin letters counts against the
// description's budget: TURN_UNITS for each change of direction, a unit for
// every HEAVY_PER_UNIT of the marks, format characters and emoji above and
// of the places to break given, for every RARE_PER_UNIT characters past Latin
// and for every SWITCH_PER_UNIT switches of script in a run, TAB_UNITS for
// each tab that is kept, and LONG_UNITS for each character of a run longer
// than RUN_MAX that holds a character the engine shapes or changes its
// direction. A run's length counts its characters, TURN_LENGTH more for each
// change of direction and SWITCH_LENGTH more for each switch of script, as
// they add to what the engine does for it. Ordinary text has few such runs
// (a long address, a word of a long compound), and whatever a text holds,
// the part of it shown at once costs the engine at most about what the
// budget allows; the rest is laid out in parts when it comes into sight.
const CLUSTER_MAX = 30;
const RUN_MAX = 48; // characters, shorter than a line
const TURN_LENGTH = 4; // what a change of direction adds to a run's weight
const SWITCH_LENGTH = 5; // what a switch of script adds to it
const LONG_UNITS = 1;
const TURN_UNITS = 4;
const HEAVY_PER_UNIT = 1;
const STACK_FREE = 2;
const RARE_PER_UNIT = 8;
const SWITCH_PER_UNIT = 4;
const TAB_UNITS = 1;
// Text in which none of this can happen: Latin and the signs before U+0300,
// but control characters and the soft hyphen (a place to hyphenate), and the
// punctuation and currency signs that Latin text is written with (dashes,
// quotation marks, the ellipsis, the euro sign ...), but the line and
// paragraph separators and the format characters among them.
const PLAIN_CHAR = /[\t\n\f\r\u0020-\u007e\u00a0-\u00ac\u00ae-\u02ff\u2010-\u2027\u2030-\u205e\u20a0-\u20c0\u2122]/;
const PLAIN_TEXT = new RegExp(`^${PLAIN_CHAR.source}*$`);
// The characters the engine lays out as quickly as Latin letters, whatever
// runs they make (measured in the window): the letters of Latin, Greek,
// Cyrillic, Armenian and Georgian, Chinese and Japanese characters, Hangul
// syllables, the signs and symbols of Latin text and emoji, less marks,
// format characters and controls. Every other character, whatever script it
// belongs to, is taken to be one the engine shapes.
const SIMPLE_CHAR =
  /[\p{sc=Latin}\p{sc=Greek}\p{sc=Cyrillic}\p{sc=Armenian}\p{sc=Georgian}\p{sc=Han}\p{sc=Hiragana}\p{sc=Katakana}\uac00-\ud7a3\u0020-\u007e\u00a0-\u02ff\u2000-\u20cf\u2100-\u2bff\u3000-\u3029\u3030-\u303f\uff00-\uffef\u{1f000}-\u{1faff}]/u;
const NOT_SIMPLE_CHAR = /[\p{M}\p{Cf}\p{Cc}\p{Zl}\p{Zp}]/u;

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
const KIND_WORDS = 1024; // of a script whose lines break between words the engine finds itself
const KIND_PAIRS = 2048; // a regional indicator: two make one flag
const KIND_CARRIES = 4096; // a letter or a digit, which carries the marks after it
const KIND_COMPLEX = 8192; // one the engine shapes: a run that holds one is costly past a line
const KIND_SPACE = 16384; // white space at which a line may break (BREAK_SPACE)
const KIND_WIDE = 32768; // a letter of those scripts whose lines break between any two (WIDE_LETTER)
// The blocks of the scripts written right to left (a letter there is one).
const RTL_BLOCK = /[\u0590-\u08ff\ufb1d-\ufdff\ufe70-\ufefe\u{10800}-\u{10fff}\u{1e800}-\u{1efff}]/u;
// What belongs to the cluster before it: extending marks and spacing marks,
// the joiner, emoji modifiers, Hangul vowel and trailing jamo.
const JOINS_CHAR = /[\p{Grapheme_Extend}\p{Mc}\u200d\p{Emoji_Modifier}\u1160-\u11ff\ud7b0-\ud7ff]/u;
// What binds the character after it into its own cluster: prefixed signs,
// the joiner (emoji after it), the viramas and stacking signs that join
// consonants (Khmer's coeng, Myanmar's and Tai Tham's among them), leading
// Hangul jamo.
const BINDING_CHAR =
  /[\u0600-\u0605\u06dd\u070f\u0890\u0891\u08e2\u0d4e\u{110bd}\u{110cd}\u{111c2}\u{111c3}\u{1193f}\u{11941}\u{11a3a}\u{11a84}-\u{11a89}\u{11d46}\u{11f02}\u200d\u094d\u09cd\u0a4d\u0acd\u0b4d\u0bcd\u0c4d\u0ccd\u0d4d\u0dca\u0f84\u1039\u17d2\u1a60\u1b44\u1bab\ua8c4\ua9c0\u{11046}\u{1107f}\u{11133}\u{111c0}\u1100-\u115f\ua960-\ua97c]/u;
const WORDS_CHAR = /[\p{sc=Thai}\p{sc=Lao}\p{sc=Khmer}\p{sc=Myanmar}]/u;
// Chinese characters, kana but the small ones, Hangul syllables: a line may
// break between any two of them whatever stands around, and the fonts they
// are drawn with (Noto CJK, measured) set none of them closer to the next.
// Beside the signs written with them (punctuation, brackets, the prolonged
// sound mark, an iteration mark) and small kana, a font may: Noto Sans CJK
// JP sets "す" closer to a "。" after it.
const WIDE_LETTER =
  /(?![\u3041\u3043\u3045\u3047\u3049\u3063\u3083\u3085\u3087\u308e\u3095\u3096\u30a1\u30a3\u30a5\u30a7\u30a9\u30c3\u30e3\u30e5\u30e7\u30ee\u30f5\u30f6])[\p{Unified_Ideograph}\u3041-\u3096\u30a1-\u30fa\uac00-\ud7a3]/u;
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
  [KIND_WORDS, (c) => WORDS_CHAR.test(c)],
  [KIND_PAIRS, (c) => /\p{Regional_Indicator}/u.test(c)],
  [KIND_CARRIES, (c) => /[\p{L}\p{N}]/u.test(c)],
  [KIND_COMPLEX, (c) => !SIMPLE_CHAR.test(c) || NOT_SIMPLE_CHAR.test(c)],
  [KIND_SPACE, (c) => BREAK_SPACE.test(c)],
  [KIND_WIDE, (c) => WIDE_LETTER.test(c)],
];

// `describe` (a character to a number that is never 0) with its answers
// kept: for the first plane in `bmp`, which the caller may read itself.
function remembered(bmp, describe) {
  const astral = new Map();
  return (cp) => {
    let known = cp < 0x10000 ? bmp[cp] : astral.get(cp);
    if (known) return known;
    known = describe(String.fromCodePoint(cp));
    if (cp < 0x10000) bmp[cp] = known;
    else astral.set(cp, known);
    return known;
  };
}

const kindsBmp = new Uint16Array(0x10000);
const charKind = remembered(kindsBmp, (c) => {
  let kind = KIND_KNOWN;
  for (const [bit, holds] of KIND_TESTS) if (holds(c)) kind |= bit;
  return kind;
});

// The script a character is drawn in, as the engine's choice of font sees
// it: SCRIPT_LATIN for Latin and the plain signs, SCRIPT_SAME for marks and
// joiners (they go with the character before), SCRIPT_COMMON for the other
// signs, emoji apart, and a number of its own for each script named here;
// the scripts not named share one.
const SCRIPT_LATIN = 1;
const SCRIPT_SAME = 2;
const SCRIPT_COMMON = 3;
const SCRIPT_EMOJI = 4;
const SCRIPT_OTHER = 5;
const SCRIPT_TESTS = [
  /\p{sc=Arabic}/u, /\p{sc=Armenian}/u, /\p{sc=Bengali}/u, /\p{sc=Bopomofo}/u, /\p{sc=Canadian_Aboriginal}/u,
  /\p{sc=Cherokee}/u, /\p{sc=Cyrillic}/u, /\p{sc=Devanagari}/u, /\p{sc=Ethiopic}/u, /\p{sc=Georgian}/u,
  /\p{sc=Greek}/u, /\p{sc=Gujarati}/u, /\p{sc=Gurmukhi}/u, /\p{sc=Han}/u, /\p{sc=Hangul}/u, /\p{sc=Hebrew}/u,
  /\p{sc=Hiragana}/u, /\p{sc=Kannada}/u, /\p{sc=Katakana}/u, /\p{sc=Khmer}/u, /\p{sc=Lao}/u, /\p{sc=Malayalam}/u,
  /\p{sc=Mongolian}/u, /\p{sc=Myanmar}/u, /\p{sc=Nko}/u, /\p{sc=Oriya}/u, /\p{sc=Sinhala}/u, /\p{sc=Syriac}/u,
  /\p{sc=Tamil}/u, /\p{sc=Telugu}/u, /\p{sc=Thaana}/u, /\p{sc=Thai}/u, /\p{sc=Tibetan}/u, /\p{sc=Tifinagh}/u,
  /\p{sc=Yi}/u,
];
const scriptsBmp = new Uint8Array(0x10000);
const charScript = remembered(scriptsBmp, (c) => {
  if (PLAIN_CHAR.test(c) || /\p{sc=Latin}/u.test(c)) return SCRIPT_LATIN;
  if (JOINS_CHAR.test(c) || /\p{sc=Inherited}/u.test(c)) return SCRIPT_SAME;
  if (/[\p{Extended_Pictographic}\p{Regional_Indicator}]/u.test(c)) return SCRIPT_EMOJI;
  if (/\p{sc=Common}/u.test(c)) return SCRIPT_COMMON;
  const n = SCRIPT_TESTS.findIndex((re) => re.test(c));
  return n < 0 ? SCRIPT_OTHER : SCRIPT_OTHER + 1 + n;
});

// The places between two words inside the runs of Thai, Lao, Khmer and
// Myanmar letters of `text`, as the engine's dictionary finds them in the
// whole run: the indices before which a line may break, in order. The
// segmenter reads windows of at most WORDS_WINDOW characters (its time grows
// faster than the length of what it reads in some engines). Where it puts a
// place depends on the words that follow it, so near a window's end it finds
// places that the reading of the whole run does not have (in 5,000
// characters of prose, a few in each of these scripts, up to 16 characters
// before the end); reading on from a place of the whole run, it finds the
// same places as the whole run's reading. So a window's places in its last
// WORDS_TAIL characters are never taken: the next window begins at its last
// place before them and reads them again.
// Runs shorter than WORDS_MIN are taken for one word: a run of such letters
// between other characters is then longer than the engine's, never shorter.
const WORDS_MIN = 12;
const WORDS_RUN = new RegExp(`[\\p{sc=Thai}\\p{sc=Lao}\\p{sc=Khmer}\\p{sc=Myanmar}]{${WORDS_MIN},}`, "gu");
const WORDS_WINDOW = 512;
const WORDS_TAIL = 128;
let wordSegmenter = null;

function wordBreaks(text) {
  const out = [];
  WORDS_RUN.lastIndex = 0;
  for (let m = WORDS_RUN.exec(text); m; m = WORDS_RUN.exec(text)) {
    const end = m.index + m[0].length;
    wordSegmenter ??= new Intl.Segmenter(undefined, { granularity: "word" });
    for (let from = m.index; from < end; ) {
      const to = Math.min(end, from + WORDS_WINDOW);
      const kept = to === end ? end : to - WORDS_TAIL; // the places up to it are taken
      let last = from;
      for (const { index } of wordSegmenter.segment(text.slice(from, to))) {
        if (index > 0 && from + index <= kept) {
          out.push(from + index);
          last = from + index;
        }
      }
      if (to === end) break;
      // A window without a place before its tail (no language has such a
      // word) is followed by one that begins where its tail does.
      from = last > from ? last : kept;
    }
  }
  return out;
}

// Whether the words before words[n], the places of `text` (wordBreaks), are
// read the same in a text that ends there: the engine's line breaker reads
// a text node alone, and where the end of a node changes the reading of the
// words before it, it moves where their line breaks. The text's last
// WORDS_TAIL characters, from a place or the start of their run, are read.
function endsWords(text, words, n) {
  const at = words[n];
  let from = at;
  while (from > Math.max(0, at - WORDS_TAIL) && WORDS_CHAR.test(text[from - 1])) from--;
  let k = n;
  while (k > 0 && words[k - 1] >= from) k--;
  if (from === at - WORDS_TAIL) from = words[k++];
  for (const { index } of wordSegmenter.segment(text.slice(from, at))) {
    if (index > 0 && words[k++] !== from + index) return false;
  }
  return k === n;
}

// The line a text is laid out in, as far as its texts have gone: a run goes
// on from one text to the next (an inline element ends no run) until a line
// begins (`newLine`). Where it `cuts` (the rest of a description, shown as
// its text alone), a long run the engine shapes is given a place to break
// wherever it grows past RUN_MAX instead of costing the budget: each part of
// the rest costs the engine a little even out of sight, and many parts of a
// few characters each would cost more than the same text in a few.
function lineState(cuts = false) {
  return { run: 0, weight: 0, complex: false, script: 0, level: KIND_LTR, strong: KIND_LTR, cuts };
}

function newLine(line) {
  line.run = line.weight = line.script = 0;
  line.complex = false;
  line.level = line.strong = KIND_LTR;
}

function tabsIn(text) {
  let n = 0;
  for (let at = text.indexOf("\t"); at >= 0; at = text.indexOf("\t", at + 1)) n++;
  return n;
}

// A plain text's run into the line: what follows its last place to break.
function plainRun(text, line) {
  let at = text.length;
  while (at > 0 && !(charKind(text.charCodeAt(at - 1)) & KIND_BREAK)) at--;
  const length = at > 0 ? text.length - at : line.run + text.length;
  line.weight += length - line.run;
  line.run = length;
  if (text) line.script = SCRIPT_LATIN;
}

// The engine's time for a text node grows faster than its length, and much
// faster than the count of the runs of another direction, or of another script
// where one of them is shaped, that it holds: a text node ends once it holds
// half of NODE_CHARS characters or of NODE_RUNS such runs, where none of its
// lines depends on its neighbours: after white space (BREAK_SPACE), or between
// two Chinese characters, kana or Hangul syllables (WIDE_LETTER), which
// Chinese and Japanese, written without spaces, hold every few characters.
// Measured in the window, an end there moves no line (where the characters
// before it stand at fractions of a pixel, those after it may be drawn a
// fraction of a pixel over); an end elsewhere may: inside a word, before white
// space, beside the punctuation of Chinese and Japanese (a font sets the
// characters on either side closer together in one node than in two), and
// between two words of Thai, whose words before it the line breaker may then
// read otherwise. Text of NODE_CHARS characters with no place to end a node at
// (Thai, Lao, Khmer or Myanmar written without a space, or what no language
// writes), or of NODE_RUNS such runs, is given a place to break: between two
// words the engine's dictionary finds, where the words before them are read
// the same when the text ends there (endsWords; at most NODE_TRIES places are
// read so), where the next run begins, before a Chinese or Japanese character
// or white space, or NODE_LATE characters on at most, between any two
// clusters.
const NODE_CHARS = 1000;
const NODE_RUNS = 100;
const NODE_LATE = 200;
const NODE_TRIES = 8;

// `text` as it is given to the engine (`pre` where its tabs are kept) in the
// line `line` (a line of its own without one), in pieces and with the units
// of the budget each costs: the first costs at most `room` units, each
// further one at most `more`; with no `more`, what is left after the first
// is `cut`, for another place. A piece is a list of `parts`, each a text
// node, with a place to break before those for which `wbrs` holds.
function shapedText(text, pre, room = Infinity, more = 0, line = lineState()) {
  if (plainLine(line) && PLAIN_TEXT.test(text)) {
    const units = pre ? tabsIn(text) * TAB_UNITS : 0;
    if (units <= room) {
      plainRun(text, line);
      return { pieces: [{ parts: [text], wbrs: [false], units }], cut: "" };
    }
  }
  return shapedRuns(text, pre, room, more, line);
}

// Whether `text`, not preformatted, costs nothing beyond its node in `line`,
// as a text node of its own (what most texts are); if so the line goes on
// with it.
function costsNothing(text, line) {
  if (!plainLine(line) || !PLAIN_TEXT.test(text)) return false;
  plainRun(text, line);
  return true;
}

function plainLine(line) {
  return !line.complex && line.level === KIND_LTR;
}

// shapedText of a text that is not all plain: a function of its own, so that
// the plain one, which most texts are, runs without this one's state.
function shapedRuns(text, pre, room, more, line) {
  const words = wordBreaks(text);
  let word = 0; // words[word] is the next place between two words
  const pieces = [];
  let parts = []; // of the piece being made
  let wbrs = [false];
  let kept = 0; // text[kept, i) is still to be copied into it
  let heavy = 0;
  let turns = 0;
  let tabs = 0;
  let long = 0; // the weight of the long runs in the piece
  // run: its characters; weight: its characters, and what its changes of
  // script and direction add; complex: whether it holds one the engine shapes
  let { run, weight, complex, script, level, strong } = line;
  let pairs = 0; // regional indicators in a row
  let before = 0; // the kind of the character before
  let stacked = 0; // the characters joined to the last one that was not
  let carrier = false; // whether that one is a letter or a digit
  let cluster = 0; // the characters of the cluster so far
  let nodeRuns = 0; // the changes of script or direction in the text node so far
  let tried = 0; // the places between two words its end was tried at
  let rares = 0;
  let switches = 0;
  const units = () =>
    turns * TURN_UNITS +
    Math.ceil(heavy / HEAVY_PER_UNIT) +
    Math.ceil(rares / RARE_PER_UNIT) +
    Math.ceil(switches / SWITCH_PER_UNIT) +
    long * LONG_UNITS +
    (pre ? tabs * TAB_UNITS : 0);
  let spent = 0; // units(), as of the last character that cost any
  // The part so far as a text node, the next after it or after a place to break.
  const endPart = (i, wbr) => {
    parts.push(text.slice(kept, i));
    wbrs.push(wbr);
    kept = i;
    nodeRuns = tried = 0;
  };
  let i = 0;
  while (i < text.length) {
    const cp = text.codePointAt(i);
    const kind = (cp < 0x10000 && kindsBmp[cp]) || charKind(cp);
    while (word < words.length && words[word] < i) word++;
    const between = words[word] === i; // two words
    const breaks = kind & KIND_BREAK || between;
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
    // The end of a piece, a text node, or a place to break of ours, may stand
    // before this character where a cluster begins: never inside one, nor
    // inside a flag.
    const starts = !(kind & KIND_JOINS) && !(before & KIND_BINDS) && !(kind & KIND_PAIRS && pairs % 2);
    // A cluster longer than any language writes is cut after every CLUSTER_MAX characters.
    const splits = !starts && cluster >= CLUSTER_MAX;
    const isRare = kind & KIND_RARE ? 1 : 0;
    const own = (cp < 0x10000 && scriptsBmp[cp]) || charScript(cp);
    const switched = run > 0 && !breaks && own !== SCRIPT_SAME && own !== script ? 1 : 0;
    // The run with this character, and what it adds to the long runs.
    const added = 1 + turn * TURN_LENGTH + switched * SWITCH_LENGTH;
    let length = breaks ? 0 : run + 1;
    let heft = breaks ? 0 : weight + added;
    let isComplex = !breaks && (complex || kind & KIND_COMPLEX || turn);
    const cutRun = line.cuts && isComplex && length > RUN_MAX && starts && i > kept;
    if (cutRun) {
      length = 1;
      heft = added;
      isComplex = kind & KIND_COMPLEX || turn;
    }
    const longer = !line.cuts && isComplex && length > RUN_MAX ? (run > RUN_MAX ? added : heft) : 0;
    turns += turn;
    heavy += heavier;
    rares += isRare;
    switches += switched;
    long += longer;
    if (cp === 9) tabs++;
    if (turn || heavier || isRare || switched || longer || cp === 9) spent = units();
    if (spent > room && (starts || splits)) {
      // Not this character: the piece ends before it.
      turns -= turn;
      heavy -= heavier;
      rares -= isRare;
      switches -= switched;
      long -= longer;
      if (cp === 9) tabs--;
      parts.push(text.slice(kept, i));
      pieces.push({ parts, wbrs, units: units() });
      parts = [];
      wbrs = [false];
      kept = i;
      nodeRuns = tried = 0;
      if (!more) break;
      room = more;
      heavy = turns = tabs = rares = switches = long = spent = 0;
      // What follows is laid out on a line of its own.
      run = weight = 0;
      complex = false;
      before = 0;
      cluster = 0;
      continue;
    }
    if ((splits || cutRun) && i > kept) {
      endPart(i, true);
      heavy++;
      spent = units();
    } else if (i > kept && starts) {
      const newRun = turn || (switched && (kind | before) & KIND_COMPLEX);
      nodeRuns += newRun ? 1 : 0;
      const nodeLength = i - kept;
      const ends = before & KIND_SPACE || before & kind & KIND_WIDE;
      if (ends && (nodeLength >= NODE_CHARS / 2 || nodeRuns >= NODE_RUNS / 2)) endPart(i, false);
      else if (
        (newRun && nodeRuns >= NODE_RUNS) ||
        (nodeLength >= NODE_CHARS && (kind & KIND_BREAK || (between && tried++ < NODE_TRIES && endsWords(text, words, word)) || nodeLength >= NODE_CHARS + NODE_LATE))
      ) {
        endPart(i, true);
        heavy++;
        spent = units();
      }
    }
    pairs = kind & KIND_PAIRS ? pairs + 1 : 0;
    stacked = joined;
    if (!joined) carrier = Boolean(kind & KIND_CARRIES);
    if (dir) level = dir;
    if (kind & (KIND_RTL | KIND_LTR)) strong = dir;
    if (own !== SCRIPT_SAME) script = own;
    run = length;
    weight = heft;
    complex = Boolean(isComplex);
    cluster = starts || splits ? 1 : cluster + 1;
    before = kind;
    i += cp > 0xffff ? 2 : 1;
  }
  if (i >= text.length) {
    parts.push(text.slice(kept));
    pieces.push({ parts, wbrs, units: units() });
  }
  Object.assign(line, { run, weight, complex, script, level, strong });
  return { pieces, cut: text.slice(i) };
}

// The text of a piece, without its places to break.
function pieceText(piece) {
  return piece.parts.join("");
}

// A piece as the text of an attribute, which holds no element: its places
// to break are zero-width spaces.
function attributeText(piece) {
  return piece.parts.map((part, n) => (piece.wbrs[n] ? "\u200b" : "") + part).join("");
}

// Pieces that are lines, joined by line ends into one.
function joinLines(lines) {
  const parts = [];
  const wbrs = [];
  for (const line of lines) {
    line.parts.forEach((part, n) => {
      if (n === 0 && parts.length) parts[parts.length - 1] += "\n" + part;
      else {
        parts.push(part);
        wbrs.push(line.wbrs[n]);
      }
    });
  }
  return { parts, wbrs };
}

// The page's nodes of a piece: a text node for each part, a <wbr> before
// those that follow a place to break.
function textNodes(piece) {
  const { parts, wbrs } = piece;
  if (parts.length === 1 && !wbrs[0]) return parts[0] ? [document.createTextNode(parts[0])] : [];
  const nodes = [];
  for (let n = 0; n < parts.length; n++) {
    if (wbrs[n]) nodes.push(document.createElement("wbr"));
    if (parts[n]) nodes.push(document.createTextNode(parts[n]));
  }
  return nodes;
}
