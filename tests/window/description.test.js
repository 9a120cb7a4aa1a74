// Project descriptions in the real window: the longest Markdown a catalogue
// may send, in the shapes that make a careless reader go back over the same
// characters again and again, renders within a moment (a reader that does so
// froze the window for seconds on each of these).

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { execFileSync } = require("node:child_process");
const { startLauncher } = require("./driver.js");
const { FORMS: LINE_FORMS, markdownRunTimes, slowCases } = require("../ui/markdown_runs.js");
const { withTimed, msList } = require("../ui/timing.js");
const { drawnWithin } = require("./project_page.js");

const LONG = 200_000;
// Each text is built in the page from a few parts, so that only a few bytes cross the driver.
// Each with a bound that leaves a loaded machine room: a couple of seconds,
// and half a second for the row of dashes, which a plain loop reads in a few
// milliseconds where a pattern with a back-reference took seconds.
const FORMS = [
  ["a line ending in a long run of spaces after its last word", ["a", " ", LONG - 2, "x"], 2_500],
  ["a heading ending in a long run of #", ["# ", "#", LONG - 3, "x"], 2_500],
  ["a line with | followed by a long run of spaces", ["a|b\n", " ", LONG - 5, "x"], 2_500],
  ["a long row of spaced dashes that is no rule", ["-", " -", (LONG - 4) / 2, "  x"], 500],
];

let app;
before(async () => {
  app = await startLauncher({ tag: "description" });
});
after(async () => {
  await app?.stop();
});

test("long runs of spaces or # render in one pass", { timeout: 600_000 }, async () => {
  for (const [name, parts, bound] of FORMS) {
    const r = await app.exec(
      withTimed(([head, run, count, tail], bound) => {
        const text = head + run.repeat(count) + tail;
        let built;
        const times = timed(() => (built = renderMarkdown(text)), bound);
        // Laid out as the project page shows it; the engine's own time for that is only reported.
        const started = performance.now();
        const box = h("div", { class: "md" }, built);
        document.querySelector("#view").append(box);
        void box.offsetHeight;
        const laidOut = performance.now() - started;
        const shown = box.textContent.length;
        box.remove();
        return { times, laidOut, length: text.length, shown };
      }),
      parts,
      bound,
    );
    console.log(`${name}: ${r.length} characters read in ${msList(r.times)}, laid out in ${r.laidOut.toFixed(0)} ms more`);
    assert.equal(r.length, LONG, name);
    assert.ok(r.shown > 0, name);
    assert.ok(Math.min(...r.times) < bound, `${name}: ${msList(r.times)}`);
  }
});

test("every line form with a long run and any line's end renders in one pass", { timeout: 900_000 }, async () => {
  const BOUND_MS = 2500;
  for (const form of LINE_FORMS) {
    const times = await app.exec(markdownRunTimes, [form], LONG, BOUND_MS);
    const slowest = Math.max(...times.map(([, , , samples]) => Math.min(...samples)));
    console.log(`${form[0]}: ${times.length} cases, the slowest ${slowest.toFixed(0)} ms`);
    assert.deepEqual(slowCases(times, BOUND_MS), [], form[0]);
  }
});

// A description as catalogues carry them: sections of headings, paragraphs
// with bold words, links and code, lists, tables, code blocks, quotes and
// pictures, to about `size` characters.
function usualDescription(size) {
  const words = "blocks items biomes worlds mobs the a of with and new more faster config server client".split(" ");
  let k = 0;
  const say = (n) => Array.from({ length: n }, () => words[(k = (k * 7 + 3) % words.length)]).join(" ");
  const parts = [];
  for (let i = 1; parts.join("\n").length < size; i++) {
    parts.push(`## Section ${i}`, "", `${say(20)} **${say(3)}** ${say(15)} [${say(2)}](https://example.org/${i}) ${say(10)} \`code${i}\` ${say(25)} *${say(2)}*.`, "");
    parts.push(`- ${say(8)}`, `- ${say(6)} **${say(2)}**`, `  - ${say(5)}`, `- ${say(9)}`, "");
    if (i % 3 === 0) parts.push("| a | b |", "|---|---|", `| ${say(3)} | ${say(4)} |`, "");
    if (i % 4 === 0) parts.push("```", say(12), say(8), "```", "");
    parts.push(`> ${say(14)}`, "", `![picture](https://cdn.modrinth.com/data/x/${i}.png)`, "");
  }
  return parts.join("\n").slice(0, size);
}

