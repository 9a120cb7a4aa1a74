// The description sweep: every construct a catalogue's Markdown or HTML can
// produce, as a long run of siblings and as deep nesting, at the input limit
// of its syntax, drawn on the project page of the real launcher in its real
// window (Xvfb, WebKitGTK), in German and in English, then scrolled through
// to its end. Prints the slowest shapes, and every shape that took longer
// than the bound to draw or to scroll through, or lost text. A shape's time
// is its cost: the lesser of the page's clock and the processor time of the
// window's main threads (tests/window/project_page.js), which other work on
// the machine does not stretch; the clock's times are printed beside it.
//
//   node bench/descriptions/sweep.js [--top N] [--only substring] [--language de|en] [--texts] [--share K/N]
//
// --share K/N takes every N-th shape from the K-th on (K from 0), so that N
// runs on cores of their own share the sweep.
//
// Run it pinned to two cores (scripts/bench description_sweep does). It
// needs build/app/quillmarsh and build/tests/qm_window_server; the window
// talks to loopback only.

const { startLauncher } = require("../../tests/window/driver.js");
const { drawDescription, scrollDescription, repeated } = require("../../tests/window/project_page.js");

const LIMIT = { markdown: 200_000, html: 300_000 };
const BOUND_MS = 2_000;
const PNG = "https://cdn.modrinth.com/data/a/b.png";
const LINK = "https://example.org/a";

// A shape: [name, format, parts], parts a list of [text, count]; a count of
// null fills what the limit leaves (shared evenly among the parts that have
// one). A text's "{n}" is its copy's number (see repeated).
function fill(format, parts) {
  const fixed = parts.reduce((sum, [text, count]) => sum + (count === null ? 0 : repeated(text, count).length), 0);
  const open = parts.filter(([, count]) => count === null);
  const each = open.reduce((sum, [text]) => sum + text.length, 0);
  const n = open.length ? Math.max(0, Math.floor((LIMIT[format] - fixed) / each)) : 0;
  return parts.map(([text, count]) => [text, count ?? n]);
}

// Siblings of one unit, the unit with spaces between, one a line, and nested
// by its opening and closing parts.
function family(name, format, unit, open, close, inner = "a") {
  const shapes = [
    [`${name} side by side`, format, [[unit, null]]],
    [`${name} spaced`, format, [[unit + " ", null]]],
    [`${name} a line each`, format, [[unit + "\n", null]]],
  ];
  if (open) shapes.push([`${name} nested`, format, [[open, null], [inner, 1], [close, null]]]);
  if (open) shapes.push([`${name} left open`, format, [[open + inner, null]]]);
  return shapes;
}