// Very many small formatted pieces in one word, many spaced ones, and tens of
// thousands of blocks or lines, on the project page: drawn (two frames after
// the page is built) in German and English, at the first visit and at a visit
// from the page's cache, the pieces with all of their text; a usual
// description as well. A word split into tens of thousands of elements took
// WebKit's line breaking from 9 to 50 seconds, as many list items 20 and as
// many paragraphs or lines 5 to 11; here each draws within about a second, and
// within two pinned to two busy cores: the bound leaves a loaded machine room.
test("descriptions of many small formatted pieces or blocks draw within seconds, in both languages, again from the cache", { timeout: 900_000 }, async () => {
  const BOUND_MS = 3_000;
  const SHAPES = [
    ["emphasis", "markdown", "*a", 100_000, "a"],
    ["code", "markdown", "`c`", 66_666, "c"],
    ["bold", "markdown", "**a**", 40_000, "a"],
    ["struck through", "markdown", "~~a~~", 40_000, "a"],
    ["links", "markdown", "[a](https://x.example/)", 8_695, "a"],
    ["HTML bold", "html", "<b>a</b>", 37_500, "a"],
    ["spaced emphasis", "markdown", "*a* ", 50_000, "a "],
    // Blocks and lines: their text past the budget shows without its formatting.
    ["list items", "markdown", "- a\n", 50_000, null],
    ["lines", "markdown", "a\n", 100_000, null],
    ["paragraphs", "markdown", "a\n\n", 66_666, null],
    ["headings", "markdown", "# a\n", 50_000, null],
    ["quotes", "markdown", "> a\n\n", 40_000, null],
    ["table rows", "markdown", "|a|b|\n|--|--|\n", 14_285, null],
    ["code blocks", "markdown", "```\na\n```\n", 20_000, null],
    ["code lines", "markdown", "```\n" + "a\n".repeat(99_000) + "```", 1, null],
    ["HTML line breaks", "html", "a<br>", 40_000, null],
    ["HTML list items", "html", "<li>a</li>", 30_000, null],
    ["HTML paragraphs", "html", "<p>a</p>", 37_500, null],
  ];
  await app.setSize(860, 560);
  const usual = usualDescription(30_000);
  for (const language of ["de", "en"]) {
    await app.execAsync((language) => saveSettings({ language }), language);
    for (const [name, format, unit, count, shows] of [...SHAPES, ["a usual description", "markdown", usual, 1, null]]) {
      for (const visit of ["first", "from the cache"]) {
        const r = await drawnWithin(app, BOUND_MS, `${language}-${name}`, format, ["", unit, count, ""], visit === "first");
        console.log(`${language}, ${name}, ${visit}: ${r.samples}`);
        if (shows) assert.ok(r.text === shows.repeat(count), `${language}, ${name}: its text is shown whole`);
        assert.ok(r.within, `${language}, ${name}, ${visit}: ${r.samples}`);
      }
    }
  }
});

// Shapes that froze the window for seconds, each at an input limit: the
// engine's HTML reader on comments and processing instructions side by side
// (17 to 22 s here for those of three characters) and on formatting
// elements left open around many paragraphs (13 s for a twelfth of the
// limit) and on nested MathML (5 s), elements outside the allow-list nested
// around many children,
// breaks, pictures and preformatted lines that went uncounted; our own
// reader on attributes merged onto <body> or <html> tag after tag (91 s),
// and the walk of its tree on thousands of distinct bold elements left open
// and made again, nested as deep (it ran out of stack). Each draws within a
// moment, in German and English, with its text; the bound leaves a loaded
// machine room.
test("the shapes that froze the window draw within two seconds, in both languages", { timeout: 900_000 }, async () => {
  const BOUND_MS = 2_000;
  const openBold = "<p>" + Array.from({ length: 300 }, (_, i) => `<b x=${i}>`).join("") + "</p>";
  const PNG = "https://cdn.modrinth.com/data/a/b.png";
  // [name, format, [head, unit, count, tail], the text shown or null]
  const SHAPES = [
    ["comments", "html", ["", "<!---->", 42_857, "z"], "z"],
    ["short comments", "html", ["", "<!>", 99_999, "z"], "z"],
    ["processing instructions", "html", ["", "<?>", 99_999, "z"], "z"],
    ["end tags of no name", "html", ["", "</ >", 74_999, "z"], "z"],
    ["comments between words", "html", ["", "a<!---->", 37_499, ""], "a".repeat(37_499)],
    ["bold left open around paragraphs", "html", [openBold, "<p>a</p>", 10_000, ""], null],
    ["unlisted elements around many children", "html", ["<x>".repeat(500), "a<wbr>", 49_000, ""], "a".repeat(49_000)],
    ["MathML nested", "html", ["", "<math><mi>", 30_000, ""], ""],
    ["breaks in a line", "markdown", ["", "a<br>", 40_000, ""], null],
    ["breaks alone", "markdown", ["", "<br>", 49_999, "z"], null],
    ["pictures", "markdown", ["", `![p](${PNG})`, 4_651, ""], null],
    ["HTML preformatted lines", "html", ["<pre>", "a\n", 149_990, "</pre>"], null],
    ["HTML breaks", "html", ["", "a<br>", 60_000, ""], null],
    ["new attributes on body, tag after tag", "html", ["", "<body a{n}=1>", 20_000, "z"], "z"],
    ["new attributes on html, tag after tag", "html", ["", "<html a{n}=1>", 20_000, "z"], "z"],
    ["one tag of as many attributes as the limit allows", "html", ["<p ", "{n} ", 51_800, ">z"], "z"],
    ["distinct bold left open, then paragraphs", "html", ["", "<b title={n}>", 18_000, "<p>p</p>".repeat(3_000)], "p".repeat(3_000)],
  ];
  await app.setSize(860, 560);
  for (const language of ["de", "en"]) {
    await app.execAsync((language) => saveSettings({ language }), language);
    for (const [name, format, parts, shows] of SHAPES) {
      const r = await drawnWithin(app, BOUND_MS, `${language}-froze-${name}`, format, parts);
      console.log(`${language}, ${name}: ${r.samples}`);
      if (shows !== null) assert.ok(r.text === shows, `${language}, ${name}: its text is shown whole`);
      assert.ok(r.within, `${language}, ${name}: ${r.samples}`);
    }
  }
});