const MARKDOWN = [
  ...["#", "##", "###", "####", "#####", "######"].map((mark) => [`heading ${mark}`, "markdown", [[`${mark} a\n`, null]]]),
  ["paragraphs", "markdown", [["a\n\n", null]]],
  ["lines", "markdown", [["a\n", null]]],
  ["hard breaks", "markdown", [["a  \n", null]]],
  ...["-", "*", "+", "1.", "1)"].map((mark) => [`list items ${mark}`, "markdown", [[`${mark} a\n`, null]]]),
  ["list nested by indent", "markdown", Array.from({ length: 300 }, (_, depth) => [`${"  ".repeat(depth)}- a\n`, 1])],
  ["list items, sub-items", "markdown", [["- a\n  - b\n", null]]],
  ["fenced code lines", "markdown", [["```\n", 1], ["a\n", null], ["```\n", 1]]],
  ["tilde code lines", "markdown", [["~~~\n", 1], ["a\n", null], ["~~~\n", 1]]],
  ["code blocks", "markdown", [["```\na\n```\n", null]]],
  ["quotes", "markdown", [["> a\n\n", null]]],
  ["quote lines", "markdown", [["> a\n", null]]],
  ["quotes nested", "markdown", [[">", null], [" a", 1]]],
  ["quote of nested quotes per line", "markdown", [["> > > > a\n", null]]],
  ["table rows", "markdown", [["|a|b|\n|--|--|\n", 1], ["|a|b|\n", null]]],
  ["tables", "markdown", [["|a|b|\n|--|--|\n", null]]],
  ["wide table", "markdown", [["|", 1], ["a|", 30_000], ["\n|", 1], ["--|", 30_000], ["\n|", 1], ["b|", null]]],
  ...["---", "***", "___", "- - -"].map((rule) => [`rules ${rule}`, "markdown", [[`${rule}\n`, null]]]),
  ...family("bold **", "markdown", "**a**", "**", "**"),
  ...family("bold __", "markdown", "__a__", "__", "__"),
  ...family("struck ~~", "markdown", "~~a~~", "~~", "~~"),
  ...family("emphasis *", "markdown", "*a*", "*", "*"),
  ...family("code `", "markdown", "`a`", "`", "`"),
  ...family("links", "markdown", `[a](${LINK})`, "[", `](${LINK})`),
  ...family("pictures", "markdown", `![a](${PNG})`, "[", `](${LINK})`, `![a](${PNG})`),
  ...family("inline <br>", "markdown", "a<br>", null, null),
  ...family("inline <br/> alone", "markdown", "<br/>", null, null),
  ...family("inline <img>", "markdown", `<img src="${PNG}">`, null, null),
  ...family("inline tags", "markdown", "<b>a</b>", "<b>", "</b>"),
  ...family("entities", "markdown", "&amp;&lt;&gt;&quot;&#39;&nbsp;", null, null),
  ["unclosed openings", "markdown", [["![[**`~~*<a", null]]],
  ["heading holding every inline form", "markdown", [["# ", 1], [`**a** *b* ~~c~~ \`d\` [e](${LINK}) ![f](${PNG}) <br> `, null]]],
];