// Text whose shaping and line breaking cost the engine most, each at an input
// limit: a letter with tens of thousands of combining marks (65 s and more
// before), Latin and Arabic letters alternating in one word (4 s for 4,000
// characters), direction overrides and isolates, zero-width no-break spaces,
// an Arabic word and Hebrew with points without a space, a code line of tabs,
// and formatted pieces joined by no-break spaces. Each draws within two
// seconds, in German and English, and so does every part of it scrolled into
// sight; its text is shown whole, less white space.
test("text that is hard to shape or changes direction draws within two seconds, and so does its rest in sight", { timeout: 900_000 }, async () => {
  const BOUND_MS = 2_000;
  const marks = "\u0301".repeat(199_999);
  // [name, format, [head, unit, count, tail], the text shown]
  const SHAPES = [
    ["a letter with combining marks", "markdown", ["a", "\u0301", 199_999, ""], "a" + marks],
    ["a letter with combining marks", "html", ["a", "\u0301", 299_999, ""], "a" + "\u0301".repeat(299_999)],
    ["a letter with combining marks in code", "markdown", ["```\na", "\u0301", 199_990, "\n```"], "a" + "\u0301".repeat(199_990)],
    ["Latin and Arabic letters alternating", "markdown", ["", "a\u0628", 100_000, ""], "a\u0628".repeat(100_000)],
    ["Latin and Arabic letters alternating", "html", ["", "a\u0628", 150_000, ""], "a\u0628".repeat(150_000)],
    ["right-to-left overrides", "markdown", ["", "\u202ea\u202c", 66_660, ""], "\u202ea\u202c".repeat(66_660)],
    ["right-to-left isolates never closed", "markdown", ["", "\u2067a", 99_990, ""], "\u2067a".repeat(99_990)],
    ["zero-width no-break spaces", "markdown", ["", "a\ufeff", 99_990, ""], "a\ufeff".repeat(99_990)],
    ["an Arabic word", "html", ["", "\u0645\u0631\u062d\u0628\u0627", 60_000, ""], "\u0645\u0631\u062d\u0628\u0627".repeat(60_000)],
    ["Hebrew with points", "markdown", ["", "\u05e9\u05b8\u05c1\u05dc\u05d5\u05b9\u05dd", 28_571, ""], "\u05e9\u05b8\u05c1\u05dc\u05d5\u05b9\u05dd".repeat(28_571)],
    ["a code line of tabs", "markdown", ["```\n", "a\t", 99_980, "\n```"], "a\t".repeat(99_980)],
    ["formatted pieces joined by no-break spaces", "markdown", ["", "*\u00a0a*", 49_998, ""], "\u00a0a".repeat(49_998)],
  ];
  await app.setSize(860, 560);
  const bare = (text) => text.replace(/[\t\n\f\r ]+/g, "");
  for (const language of ["de", "en"]) {
    await app.execAsync((language) => saveSettings({ language }), language);
    for (const [name, format, parts, shows] of SHAPES) {
      const r = await drawnWithin(app, BOUND_MS, `${language}-shaped-${format}-${name}`, format, parts, true, 10);
      console.log(`${language}, ${format}, ${name}: ${r.samples}`);
      assert.ok(bare(r.text ?? "") === bare(shows), `${language}, ${format}, ${name}: its text is shown whole`);
      assert.ok(r.within, `${language}, ${format}, ${name}: ${r.samples}`);
    }
  }
});

// The scripts whose words the engine finds with a dictionary (Thai, Lao,
// Khmer, Myanmar) beside Latin letters, digits, punctuation, emoji, another
// script or letters written right to left make runs no line may break in,
// which cost the engine seconds to lay out when left whole (12 s for a
// paragraph of Thai words and Latin letters, 18 s with digits). Each, one
// letter each and a word each, as one run at the input limit, in list items
// and in runs longer than a line, draws within two seconds, and so does
// every part of it scrolled into sight, with its text whole.
test("runs of dictionary scripts beside other characters draw within two seconds, text whole, and so does their rest in sight", { timeout: 900_000 }, async () => {
  const BOUND_MS = 2_000;
  const SCRIPTS = [
    ["Thai", "\u0e44", "\u0e44\u0e17\u0e22"],
    ["Lao", "\u0ea5", "\u0ea5\u0eb2\u0ea7"],
    ["Khmer", "\u1781", "\u1781\u17d2\u1798\u17c2\u179a"],
    ["Myanmar", "\u1019", "\u1019\u103c\u1014\u103a\u1019\u102c"],
  ];
  const BESIDE = [
    ["Latin letters", "abc"],
    ["digits", "123"],
    ["punctuation", "-.,"],
    ["emoji", "\u{1f600}"],
    ["Cyrillic", "\u043c\u0438\u0440"],
    ["another dictionary script", "\u1781\u17d2\u1798"],
    ["Arabic", "\u0645\u0631\u062d"],
    ["Hebrew", "\u05e9\u05dc\u05d5\u05dd"],
  ];
  // Every script beside Latin letters and digits; Thai beside all of them.
  const units = [];
  for (const [script, letter, word] of SCRIPTS) {
    for (const [other, text] of BESIDE) {
      if (script !== "Thai" && !["Latin letters", "digits"].includes(other)) continue;
      units.push([`${script} words and ${other}`, word + text]);
      units.push([`${script} letters and ${other}, one each`, letter + [...text][0]]);
    }
  }
  const fill = (unit, limit, head = "", tail = "") => [head, unit, Math.floor((limit - head.length - tail.length) / unit.length), tail];
  const shapes = [];
  for (const [name, unit] of units) {
    shapes.push([`${name}, one run`, "markdown", fill(unit, 200_000)]);
    shapes.push([`${name}, one run`, "html", fill(unit, 300_000, "<p>", "</p>")]);
  }
  const thai = "\u0e44\u0e17\u0e22abc";
  const line = (unit) => unit.repeat(Math.ceil(200 / unit.length));
  shapes.push(["Thai words and Latin letters in list items", "markdown", fill(`- ${line(thai)}\n`, 200_000)]);
  shapes.push(["Thai words and Latin letters in list items", "html", fill(`<li>${line(thai)}</li>`, 300_000, "<ul>", "</ul>")]);
  shapes.push(["Thai words and punctuation in runs of 200", "html", fill(line("\u0e44\u0e17\u0e22-.,") + " ", 300_000)]);
  shapes.push(["Latin and Arabic letters in runs of 200", "markdown", fill(line("a\u0628") + " ", 200_000)]);
  const bare = (text) => text.replace(/[\t\n\f\r ]+/g, "");
  await app.setSize(860, 560);
  await app.execAsync((language) => saveSettings({ language }), "de");
  for (const [name, format, parts] of shapes) {
    const r = await drawnWithin(app, BOUND_MS, `dictionary-${format}-${name}`, format, parts, true, 10);
    console.log(`${format}, ${name}: ${r.samples}`);
    const [head, unit, count, tail] = parts;
    const written = (head + unit.repeat(count) + tail).replace(/<\/?(p|ul|li)>|^- /gm, "");
    assert.ok(bare(r.text ?? "") === bare(written), `${format}, ${name}: its text is shown whole`);
    assert.ok(r.within, `${format}, ${name}: ${r.samples}`);
  }
});

// The offsets in `box`'s text at which a new line begins: where the box of a
// character lies below that of the shown character before it (white space
// that a line collapses shows nothing). A character that begins a line
// inside a text node has a box of no width at the end of the line before as
// well as its own: only boxes with a width count. The tops grow with the
// offset, so each line's start is found by bisection from the one before.
// Run in the page (see withLineStarts).
function lineStarts(box) {
  const texts = [];
  let length = 0;
  for (const walk = document.createTreeWalker(box, NodeFilter.SHOW_TEXT); walk.nextNode(); ) {
    texts.push({ node: walk.currentNode, from: length });
    length += walk.currentNode.data.length;
  }
  const range = document.createRange();
  let n = 0;
  const topOf = (k) => {
    while (texts[n].from + texts[n].node.data.length <= k) n++;
    while (texts[n].from > k) n--;
    range.setStart(texts[n].node, k - texts[n].from);
    range.setEnd(texts[n].node, k - texts[n].from + 1);
    for (const rect of range.getClientRects()) if (rect.width > 0) return rect.top;
    return null;
  };
  // The first character at or after k that shows: [its offset, its top].
  const shown = (k) => {
    for (; k < length; k++) {
      const top = topOf(k);
      if (top !== null) return [k, top];
    }
    return [length, Infinity];
  };
  const starts = [];
  let [at, top] = shown(0);
  for (let step = 16; at < length; ) {
    const below = (k) => shown(k)[1] > top + 1;
    let low = at;
    let high = at + step;
    while (high < length && !below(high)) {
      low = high;
      high += step;
    }
    while (high - low > 1) {
      const mid = (low + high) >> 1;
      if (below(mid)) high = mid;
      else low = mid;
    }
    const next = shown(high);
    if (next[0] >= length) break;
    starts.push(next[0]);
    step = Math.max(2, next[0] - at);
    [at, top] = next;
  }
  return starts;
}