const ALLOWED = [
  "p", "div", "section", "center", "h1", "h2", "h3", "h4", "h5", "h6", "ul", "ol", "li", "blockquote", "pre",
  "table", "thead", "tbody", "tr", "th", "td", "strong", "em", "s", "u", "code", "b", "i", "strike", "del", "span",
];
const HTML = [
  ...ALLOWED.flatMap((tag) => family(`<${tag}>`, "html", `<${tag}>a</${tag}>`, `<${tag}>`, `</${tag}>`)),
  ...family("<a href>", "html", `<a href="${LINK}">a</a>`, `<a href="${LINK}">`, "</a>"),
  ...family("<img>", "html", `<img src="${PNG}" alt="a">`, null, null),
  ...family("<br>", "html", "a<br>", null, null),
  ...family("<hr>", "html", "<hr>", null, null),
  ...family("unlisted <x>", "html", "<x>a</x>", "<x>", "</x>"),
  ...family("unlisted <font>", "html", "<font color=red>a</font>", "<font color=red>", "</font>"),
  ...family("dropped <script>", "html", "<script>a</script>", "<script>", "</script>"),
  ...family("dropped <svg>", "html", "<svg><text>a</text></svg>", "<svg>", "</svg>"),
  ["unlisted around many children", "html", [["<x>", 512], ["a<wbr>", null]]],
  ["nested past the reader's depth", "html", [["<div>", 5_000], ["a<br>", null]]],
  ...family("comments", "html", "<!--a-->", "<!--", "-->"),
  ...family("empty comments", "html", "<!---->", null, null),
  ...family("comments <!>", "html", "<!>", null, null),
  ...family("processing instructions", "html", "<?a?>", null, null),
  ...family("empty processing instructions", "html", "<?>", null, null),
  ...family("end tags of no name", "html", "</ a>", null, null),
  ...family("doctypes", "html", "<!DOCTYPE html>", null, null),
  ...family("CDATA", "html", "<![CDATA[a]]>", null, null),
  ["CDATA in MathML", "html", [["<math>", 1], ["<![CDATA[a]]>", null]]],
  ...family("entities", "html", "&amp;&euro;&#x41;&#65;&nbsp;", null, null),
  ...family("attributes", "html", `<p class="a" id='b' title=c data-x="<!---->" style="color:red">a</p>`, null, null),
  ["many attributes on one tag", "html", [["<p", 1], [" a=1", null], [">a</p>", 1]]],
  ["distinct attributes on one tag", "html", [["<p", 1], [" {n}", 51_800], [">a</p>", 1]]],
  ["new attributes on body, tag after tag", "html", [["<body a{n}=1>", 20_000], ["a", 1]]],
  ["new attributes on html, tag after tag", "html", [["<html a{n}=1>", 20_000], ["a", 1]]],
  ["the same attributes on body again and again", "html", [[`<body ${Array.from({ length: 100 }, (_, i) => `a${i}`).join(" ")}>`, null], ["a", 1]]],
  ["distinct bold left open, then paragraphs", "html", [["<b title={n}>", 18_000], ["<p>a</p>", null]]],
  ["distinct emphasis and underlines left open, then list items", "html", [["<i class={n}><u>", 10_000], ["<li>a", null]]],
  ["distinct fonts left open, then cells", "html", [["<font color={n}>", 15_000], ["<table><td>a", null]]],
  ["distinct links left open, then paragraphs", "html", [[`<a href="${LINK}/{n}">`, 8_000], ["<p>a</p>", null]]],
  ["bold of many attributes left open, then paragraphs", "html", [[`<p><b ${Array.from({ length: 15_000 }, (_, i) => `a${i}`).join(" ")}></p>`, 1], ["<p>a</p>", null]]],
  ["bold left open below a table, then its end tag", "html", [["<b><table>", 1], ["<i a={n}>", 10_000], ["</b>", null]]],
  ["bold left open with attributes, then paragraphs", "html", [["<p>", 1], ...Array.from({ length: 1000 }, (_, i) => [`<b x=${i}>`, 1]), ["</p>", 1], ["<p>a</p>", null]]],
  ["formatting left open, then paragraphs", "html", [["<p><b><i><u><s><em><strong><code><big><small><tt><font><nobr><strike>", 3], ["</p>", 1], ["<p>a</p>", null]]],
  ["misnested formatting", "html", [["<b>a<i>b</b>c</i>", null]]],
  ["links inside links", "html", [[`<a href="${LINK}">a`, null]]],
  ["text in a table", "html", [["<table>", 1], ["a<x>", null]]],
  ["tables in tables", "html", [["<table><tr><td>", null]]],
  ["cells without rows", "html", [["<td>a", null]]],
  ["select and options", "html", [["<select>", 1], ["<option>a", null]]],
  ["templates", "html", [["<template>a</template>", null]]],
  ["templates nested", "html", [["<template>", null]]],
  ["MathML nested", "html", [["<math><mi>", null]]],
  ["MathML elements nested", "html", [["<math>", null]]],
  ["MathML children", "html", [["<math>", 1], ["a<mi></mi>", null]]],
  ["MathML text elements", "html", [["<math><mtext>", null]]],
  ["SVG nested", "html", [["<svg>", 1], ["<g>", null]]],
  ["SVG children", "html", [["<svg><text>", 1], ["a<tspan></tspan>", null]]],
  ["SVG breaking out", "html", [["<svg><p>a", null]]],
  ...["object", "marquee", "applet", "button", "form", "textarea", "noscript", "ruby", "caption", "dd"].flatMap((tag) =>
    family(`<${tag}>`, "html", `<${tag}>a</${tag}>`, `<${tag}>`, `</${tag}>`),
  ),
  ["lists nested", "html", [["<ul><li>", null]]],
  ["plaintext", "html", [["<plaintext>", 1], ["<b>a</b>", null]]],
  ["paragraph closers", "html", [["<x>", 400], ["</p>", null]]],
  ["definition lists", "html", [["<dl>", 1], ["<dt>a<dd>b", null]]],
  ["headings in headings", "html", [["<h1>a<h2>b", null]]],
];