// `fn`, a function run in the page, with lineStarts beside it.
function withLineStarts(fn) {
  return `(...args) => {
  const lineStarts = ${lineStarts};
  return (${fn})(...args);
}`;
}

// Ordinary text as authors write it (rules, rows of symbols, long addresses
// in several scripts, long words, Thai sentences without spaces): the text a
// reader selects is the text as written, and its lines break where those of
// the same text in a paragraph of its own break, at every width; and
// descriptions in several languages break their lines where the same
// description does with each text in one node.
test("ordinary text selects as written and breaks its lines where the text as written does", { timeout: 300_000 }, async () => {
  const thai = "สวัสดีครับนี่คือม็อดใหม่ที่ทำให้เกมเร็วขึ้นมากและเพิ่มบล็อกใหม่มากกว่าสองร้อยชนิดให้กับโลกของคุณ";
  const TEXTS = [
    "━".repeat(56),
    "▬".repeat(56),
    "═".repeat(120),
    "⭐".repeat(40),
    "https://пример.рф/страница/очень-длинный-путь-к-файлу-без-пробелов",
    "https://مثال.إختبار/صفحة/مسار-طويل-جدا-إلى-الملف-بدون-مسافات-1234",
    "https://उदाहरण.भारत/पृष्ठ/फ़ाइल-का-बहुत-लंबा-रास्ता-जिसमें-कोई-रिक्त-स्थान-नहीं-है",
    "https://ตัวอย่าง.ไทย/หน้า/เส้นทางยาวมากไปยังไฟล์โดยไม่มีช่องว่าง",
    "Donaudampfschifffahrtselektrizitätenhauptbetriebswerkbauunterbeamtengesellschaft".repeat(2),
    "Рентгеноэлектрокардиографического-превысокомногорассмотрительствующий".repeat(3),
    "مرحبا بكم في عالم ماينكرافت الجديد، مع أكثر من ٢٠٠ كتلة جديدة وسرعة أعلى بكثير. ".repeat(20).trim(),
    thai.repeat(6),
    ("https://пример.рф/" + "очень-длинный-путь/".repeat(12) + " ").repeat(12).trim(),
  ];
  const SENTENCES = [
    "Этот мод ускоряет игру и добавляет более 200 новых блоков, а также «Erweiterungen» для миров — версия 1.20.1.",
    "مرحبا بكم في عالم ماينكرافت الجديد، مع أكثر من ٢٠٠ كتلة جديدة (Minecraft 1.20.1) وسرعة أعلى بكثير.",
    "สวัสดีครับนี่คือม็อดใหม่ที่ทำให้เกมเร็วขึ้นมาก Minecraft 1.20.1 และเพิ่มบล็อกใหม่มากกว่าสองร้อยชนิด",
    "नमस्ते, यह एक नया मॉड है जो खेल को तेज़ बनाता है और दो सौ से अधिक नए ब्लॉक जोड़ता है।",
    "בְּרֵאשִׁית מוד חדש ל-Minecraft 1.20.1 עם תמיכה בעברית ובערבית، 2024, ועוד הרבה.",
    "这个模组让游戏运行得更快，并增加了两百多种新方块（适用于Minecraft 1.20.1），让你的世界更加丰富多彩。「注意」：请先备份存档！",
    "このモッドはゲームを高速化し、二百以上の新しいブロックを追加します（Minecraft 1.20.1対応）。「ワールド」のバックアップを忘れずに！ちょっとしたコツ：ショートカットキー。",
    "이 모드는 게임을 더 빠르게 만들고 200개 이상의 새 블록을 추가합니다. 「주의」: 먼저 세계를 백업하세요! 설정은 서버와 클라이언트 모두에서 바꿀 수 있습니다.",
  ];
  const descriptions = SENTENCES.map((sentence) => {
    const paragraph = (n) => Array.from({ length: n }, (_, k) => (k % 8 === 7 ? `**${sentence.slice(0, 12)}** ` : "") + sentence).join(" ");
    return [`## ${sentence.slice(0, 20)}`, paragraph(14), `- ${paragraph(2)}`, `- ${sentence}`, `> ${paragraph(6)}`, paragraph(20)].join("\n\n");
  });
  const { r, same } = await app.exec(withLineStarts((texts, descriptions) => {
    const view = document.querySelector("#view");
    const r = texts.map((text) => {
      const ours = h("div", { class: "md" }, renderMarkdown(text));
      const written = h("div", { class: "md" }, h("p", null, text));
      view.append(ours, written);
      const selection = window.getSelection();
      selection.selectAllChildren(ours);
      const selected = selection.toString().trim();
      selection.removeAllRanges();
      const widths = [220, 380, 560].map((width) => {
        ours.style.width = written.style.width = `${width}px`;
        return { width, ours: lineStarts(ours), written: lineStarts(written) };
      });
      ours.remove();
      written.remove();
      return { selected, widths };
    });
    const same = descriptions.map((text) => {
      const ours = h("div", { class: "md" }, renderMarkdown(text));
      const joined = ours.cloneNode(true);
      joined.normalize();
      const textCount = (box) => document.evaluate("count(.//text())", box, null, XPathResult.NUMBER_TYPE).numberValue;
      view.append(ours, joined);
      ours.style.width = joined.style.width = "380px";
      const seen = { split: textCount(ours) > textCount(joined), wbr: ours.querySelectorAll("wbr").length, ours: lineStarts(ours), joined: lineStarts(joined) };
      ours.remove();
      joined.remove();
      return seen;
    });
    return { r, same };
  }), TEXTS, descriptions);
  TEXTS.forEach((text, n) => {
    assert.ok(r[n].selected === text, `${text.slice(0, 30)}: selected ${JSON.stringify(r[n].selected.slice(0, 80))}`);
    for (const { width, ours, written } of r[n].widths) {
      if (width === 220) assert.ok(written.length > 0, `${text.slice(0, 30)}: one line at ${width} px`);
      assert.deepEqual(ours, written, `${text.slice(0, 30)} at ${width} px: lines begin at other places`);
    }
  });
  same.forEach((seen, n) => {
    assert.equal(seen.wbr, 0, `${SENTENCES[n].slice(0, 20)}: places to break were added`);
    assert.ok(seen.split && seen.ours.length > 20, `${SENTENCES[n].slice(0, 20)}: ${seen.ours.length} lines, texts split: ${seen.split}`);
    assert.deepEqual(seen.ours, seen.joined, `${SENTENCES[n].slice(0, 20)}: lines begin at other places than with each text in one node`);
  });
});

// Prose as descriptions in Chinese, Japanese, Korean and Thai carry it: no
// space in Chinese and Japanese, spaces between the words of Korean and
// between the sentences of Thai, whose words are written together.
const PROSE = {
  Chinese: [
    "这个模组为游戏增加了两百多种新方块，包括各种石材、木材和装饰用的灯具。",
    "「注意」：安装之前请先备份你的存档，以免数据丢失！",
    "你可以在设置界面里调整生成频率、矿石数量以及结构的间距。",
    "为什么要使用这个模组？因为它让探索变得更加有趣，也让建筑有了更多的选择。",
    "本模组与大多数优化模组兼容，但与旧版本的光影包可能会有冲突。",
    "如果遇到问题，请在反馈页面留下你的日志文件和模组列表，我们会尽快回复。",
    "新的生物群系里有茂密的竹林、雾气缭绕的山谷和闪闪发光的洞穴。",
    "感谢所有参与翻译和测试的玩家，没有你们就没有今天的版本！",
    "服务器端和客户端都需要安装，否则进入世界时会提示缺少内容。",
    "我们每个月更新一次，修复已知的错误，并加入玩家们提出的新点子。",
    "《方块百科》里列出了每一种方块的配方——从普通的砖块到会发光的水晶。",
    "“铁砧”和“锻造台”现在可以修理附魔过的工具了。",
  ],
  Japanese: [
    "このモッドはゲームを高速化し、二百以上の新しいブロックを追加します。",
    "「ワールド」のバックアップを忘れずに取っておいてください！",
    "設定画面では、鉱石の出現頻度やダンジョンの間隔を自由に変更できます。",
    "どうしてこのモッドを使うのか？探検がもっと楽しくなるからです。",
    "ほとんどの軽量化モッドと一緒に使えますが、古いシェーダーパックとは相性が悪いことがあります。",
    "不具合を見つけたら、ログファイルとモッドの一覧を添えて報告してください。",
    "新しいバイオームには、竹林や霧の谷、キラキラ光る洞窟がたくさんあります。",
    "翻訳とテストに協力してくれたプレイヤーの皆さん、本当にありがとうございました！",
    "サーバーとクライアントの両方にインストールする必要があります。",
    "ちょっとしたコツ：ショートカットキーを使うと、インベントリの整理がぐっと楽になります。",
    "『クラフト図鑑』には、すべてのレシピが載っています――普通のレンガから光るクリスタルまで。",
    "ジャックとチョコチップクッキーのレシピは、ちょっぴり変わりました。",
  ],
  Korean: [
    "이 모드는 게임을 더 빠르게 만들고 200개 이상의 새 블록을 추가합니다.",
    "「주의」: 설치하기 전에 먼저 세계를 백업하세요!",
    "설정 화면에서 광석이 나오는 빈도와 구조물 사이의 간격을 바꿀 수 있습니다.",
    "왜 이 모드를 써야 할까요? 탐험이 훨씬 더 즐거워지기 때문입니다.",
    "대부분의 최적화 모드와 함께 쓸 수 있지만, 오래된 셰이더 팩과는 충돌할 수 있습니다.",
    "문제가 생기면 로그 파일과 모드 목록을 첨부해서 알려 주세요.",
    "새로운 생물 군계에는 울창한 대나무 숲, 안개 낀 골짜기, 반짝이는 동굴이 있습니다.",
    "번역과 테스트에 참여해 주신 모든 플레이어분들께 감사드립니다!",
    "서버와 클라이언트 모두에 설치해야 합니다.",
    "작은 팁: 단축키를 쓰면 인벤토리 정리가 훨씬 쉬워집니다.",
  ],
  Thai: [
    "ม็อดนี้เพิ่มบล็อกใหม่มากกว่าสองร้อยชนิดและทำให้เกมทำงานได้เร็วขึ้นมาก",
    "กรุณาสำรองข้อมูลโลกของคุณก่อนติดตั้งทุกครั้ง",
    "คุณสามารถปรับความถี่ของแร่และระยะห่างของสิ่งก่อสร้างได้ในหน้าการตั้งค่า",
    "ไบโอมใหม่มีป่าไผ่หนาทึบหุบเขาที่เต็มไปด้วยหมอกและถ้ำที่ส่องแสงระยิบระยับ",
    "หากพบปัญหาโปรดส่งไฟล์บันทึกและรายชื่อม็อดที่ใช้มาให้เราทางหน้าแจ้งปัญหา",
    "ขอขอบคุณผู้เล่นทุกคนที่ช่วยแปลและทดสอบเวอร์ชันนี้",
    "ต้องติดตั้งทั้งฝั่งเซิร์ฟเวอร์และฝั่งไคลเอนต์มิฉะนั้นจะเข้าโลกไม่ได้",
    "เราอัปเดตเดือนละครั้งเพื่อแก้ไขข้อผิดพลาดและเพิ่มความคิดใหม่ๆจากผู้เล่น",
  ],
  // The other scripts whose words the engine finds with a dictionary.
  Lao: [
    "ມອດນີ້ເພີ່ມບລັອກໃໝ່ຫຼາຍກວ່າສອງຮ້ອຍຊະນິດແລະເຮັດໃຫ້ເກມແລ່ນໄວຂຶ້ນ",
    "ກະລຸນາສຳຮອງຂໍ້ມູນໂລກຂອງທ່ານກ່ອນຕິດຕັ້ງທຸກຄັ້ງ",
    "ທ່ານສາມາດປັບຄວາມຖີ່ຂອງແຮ່ແລະໄລຍະຫ່າງຂອງສິ່ງກໍ່ສ້າງໄດ້ໃນໜ້າການຕັ້ງຄ່າ",
    "ຂອບໃຈຜູ້ຫຼິ້ນທຸກຄົນທີ່ຊ່ວຍແປພາສາແລະທົດສອບເວີຊັນນີ້",
    "ຕ້ອງຕິດຕັ້ງທັງຢູ່ເຊີບເວີແລະຢູ່ເຄື່ອງຂອງຜູ້ຫຼິ້ນບໍ່ດັ່ງນັ້ນຈະເຂົ້າໂລກບໍ່ໄດ້",
    "ຖ້າພົບບັນຫາກະລຸນາສົ່ງໄຟລ໌ບັນທຶກແລະລາຍຊື່ມອດມາໃຫ້ພວກເຮົາ",
  ],
  Khmer: [
    "ម៉ូដនេះបន្ថែមប្លុកថ្មីជាងពីររយប្រភេទហើយធ្វើឱ្យហ្គេមដំណើរការលឿនជាងមុន",
    "សូមបម្រុងទុកពិភពលោករបស់អ្នកមុនពេលដំឡើងរាល់ដង",
    "អ្នកអាចកែប្រែភាពញឹកញាប់នៃរ៉ែនិងចម្ងាយរវាងសំណង់បាននៅក្នុងទំព័រការកំណត់",
    "សូមអរគុណអ្នកលេងទាំងអស់ដែលបានជួយបកប្រែនិងសាកល្បងកំណែនេះ",
    "ត្រូវតែដំឡើងទាំងនៅលើម៉ាស៊ីនមេនិងម៉ាស៊ីនភ្ញៀវបើមិនដូច្នោះទេនឹងមិនអាចចូលពិភពលោកបានទេ",
    "ប្រសិនបើអ្នកជួបបញ្ហាសូមផ្ញើឯកសារកំណត់ហេតុនិងបញ្ជីម៉ូដមកយើង",
  ],
  Myanmar: [
    "ဤမော့ဒ်သည်ဂိမ်းကိုပိုမိုမြန်ဆန်စေပြီးဘလောက်အသစ်နှစ်ရာကျော်ထည့်ပေးသည်။",
    "ထည့်သွင်းခြင်းမပြုမီသင့်ကမ္ဘာကိုအရန်သိမ်းဆည်းထားပါ။",
    "သတ်မှတ်ချက်စာမျက်နှာတွင်သတ္တုရိုင်းများပေါ်လာနှုန်းကိုပြောင်းလဲနိုင်ပါသည်။",
    "ဘာသာပြန်ပေးသူများနှင့်စမ်းသပ်ပေးသူများအားလုံးကိုကျေးဇူးတင်ပါသည်။",
    "ဆာဗာနှင့်ကလိုင်းယင့်နှစ်ခုလုံးတွင်ထည့်သွင်းရန်လိုအပ်ပါသည်။",
    "ပြဿနာတစ်ခုခုတွေ့ပါကမှတ်တမ်းဖိုင်နှင့်မော့ဒ်စာရင်းကိုပို့ပေးပါ။",
  ],
};