// Text outside ASCII, in the forms that cost the engine most: clusters of
// many characters, runs it has to shape, changes of direction, direction
// controls, format characters, spaces that keep their neighbours together,
// tabs that are kept. Each in a paragraph as one run, spaced, a line each and
// as code, in both syntaxes; ordinary text of several languages beside them.
const TEXTS = [
  ["one letter with combining marks", "\u0301", "a"],
  ["letters with three marks each", "a\u0301\u0302\u0303"],
  ["letters with twenty marks each", "a" + "\u0301\u0316".repeat(10)],
  ["Hangul leading and vowel jamo", "\u1161", "\u1100"],
  ["prefixed number signs", "\u0600", "", "1"],
  ["emoji joined by zero-width joiners", "\u{1f44d}\u200d"],
  ["emoji skin tones alone", "\u{1f3fd}"],
  ["regional indicators", "\u{1f1e9}\u{1f1ea}"],
  ["variation selectors", "\ufe0f", "a"],
  ["emoji tag characters", "\u{e0067}", "\u{1f3f4}"],
  ["Devanagari consonants joined by viramas", "\u0915\u094d"],
  ["Latin and Arabic letters alternating", "a\u0628"],
  ["Latin and Hebrew letters alternating", "a\u05d0"],
  ["Arabic letters and Arabic-Indic digits", "\u0628\u0661"],
  ["right-to-left overrides", "\u202ea\u202c"],
  ["left-to-right embeddings", "\u202a\u05d0\u202c"],
  ["right-to-left isolates never closed", "\u2067a"],
  ["first-strong isolates", "\u2068\u05d0\u2069a"],
  ["right-to-left marks", "a\u200f"],
  ["Arabic letter marks", "\u061c1"],
  ["overrides alone", "\u202e"],
  ["zero-width no-break spaces", "a\ufeff"],
  ["zero-width joiners", "a\u200d"],
  ["zero-width non-joiners", "\u0628\u200c"],
  ["soft hyphens", "a\u00ad"],
  ["word joiners", "a\u2060"],
  ["combining grapheme joiners", "a\u034f"],
  ["no-break spaces", "a\u00a0"],
  ["narrow no-break spaces", "a\u202f"],
  ["figure spaces", "1\u2007"],
  ["zero-width spaces", "a\u200b"],
  ["tabs", "a\t"],
  ["an Arabic word", "\u0645\u0631\u062d\u0628\u0627"],
  ["a Devanagari word", "\u0928\u092e\u0938\u094d\u0924\u0947"],
  ["a Bengali word", "\u09ac\u09be\u0982\u09b2\u09be"],
  ["a Tamil word", "\u0ba4\u0bae\u0bbf\u0bb4\u0bcd"],
  ["a Sinhala word", "\u0dc3\u0dd2\u0d82\u0dc4\u0dbd"],
  ["a Tibetan word", "\u0f56\u0f7c\u0f51\u0f0b"],
  ["a Syriac word", "\u0710\u0718\u072a\u071d"],
  ["a Mongolian word", "\u182e\u1823\u1829\u182d\u1823\u182f"],
  ["a Myanmar word", "\u1019\u103c\u1014\u103a\u1019\u102c"],
  ["a Khmer word", "\u1781\u17d2\u1798\u17c2\u179a"],
  ["Thai", "\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35\u0e04\u0e23\u0e31\u0e1a"],
  ["Hebrew with points", "\u05e9\u05b8\u05c1\u05dc\u05d5\u05b9\u05dd"],
  ["Chinese", "\u4e2d\u6587\u6587\u672c"],
  ["Japanese", "\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8"],
  ["Korean", "\ud55c\uad6d\uc5b4 "],
  ["Cyrillic", "\u0442\u0435\u043a\u0441\u0442"],
  ["emoji", "\u{1f600}\u{1f468}\u200d\u{1f469}\u200d\u{1f467}"],
  ["accented Latin, decomposed", "e\u0301"],
  // The scripts whose words the engine finds with a dictionary, beside what
  // joins them in one run: a letter each and a word each.
  ...[["Thai", "\u0e44", "\u0e44\u0e17\u0e22"], ["Lao", "\u0ea5", "\u0ea5\u0eb2\u0ea7"], ["Khmer", "\u1781", "\u1781\u17d2\u1798\u17c2\u179a"], ["Myanmar", "\u1019", "\u1019\u103c\u1014\u103a\u1019\u102c"]].flatMap(
    ([script, letter, word]) =>
      [["Latin letters", "abc"], ["digits", "123"], ["punctuation", "-.,"], ["emoji", "\u{1f600}"], ["Cyrillic", "\u043c\u0438\u0440"], ["Khmer", "\u1781\u17d2\u1798"], ["Arabic", "\u0645\u0631\u062d"], ["Hebrew", "\u05e9\u05dc\u05d5\u05dd"]]
        .filter(([other]) => other !== script)
        .flatMap(([other, with_]) => [
          [`${script} letters and ${other}, one each`, letter + [...with_][0]],
          [`${script} words and ${other}`, word + with_],
        ]),
  ),
];

// A text shape of `unit` repeated to the limit: [name, format, parts, plain],
// plain when the text shown is the text itself (no syntax in it).
function textShapes([name, unit, head = "", tail = ""]) {
  const shapes = [];
  for (const format of ["markdown", "html"]) {
    const at = (open, close) => [[open + head, 1], [unit, null], [tail + close, 1]];
    shapes.push([`${name} as one run`, format, at("", ""), true]);
    shapes.push([`${name} spaced`, format, [[head, 1], [unit + " ", null], [tail, 1]], true]);
    shapes.push([`${name} a line each`, format, [[head, 1], [unit + (format === "html" ? "<br>" : "  \n"), null], [tail, 1]], false]);
    shapes.push([`${name} as code`, format, format === "html" ? at("<pre>", "</pre>") : at("```\n", "\n```"), false]);
    shapes.push([`${name} in bold pieces`, format, format === "html" ? [[`<b>${unit}</b>`, null]] : [[`**${unit}**`, null]], false]);
    shapes.push([`${name} in a table cell`, format, format === "html" ? at("<table><tr><td>", "</td></tr></table>") : at("|a|\n|--|\n|", "|"), false]);
    // Runs longer than a line but not than an address may be, side by side.
    const long = unit.repeat(Math.ceil(200 / unit.length));
    shapes.push([`${name} in runs of 200, spaced`, format, [[head, 1], [long + " ", null], [tail, 1]], true]);
    shapes.push([`${name} in list items of 200`, format, format === "html" ? [["<ul>", 1], [`<li>${long}</li>`, null], ["</ul>", 1]] : [[`- ${long}\n`, null]], false]);
    shapes.push([`${name} in a heading`, format, format === "html" ? at("<h2>", "</h2>") : at("# ", ""), false]);
    shapes.push([`${name} in a link`, format, format === "html" ? at(`<a href="${LINK}">`, "</a>") : at("[", `](${LINK})`), false]);
    shapes.push([`${name} in inline code`, format, format === "html" ? at("<code>", "</code>") : at("`", "`"), false]);
  }
  return shapes;
}