// A paragraph of at least `size` characters: `sentences` in an order drawn
// from `seed` (the minimal standard generator), joined by `gap`.
function prose(sentences, size, seed, gap = "") {
  let text = "";
  for (let s = seed; text.length < size; ) {
    s = (s * 48271) % 0x7fffffff;
    text += (text && gap) + sentences[s % sentences.length];
  }
  return text;
}

// Paragraphs of 500 to 5,000 characters in Chinese, Japanese, Korean and
// Thai, with the fonts a user of each has (Noto CJK, TLWG): at every width
// from 300 to 900 px their lines begin where those of the same paragraphs,
// each one text node, begin, and nothing is added (but places to break in a
// run of Thai of more than a thousand characters without a space, between
// two of its words).
test("paragraphs of Chinese, Japanese, Korean and Thai break their lines where each in one text node does, at every width", { timeout: 300_000 }, async () => {
  for (const lang of ["zh", "ja", "ko", "th"]) {
    const fonts = execFileSync("fc-list", [`:lang=${lang}`, "family"], { encoding: "utf8" }).trim();
    assert.ok(fonts, `no font for ${lang} (fonts-noto-cjk and fonts-thai-tlwg, scripts/deps)`);
  }
  // [characters, seed]
  const PARAGRAPHS = [[500, 1], [1_500, 18], [3_000, 23], [5_000, 17]];
  const paragraphs = (sentences, gap) => PARAGRAPHS.map(([size, seed]) => prose(sentences, size, seed, gap));
  const DESCRIPTIONS = [
    ["Chinese", paragraphs(PROSE.Chinese), false],
    ["Japanese", paragraphs(PROSE.Japanese), false],
    ["Korean", paragraphs(PROSE.Korean, " "), false],
    ["Thai", paragraphs(PROSE.Thai, " "), false],
    ["Thai written without a space", [prose(PROSE.Thai, 5_000, 3)], true],
  ];
  const seen = await app.exec(
    withLineStarts((descriptions) => {
      const view = document.querySelector("#view");
      return descriptions.map(([, paragraphs]) => {
        const ours = h("div", { class: "md" }, renderMarkdown(paragraphs.join("\n\n")));
        const written = h("div", { class: "md" }, paragraphs.map((text) => h("p", null, text)));
        view.append(ours, written);
        const texts = (box) => document.evaluate("count(.//text())", box, null, XPathResult.NUMBER_TYPE).numberValue;
        const r = { same: ours.textContent === written.textContent, split: texts(ours) > texts(written), wbr: ours.querySelectorAll("wbr").length, moved: [] };
        for (let width = 300; width <= 900; width += 20) {
          ours.style.width = written.style.width = `${width}px`;
          const [a, b] = [lineStarts(ours), lineStarts(written)];
          const k = a.findIndex((start, n) => start !== b[n]);
          if (k >= 0 || a.length !== b.length) r.moved.push(`${width} px: ${a[k] ?? "none"} instead of ${b[k] ?? "none"}`);
        }
        ours.remove();
        written.remove();
        return r;
      });
    }),
    DESCRIPTIONS,
  );
  DESCRIPTIONS.forEach(([name, , breaks], n) => {
    const r = seen[n];
    assert.ok(r.same && r.split, `${name}: the text as written (${r.same}) in more than one node each (${r.split})`);
    assert.ok(breaks ? r.wbr > 0 : r.wbr === 0, `${name}: ${r.wbr} places to break added`);
  });
  const moved = DESCRIPTIONS.map(([name], n) => [name, seen[n].moved]).filter(([, widths]) => widths.length);
  assert.deepEqual(Object.fromEntries(moved), {}, "lines begin at other places than in one text node, at these of 31 widths");
});

// Where the segmenter puts a place depends on the words that follow it: the
// places wordBreaks finds, in windows of the text, are those of the whole
// run read at once, in each of the scripts whose words the engine finds with
// a dictionary.
test("the places between the words of Thai, Lao, Khmer and Myanmar are those of the whole run", { timeout: 120_000 }, async () => {
  const runs = ["Thai", "Lao", "Khmer", "Myanmar"].map((script) => [script, prose(PROSE[script], 5_000, 3)]);
  const seen = await app.exec((runs) => {
    const segmenter = new Intl.Segmenter(undefined, { granularity: "word" });
    return runs.map(([, text]) => ({
      found: wordBreaks(text),
      whole: [...segmenter.segment(text)].map((s) => s.index).filter((index) => index > 0),
    }));
  }, runs);
  const other = {};
  runs.forEach(([script, text], n) => {
    const { found, whole } = seen[n];
    assert.ok(text.length >= 5_000 && whole.length > 500, `${script}: ${whole.length} places`);
    const extra = found.filter((at) => !whole.includes(at));
    const missing = whole.filter((at) => !found.includes(at));
    if (extra.length || missing.length) other[script] = { extra, missing };
  });
  assert.deepEqual(other, {}, "places other than the whole run's");
});