async function main() {
  const args = process.argv.slice(2);
  const top = Number(args[args.indexOf("--top") + 1]) || 25;
  const only = args.includes("--only") ? args[args.indexOf("--only") + 1] : null;
  const languages = args.includes("--language") ? [args[args.indexOf("--language") + 1]] : ["de", "en"];
  const families = args.includes("--texts") ? TEXTS.flatMap(textShapes) : [...MARKDOWN, ...HTML, ...TEXTS.flatMap(textShapes)];
  const [share, shares] = args.includes("--share") ? args[args.indexOf("--share") + 1].split("/").map(Number) : [0, 1];
  const shapes = families.filter(([name]) => !only || name.includes(only)).filter((_, n) => n % shares === share);
  const app = await startLauncher({ tag: "description-sweep" });
  const rows = [];
  try {
    await app.setSize(860, 560);
    // A first drawing, so that the first shape measured pays for no start-up work.
    await drawDescription(app, "sweep-warm", "markdown", ["# w\n\nwarm *up*", "", 0, ""]);
    for (const language of languages) {
      await app.execAsync((language) => saveSettings({ language }), language);
      for (const [name, format, parts, plain] of shapes) {
        // The parts as [head, unit, count, tail]: the one repeated part, with the others fixed around it.
        const filled = fill(format, parts);
        const at = filled.findIndex(([, count]) => count > 1);
        const text = (list) => list.map(([piece, count]) => repeated(piece, count)).join("");
        const [unit, count] = at < 0 ? ["", 0] : filled[at];
        const drawn = await drawDescription(app, `sweep-${language}-${rows.length}`, format, [
          text(filled.slice(0, Math.max(at, 0))),
          unit,
          count,
          text(at < 0 ? filled : filled.slice(at + 1)),
        ]);
        const scrolled = await scrollDescription(app);
        // The text shown must be what the engine reads of the text as written (HTML, less the
        // dropped elements), or the text itself where it holds no syntax (Markdown): compared
        // without white space, which the rest lays out anew.
        const lost = await app.exec(
          (body, format, plain, shown) => {
            // White space as the page collapses it: no-break spaces and U+FEFF are text. The
            // Markdown reader takes every space for white space (a line loses it at its end).
            const bare = (text) => text.replace(/[\t\n\f\r ]+/g, "");
            const spaces = /\s+/g;
            if (format === "markdown") return plain && body.slice(0, MARKDOWN_LIMIT).replace(spaces, "") !== (shown ?? "").replace(spaces, "");
            const read = new DOMParser().parseFromString(body.slice(0, HTML_LIMIT), "text/html").body;
            for (const dropped of read.querySelectorAll([...HTML_DROPPED].join(","))) dropped.remove();
            return bare(read.textContent) !== bare(shown ?? "");
          },
          text(filled),
          format,
          Boolean(plain),
          drawn.text,
        );
        // The cost of each: the lesser of the page's clock and the processor time of the window's main threads.
        const r = { ms: drawn.cost, scroll: scrolled.cost, clock: drawn.ms, scrollClock: scrolled.worst, chars: text(filled).length, nodes: drawn.elements, lost };
        rows.push({ language, format, name, ...r });
        if (r.ms > BOUND_MS) console.log(`SLOW ${language} ${format} ${name}: ${r.ms.toFixed(0)} ms`);
        if (r.scroll > BOUND_MS) console.log(`SLOW TO SCROLL ${language} ${format} ${name}: ${r.scroll.toFixed(0)} ms`);
        if (r.lost) console.log(`TEXT LOST ${language} ${format} ${name}`);
      }
    }
  } finally {
    await app.stop();
  }
  rows.sort((a, b) => Math.max(b.ms, b.scroll) - Math.max(a.ms, a.scroll));
  console.log(`\n${rows.length} drawings of ${shapes.length} shapes; the slowest ${Math.min(top, rows.length)} (drawn, longest step of scrolling it through):`);
  console.log("  cost  scroll   clock  scroll  lang  format    chars  elements  shape");
  for (const row of rows.slice(0, top)) {
    const cols = [
      row.ms.toFixed(0).padStart(6), row.scroll.toFixed(0).padStart(6), row.clock.toFixed(0).padStart(6), row.scrollClock.toFixed(0).padStart(6),
      row.language.padEnd(4), row.format.padEnd(8), String(row.chars).padStart(7), String(row.nodes).padStart(9),
    ];
    console.log(`${cols.join("  ")}  ${row.name}`);
  }
  const slow = rows.filter((row) => row.ms > BOUND_MS || row.scroll > BOUND_MS);
  const lost = rows.filter((row) => row.lost);
  console.log(slow.length ? `${slow.length} over ${BOUND_MS} ms` : `every shape drawn and scrolled through within ${BOUND_MS} ms`);
  console.log(lost.length ? `${lost.length} lost text` : "no shape lost text");
  process.exitCode = slow.length || lost.length ? 1 : 0;
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 2;
});
