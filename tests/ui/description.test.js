// Project descriptions in a real browser: Markdown and HTML, friendly and
// hostile, rebuilt into elements; compared as a serialised DOM in which every
// attribute shows.

const { before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { launch, test, ROOT } = require("./harness.js");
const { FORMS, markdownRunTimes, slowCases } = require("./markdown_runs.js");
const { withTimed, msList } = require("./timing.js");

let browser;
let page;
before(async () => {
  browser = await launch();
  page = await browser.open({ answers: { open_url: { ok: null } } });
});
after(async () => {
  await browser?.close();
});

// A node serialised, in the page: tags with every attribute, texts with < and
// > escaped. Handed to the page as its source.
function serialize(node) {
  if (node.nodeType === Node.TEXT_NODE) return node.data.replace(/</g, "&lt;").replace(/>/g, "&gt;");
  const inner = [...node.childNodes].map(serialize).join("");
  if (node.nodeType !== Node.ELEMENT_NODE) return inner;
  const attrs = [...node.attributes].map((a) => ` ${a.name}="${a.value}"`).join("");
  return `<${node.localName}${attrs}>${inner}</${node.localName}>`;
}
const SERIALIZE = serialize.toString();

// Renders each input with `fn` ("renderMarkdown" or "renderHtml") and answers
// the serialised result.
function renderAll(fn, inputs) {
  return page.evaluate(
    ([name, texts, serializer]) => {
      const ser = new Function(`return (${serializer})`)();
      return texts.map((t) => ser(window[name](t)));
    },
    [fn, inputs, SERIALIZE],
  );
}

const LINK = (url, text) => `<span class="lnk" role="link" tabindex="0" title="${url}">${text}</span>`;
const IMG = (src, alt = "") => `<img src="${src}" alt="${alt}" loading="lazy" decoding="async" referrerpolicy="no-referrer"></img>`;
const MODRINTH_PNG = "https://cdn.modrinth.com/data/a/b.png";

const MARKDOWN = [
  ["# Top\n#### four\n##### five\n###### six ##", "<h1>Top</h1><h4>four</h4><h4>five</h4><h4>six</h4>"],
  ["one  \ntwo\n\nthree", "<p>one<br></br>two</p><p>three</p>"],
  ["**b** __u__ ~~s~~ `<i>` *e*", "<p><strong>b</strong> <strong>u</strong> <s>s</s> <code>&lt;i&gt;</code> <em>e</em></p>"],
  ["a * b [c d __e `f", "<p>a * b [c d __e `f</p>"],
  [
    `[site](https://example.org "t") [plain](http://example.org) [js](javascript:alert(1))`,
    `<p>${LINK("https://example.org", "site")} <span>plain</span> <span>js</span>)</p>`,
  ],
  [
    `![logo](${MODRINTH_PNG}) ![off](https://evil.example/x.png)![http](http://cdn.modrinth.com/x.png)`,
    `<p>${IMG(MODRINTH_PNG, "logo")} </p>`,
  ],
  ["[![pic](https://evil.example/p.png) more](https://example.org)", `<p>${LINK("https://example.org", " more")}</p>`],
  [
    `<script>alert(1)</script> x<br/>y<BR class="z"><img src="${MODRINTH_PNG}" onerror="x()"><img src='https://evil.example/i.png'>`,
    `<p>alert(1) x<br></br>y<br></br>${IMG(MODRINTH_PNG)}</p>`,
  ],
  ["&amp;lt; &euro; &quot;q&quot; &#39;s&nbsp;t", `<p>&lt; &euro; "q" 's t</p>`],
  ["- a\n  - b\n- c\n1. d", "<ul><li>a<ul><li>b</li></ul></li><li>c<ol><li>d</li></ol></li></ul>"],
  ["- a\n  hidden\n- b\n\nafter", "<ul><li>a</li><li>b</li></ul><p>after</p>"],
  ["- a\n    - b\n    - c\n- d", "<ul><li>a<ul><li>b</li><li>c</li></ul></li><li>d</li></ul>"],
  ["  - a\n  - b", "<ul><li>a</li><li>b</li></ul>"],
  ["```js\nx < y\n\n# no heading", "<pre><code>x &lt; y\n\n# no heading</code></pre>"],
  ["~~~\ncode\n~~~\nafter", "<pre><code>code</code></pre><p>after</p>"],
  ["> q1\n> > q2\nafter", "<blockquote><p>q1</p><blockquote><p>q2</p></blockquote></blockquote><p>after</p>"],
  [
    "| a | b |\n|---|:--:|\n| 1 | **2** |\n|3|\nend",
    "<table><thead><tr><th>a</th><th>b</th></tr></thead><tbody><tr><td>1</td><td><strong>2</strong></td></tr>" +
      "<tr><td>3</td></tr></tbody></table><p>end</p>",
  ],
  ["text\n***\n* * *\n- - -", "<p>text</p><hr></hr><hr></hr><hr></hr>"],
];

const HTML = [
  [
    `<p style="color:red" onclick="x()">Hi <b>b</b> <i>i</i> <span>s</span> <u>u</u></p><script>alert(1)</script>`,
    "<p>Hi <strong>b</strong> <em>i</em> s <u>u</u></p>",
  ],
  [
    `<a href="https://example.org" target="_blank">ok</a><a href="http://example.org">plain</a><a href="javascript:alert(1)">js</a>`,
    `${LINK("https://example.org", "ok")}plainjs`,
  ],
  [
    `<img src="https://media.forgecdn.net/a.png" alt="A" onerror="x()"><img src="https://evil.example/b.png"><img src="http://edge.forgecdn.net/c.png"><img src="nonsense">`,
    IMG("https://media.forgecdn.net/a.png", "A"),
  ],
  [
    "<table><tr><td><table><tr><td>in</td></tr></table></td></tr></table>",
    "<table><tbody><tr><td><table><tbody><tr><td>in</td></tr></tbody></table></td></tr></tbody></table>",
  ],
  [
    "<h6>h</h6><center>c</center><section>s</section><strike>x</strike><del>y</del><h2>t</h2>",
    "<h4>h</h4><div>c</div><div>s</div><s>x</s><s>y</s><h2>t</h2>",
  ],
  [
    `<iframe src="https://example.org"></iframe><form><input value="v"><button>b</button>t</form><style>p{}</style><svg><text>svg</text></svg><video><source></video>ok`,
    "ok",
  ],
  ["<!-- note --><template><b>t</b></template><div><font color=red>kept</font></div>", "<div>kept</div>"],
];

test("Markdown becomes allowed elements only, hostile input included", async () => {
  const got = await renderAll("renderMarkdown", MARKDOWN.map(([input]) => input));
  MARKDOWN.forEach(([input, want], n) => assert.equal(got[n], want, JSON.stringify(input)));
});

test("HTML is rebuilt from the allow-list without a single attribute of its own", async () => {
  const got = await renderAll("renderHtml", HTML.map(([input]) => input));
  HTML.forEach(([input, want], n) => assert.equal(got[n], want, JSON.stringify(input)));
});

// Comments and the like are cut before the engine reads the text (tens of
// thousands side by side took WebKit's HTML reader seconds); what is shown
// stays what the engine shows of the text as written.
test("comments, processing instructions and doctypes show nothing, and the text around them stays as written", async () => {
  const INPUTS = [
    "a<!-- x -->b", "a<!-->b", "a<!--->b", "a<!---->b", "a<!--x--!>b", "a<!--x--!-->b", "a<!--<!-- x -->b",
    "a<!x>b", "a<!>b", "a<?x?>b", "a<?>b", "a</ x>b", "a</>b", "a</3>b", "a<!--", "a<?x", "a</",
    "<!DOCTYPE html><p>a</p>", "a<!DOCTYPE x>b", "a<![CDATA[x]]>b", "<<!---->b>c", "&no<!---->t;", "&amp<!---->;x", "1 <!-- a --> < 2 </p> &lt;!-- &gt;",
    "<textarea><b>bold</b> <i>x</i></textarea>", "<title>a <em>b</em></title>c", "<script><!-- x --></script>a",
    "<p><b>a<i>b</i></b> <strong>c</strong> <A HREF=\"https://example.org\">d</A></p>",
  ];
  const r = await page.evaluate((inputs) =>
    inputs.map((text) => {
      const engine = new DOMParser().parseFromString(text, "text/html").body;
      for (const dropped of engine.querySelectorAll("script")) dropped.remove();
      const box = document.createElement("div");
      box.append(renderHtml(text));
      return [box.textContent, engine.textContent];
    }),
  INPUTS);
  INPUTS.forEach((text, n) => assert.equal(r[n][0], r[n][1], JSON.stringify(text)));
});

// An element outside the allow-list stands for its children: they are added
// to its parent once, however deep it is nested (each level copied all of
// them again, and 500 levels around tens of thousands took WebKit 20 s).
// What the rebuilding from the engine's reading adds to arrays is counted,
// nested 500 levels deep and at one level: as many either way.
test("children of unlisted elements are added once, however deep", async () => {
  const r = await page.evaluate(() => {
    const added = (text) => {
      const shown = renderHtml(text).textContent.length;
      if (shown !== 40000) throw new Error(`${shown} characters shown`);
      const body = new DOMParser().parseFromString(text, "text/html").body;
      const push = Array.prototype.push;
      let count = 0;
      Array.prototype.push = function (...items) {
        count += items.length;
        return Reflect.apply(push, this, items);
      };
      try {
        htmlNodes(body, [], pieceCount());
      } finally {
        Array.prototype.push = push;
      }
      return count;
    };
    const children = "a<wbr>".repeat(40000);
    return { flat: added(children), deep: added("<x>".repeat(500) + children) };
  });
  assert.ok(r.flat >= 40000, `${r.flat} added at one level`);
  assert.ok(r.deep <= r.flat + 500, `500 levels deep: ${r.deep} added, at one level ${r.flat}`);
});

test("nothing of a hostile description runs, and links open only through open_url", async () => {
  const hostile = `<img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script><a href="https://example.org/x">go</a>`;
  const r = await page.evaluate(async (text) => {
    const view = $("#view");
    view.replaceChildren(h("div", { class: "md" }, renderHtml(text), renderMarkdown("[md](https://example.org/m) [no](http://example.org/n)")));
    const links = view.querySelectorAll(".lnk");
    __bridge.calls.length = 0;
    links[0].click();
    links[1].dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    view.querySelector(".md > p > span:not(.lnk)").click();
    await new Promise((r) => setTimeout(r, 0));
    return {
      anchors: view.querySelectorAll("a, script, [onerror]").length,
      // What the links asked for (the page checks for updates on its own meanwhile).
      calls: __bridge.calls.filter((c) => c.cmd === "open_url").map((c) => [c.cmd, c.args.url]),
      pwned: window.__pwned ?? null,
    };
  }, hostile);
  assert.equal(r.anchors, 0);
  assert.deepEqual(r.calls, [
    ["open_url", "https://example.org/x"],
    ["open_url", "https://example.org/m"],
  ]);
  assert.equal(r.pwned, null);
});

test("very long inputs are cut at their limits and read in one pass", async () => {
  const r = await page.evaluate(() => {
    const text = (f) => f.textContent.length;
    return {
      markdown: text(renderMarkdown("a".repeat(300000))),
      html: text(renderHtml("<p>" + "x".repeat(300000))),
      // Forms that never close, which a scan from every opening would read to the end each time.
      openings: text(renderMarkdown("![".repeat(40000) + "[a](" + "[".repeat(40000) + "**".repeat(30000) + "<a".repeat(20000))),
      quotes: renderMarkdown(">".repeat(5000) + " deep").querySelectorAll("blockquote").length,
    };
  });
  assert.equal(r.markdown, 200000);
  assert.equal(r.html, 300000 - 3);
  assert.equal(r.openings, 200000);
  assert.equal(r.quotes, 17, "quotes nest 16 levels below the first, then keep their text");
});

// Trees however deep: formatting left open is made again, in one chain, for
// every element of the list, which nests thousands of distinct ones (the
// engine's own reader does so too); other elements nest no deeper than the
// engine's limit. The walk of such a tree ran out of stack. Each renders with
// all of its text, and nothing deeper than that limit.
test("HTML of any depth renders with its text", async () => {
  const numbered = (n, make) => Array.from({ length: n }, (_, i) => make(i)).join("");
  const SHAPES = [
    ["distinct bold left open, then paragraphs", numbered(3000, (i) => `<b title=${i}>`) + "<p>p</p>".repeat(3000), "p".repeat(3000)],
    ["distinct emphasis and underlines left open, then list items", numbered(3000, (i) => `<i class=${i}><u>`) + "<li>a".repeat(1000), "a".repeat(1000)],
    ["distinct font and code left open, then cells", numbered(3000, (i) => `<font color=${i}><code>`) + "<table><td>c".repeat(500), "c".repeat(500)],
    ["distinct links left open, then paragraphs", numbered(3000, (i) => `<a href="https://x.example/${i}">`) + "<p>l</p>".repeat(1000), "l".repeat(1000)],
    ["bold nested", "<b>".repeat(5000) + "deep", "deep"],
    ["blocks nested", "<div><blockquote>".repeat(3000) + "deep", "deep"],
    ["lists nested", "<ul><li>".repeat(3000) + "deep", "deep"],
    ["tables nested", "<table><tr><td>".repeat(2000) + "deep", "deep"],
    ["unlisted elements nested", "<x>".repeat(5000) + "deep", "deep"],
  ];
  const r = await page.evaluate((shapes) =>
    shapes.map(([name, text]) => {
      try {
        const box = document.createElement("div");
        box.append(renderHtml(text));
        const deepest = [...box.querySelectorAll("*")].reduce((most, el) => {
          let depth = 0;
          for (let up = el; up !== box; up = up.parentElement) depth++;
          return Math.max(most, depth);
        }, 0);
        return { name, text: box.textContent.replace(/\s+/g, ""), deepest };
      } catch (error) {
        return { name, error: String(error) };
      }
    }),
  SHAPES);
  SHAPES.forEach(([name, , shows], i) => {
    assert.equal(r[i].error, undefined, name);
    assert.equal(r[i].text, shows, name);
    assert.ok(r[i].deepest <= 512, `${name}: ${r[i].deepest} elements deep`);
  });
});

test("a link inside a link opens one address per activation, the innermost one", async () => {
  const r = await page.evaluate(() => {
    const view = $("#view");
    view.replaceChildren(h("div", { class: "md" }, renderMarkdown("[a [b](https://x.example/in) c](https://y.example/out)")));
    const [outer, inner] = view.querySelectorAll(".lnk");
    const enter = (el) => el.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    const opened = [];
    for (const act of [() => inner.click(), () => enter(inner), () => outer.click(), () => enter(outer)]) {
      __bridge.calls.length = 0;
      act(); // the handlers run inside the dispatch, and the stand-in bridge records each call there
      opened.push(__bridge.calls.filter((c) => c.cmd === "open_url").map((c) => c.args.url));
    }
    return { nested: outer.contains(inner), opened };
  });
  assert.equal(r.nested, true);
  assert.deepEqual(r.opened, [["https://x.example/in"], ["https://x.example/in"], ["https://y.example/out"], ["https://y.example/out"]]);
});

test("a link is offered exactly when open_url would open it", async () => {
  // The same table drives the native side's test of open_url.
  const { cases } = JSON.parse(fs.readFileSync(path.join(ROOT, "tests/app/openable_links.json"), "utf8"));
  const got = await page.evaluate((list) => list.map(({ url }) => linkOk(url)), cases);
  cases.forEach(({ url, open }, n) => assert.equal(got[n], open, JSON.stringify(url)));
  const html = await renderAll("renderHtml", [`<a href=" https://example.org/x">spaced</a>`]);
  assert.deepEqual(html, ["spaced"]);
});

test("long runs of spaces or # at the input limit render in one pass", async () => {
  const BOUND_MS = 2500;
  const times = await page.evaluate(
    `(${withTimed((n, bound) => {
      const forms = ["a" + " ".repeat(n - 2) + "x", "# " + "#".repeat(n - 3) + "x", "a|b\n" + " ".repeat(n - 5) + "x", "-" + " -".repeat((n - 4) / 2) + "  x"];
      return forms.map((text) => timed(() => renderMarkdown(text), bound));
    })})(200000, ${BOUND_MS})`,
  );
  times.forEach((samples, n) => assert.ok(Math.min(...samples) < BOUND_MS, `form ${n}: ${msList(samples)}`));
});

test("every line form with a long run and any line's end renders in one pass", async () => {
  const BOUND_MS = 2500;
  // The page's function is sent as source text, with its arguments.
  const times = await page.evaluate(`(${markdownRunTimes})(${JSON.stringify(FORMS)}, 200000, ${BOUND_MS})`);
  assert.deepEqual(slowCases(times, BOUND_MS), []);
}, { timeout: 600_000 });

test("a word of very many formatted pieces keeps its text, with at most 32 of them formatted", async () => {
  const r = await page.evaluate(() => {
    const shown = (fragment) => {
      const box = document.createElement("div");
      box.append(fragment);
      return { text: box.textContent, pieces: box.querySelectorAll("strong, em, s, u, code, span").length };
    };
    return {
      emphasis: shown(renderMarkdown("*a".repeat(100000))),
      code: shown(renderMarkdown("`c`".repeat(66666))),
      links: shown(renderMarkdown("[a](https://x.example/)".repeat(8000))),
      nested: shown(renderMarkdown("~~" + "*a*b".repeat(1000) + "~~")),
      html: shown(renderHtml("<p>" + "<b>a</b><i>b</i>".repeat(10000) + "</p>")),
      // Spaces where no line may break keep a word together.
      noBreak: shown(renderMarkdown(["\u00a0", "\u202f", "\u2007", "\ufeff", "\u2060"].map((space) => `*${space}a*`.repeat(1000)).join(" "))),
      htmlNoBreak: shown(renderHtml("<p>" + "<b>a</b>&nbsp;".repeat(1000) + "</p>")),
      // Words of up to 32 pieces, and Chinese, whose lines break between any two characters, keep every piece.
      full: shown(renderMarkdown(("`c`".repeat(32) + " ").repeat(100) + "\n\n" + "**中**文".repeat(100))),
    };
  });
  const CASES = [
    ["emphasis", "a".repeat(100000), 32],
    ["code", "c".repeat(66666), 32],
    ["links", "a".repeat(8000), 32],
    ["nested", "ab".repeat(1000), 32],
    ["html", "ab".repeat(10000), 32],
    ["noBreak", ["\u00a0", "\u202f", "\u2007", "\ufeff", "\u2060"].map((space) => `${space}a`.repeat(1000)).join(" "), 5 * 32],
    ["htmlNoBreak", "a\u00a0".repeat(1000), 32],
    ["full", ("c".repeat(32) + " ").repeat(100) + "中文".repeat(100), 3300],
  ];
  for (const [name, text, pieces] of CASES) {
    assert.ok(r[name].text === text, `${name}: the text differs (${r[name].text.length} characters, ${text.length} wanted)`);
    assert.equal(r[name].pieces, pieces, name);
  }
});

test("a description's text is shown as written, never translated", async () => {
  const r = await page.evaluate(() => {
    const language = state.settings.language;
    state.settings.language = "en";
    applySettings();
    try {
      const box = document.createElement("div");
      box.append(renderMarkdown("Abbrechen\n\n**Einstellungen** `Löschen`\n\n- Schließen"), renderHtml("<p>Entfernen <b>Zurück</b></p>Weiter"));
      const texts = [];
      for (const walk = document.createTreeWalker(box, NodeFilter.SHOW_TEXT); walk.nextNode(); ) texts.push(walk.currentNode.data);
      return { english: tr("Abbrechen"), texts };
    } finally {
      state.settings.language = language;
      applySettings();
    }
  });
  assert.equal(r.english, "Cancel");
  assert.deepEqual(r.texts, ["Abbrechen", "Einstellungen", " ", "Löschen", "Schließen", "Entfernen ", "Zurück", "Weiter"]);
});

// Every node a description makes counts against one budget, whatever the
// syntax and the path that led to it; from the first node past it on, the
// rest shows as its text, with its line breaks and without its formatting, in
// parts the engine lays out only in sight. Breaks, pictures, lines of
// preformatted text and inline pieces went uncounted before and took WebKit
// seconds by the tens of thousands.
test("a description makes at most its budget of nodes, and past it keeps the rest as text with its line breaks", async () => {
  const n = (unit, count) => unit.repeat(count);
  const lines = (unit, count) => Array(count).fill(unit).join("\n");
  const PNG = "https://cdn.modrinth.com/data/a/b.png";
  // Each: the text, and the text as read with its line breaks (a tab between
  // cells); of "words", a line that goes on in the rest, only the words.
  const CASES = [
    ["list items", "renderMarkdown", n("- a\n", 5000), lines("a", 5000)],
    ["lines of a paragraph", "renderMarkdown", n("a\n", 5000), lines("a", 5000)],
    ["paragraphs", "renderMarkdown", n("a\n\n", 5000), lines("a", 5000)],
    ["headings", "renderMarkdown", n("# *a*\n", 5000), lines("a", 5000)],
    ["quotes", "renderMarkdown", n("> a\n\n", 5000), lines("a", 5000)],
    ["table rows", "renderMarkdown", "|a|**b**|\n|--|--|\n" + n("|a|b|\n", 4999), lines("a\tb", 5000)],
    ["code lines", "renderMarkdown", "```\n" + n(" a\n", 5000) + "```\nafter", lines(" a", 5000) + "\nafter"],
    ["breaks in a line", "renderMarkdown", n("a<br>", 5000), n("a\n", 5000)],
    ["breaks alone", "renderMarkdown", n("<br>", 4999) + "z", n("\n", 4999) + "z"],
    ["pictures", "renderMarkdown", n(`![p](${PNG})x `, 4000), n("x ", 4000).trimEnd(), "words"],
    ["spaced emphasis", "renderMarkdown", n("*a* ", 10000), n("a ", 10000).trimEnd(), "words"],
    [
      "then other blocks",
      "renderMarkdown",
      n("- a\n", 3500) + "\n> q *e*\n\n|x|y|\n|--|--|\n|1|2|\n\n---\nlast  \nline",
      lines("a", 3500) + "\nq e\nx\ty\n1\t2\nlast\nline",
    ],
    ["HTML line breaks", "renderHtml", n("a<br>", 5000), n("a\n", 5000)],
    ["HTML items", "renderHtml", n("<li>a</li>", 5000), lines("a", 5000)],
    ["HTML pictures", "renderHtml", n(`<img src="${PNG}">x `, 5000), n("x ", 5000).trimEnd(), "words"],
    ["HTML preformatted lines", "renderHtml", "<pre>" + n(" a\n", 5000) + "</pre>after", lines(" a", 5000) + "\nafter"],
    ["HTML bold words", "renderHtml", n("<b>a</b> ", 10000), n("a ", 10000).trimEnd(), "words"],
    [
      "HTML rows",
      "renderHtml",
      "<table>" + n("<tr><td>a</td><td>b <b>c</b></td></tr>", 3000) + "</table><p>x\n  y</p><pre>p\n q</pre>",
      lines("a\tb c", 3000) + "\nx y\np\n q",
    ],
    ["HTML in unlisted elements", "renderHtml", n("<x>", 300) + n("<p>a</p><y>b</y>", 5000), lines("a\nb", 5000)],
  ];
  const r = await page.evaluate((cases) => {
    const BLOCKS = new Set(["p", "div", "h1", "h2", "h3", "h4", "ul", "ol", "li", "blockquote", "pre", "table", "tr", "hr"]);
    // The text as the page shows it, line by line: a line break after each
    // block, line break and part of the rest, a tab before each cell after a row's first.
    const read = (node, out) => {
      for (const kid of node.childNodes) {
        if (kid.nodeType === Node.TEXT_NODE) {
          out.text += kid.parentNode.closest("pre") ? kid.data : kid.data.replace(/\s+/g, " ");
          continue;
        }
        const lineStart = () => {
          if (out.text && !out.text.endsWith("\n")) out.text += "\n";
        };
        if (BLOCKS.has(kid.localName) || kid.classList?.contains("md-rest")) lineStart(); // a block begins a line
        if (kid.classList?.contains("md-rest")) {
          out.text += kid.textContent + "\n"; // each of its lines ends a line
          continue;
        }
        if (kid.localName === "br") out.text += "\n";
        if ((kid.localName === "td" || kid.localName === "th") && kid.previousElementSibling) out.text += "\t";
        read(kid, out);
        if (BLOCKS.has(kid.localName)) lineStart(); // and ends one
      }
      return out.text;
    };
    return cases.map(([, fn, text]) => {
      const box = document.createElement("div");
      box.append(window[fn](text));
      const rest = [...box.querySelectorAll(".md-rest")];
      const shown = [];
      for (const walk = document.createTreeWalker(box, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT); walk.nextNode(); ) {
        if (!walk.currentNode.parentNode.closest?.(".md-rest") && !walk.currentNode.classList?.contains("md-rest")) shown.push(walk.currentNode);
      }
      // The cost of what is shown: each node one unit, each line it begins four more.
      const LINE = new Set([...BLOCKS, "thead", "tbody", "th", "td", "br", "img"]);
      const units = shown.reduce((sum, node) => {
        if (node.nodeType === Node.TEXT_NODE) return sum + (node.parentNode.closest("pre") ? 5 * node.data.split("\n").length : 1);
        return sum + (LINE.has(node.localName) ? 5 : 1);
      }, 0);
      return {
        units,
        text: read(box, { text: "" }).replace(/\n$/, ""),
        outside: box.querySelectorAll(".md-rest *:not(wbr)").length,
        parts: rest.map((part) => part.textContent.split("\n").length),
      };
    });
  }, CASES);
  const words = (text) => text.replace(/\s+/g, " ").trim();
  CASES.forEach(([name, , , text, only], n) => {
    assert.ok(r[n].units <= 20000, `${name}: ${r[n].units} units shown`);
    assert.ok(r[n].parts.length > 0 || name.includes("unlisted"), `${name}: the budget was not reached`);
    const got = only === "words" ? words(r[n].text) : r[n].text;
    assert.ok(got === text.replace(/\n$/, ""), `${name}: the text differs: ${JSON.stringify(got.slice(0, 40))}…${JSON.stringify(got.slice(-40))} (${got.length}, ${text.length} wanted)`);
    assert.equal(r[n].outside, 0, name);
    assert.ok(r[n].parts.every((count) => count <= 200), `${name}: parts of ${r[n].parts}`);
  });
  // A description of usual size is shown whole.
  const usual = await page.evaluate(() => renderMarkdown("## T\n\ntext *e*\n\n- a\n- b\n\n".repeat(300)).querySelectorAll(".md-rest").length);
  assert.equal(usual, 0);
});

// Text reaches the page as it is written, in any language, and a reader who
// copies it gets what was written: only a cluster far past anything written
// in one is given places to break, as <wbr> elements (never characters), and
// never inside a cluster of ordinary length, never losing or moving a
// character; long runs that are costly to lay out are shown as written, past
// the budget in parts laid out when in sight (where a long run may be given
// places to break, as it shows as text alone there).
test("text shows and copies as written in any language; clusters past any language's forms get places to break that are no characters, and costly runs are shown as written, in parts", async () => {
  const thaiSentence = "สวัสดีครับนี่คือม็อดใหม่ที่ทำให้เกมเร็วขึ้นมากและเพิ่มบล็อกใหม่มากกว่าสองร้อยชนิดให้กับโลกของคุณ";
  const ORDINARY = [
    "Größere Welten, schnellere Chunks und über 200 neue Blöcke – für Minecraft 1.20.1.",
    "„Größere“ Welten — schnellere Chunks … und 5 € günstiger™",
    "مرحبا بكم في عالم ماينكرافت الجديد، مع أكثر من ٢٠٠ كتلة جديدة وسرعة أعلى بكثير.",
    "בְּרֵאשִׁית בָּרָא אֱלֹהִים אֵת הַשָּׁמַיִם וְאֵת הָאָרֶץ׃ וְהָאָרֶץ הָיְתָה תֹהוּ וָבֹהוּ",
    "नमस्ते, यह एक नया मॉड है जो खेल को तेज़ बनाता है और दो सौ से अधिक नए ब्लॉक जोड़ता है।",
    thaiSentence,
    "这个模组让游戏运行得更快，并增加了两百多种新方块，让你的世界更加丰富多彩。",
    "このモッドはゲームを高速化し、二百以上の新しいブロックを追加します。",
    "이 모드는 게임을 더 빠르게 만들고 200개 이상의 새 블록을 추가합니다.",
    "Этот мод ускоряет игру и добавляет более 200 новых блоков.",
    "Tiếng Việt có dấu, viết tách rời từng dấu.".normalize("NFD"),
    "👨‍👩‍👧‍👦 🏳️‍🌈 👍🏽 🇩🇪🇫🇷🇯🇵 🏴󠁧󠁢󠁳󠁣󠁴󠁿 ❤️ 1️⃣ 👩🏽‍💻",
    "Ein Mod für Minecraft (ماينكرافت) – Version 1.20.1 – עם תמיכה בעברית ובערבית، 2024.",
    "Z̴̡̙̤̞͉͚̯̞̠͍͑ͫ̓ͪ̂ͫ̽A̴̵̜̰͔ͫ͗͢L̠ͨͧͩ͘G̴̻͈͍͔̹̑͗̎̅͛́O̵̹̻̝̳͂̌̌͘ the zalgo line",
    "ཀུན་མཁྱེན་ཀློང་ཆེན་རབ་འབྱམས་པ། ܫܠܡܐ ᠮᠣᠩᠭᠣᠯ ສະບາຍດີ ជំរាបសួរ မင်္ဂလာပါ",
    // Rules, rows of symbols, long addresses and long words, as authors write them.
    "━".repeat(56),
    "▬".repeat(56),
    "⭐".repeat(24),
    "https://пример.рф/страница/очень-длинный-путь-к-файлу-без-пробелов",
    "https://مثال.إختبار/صفحة/مسار-طويل-جدا-إلى-الملف-بدون-مسافات-1234",
    "https://ตัวอย่าง.ไทย/หน้า/เส้นทางยาวมากไปยังไฟล์โดยไม่มีช่องว่าง",
    "https://उदाहरण.भारत/पृष्ठ/फ़ाइल-का-बहुत-लंबा-रास्ता",
    "Donaudampfschifffahrtselektrizitätenhauptbetriebswerkbauunterbeamtengesellschaft",
    "Рентгеноэлектрокардиографического-превысокомногорассмотрительствующий".repeat(3),
    thaiSentence.repeat(4),
    ("https://пример.рф/" + "очень-длинный-путь/".repeat(12) + " ").repeat(20).trim(),
  ];
  // Clusters longer than any language writes: given places to break.
  const CLUSTERS = [
    ["a letter with a thousand marks", "a" + "\u0301".repeat(1000)],
    ["emoji joined by joiners", "\u{1f44d}\u200d".repeat(500) + "\u{1f44d}"],
    ["consonants joined by viramas", "\u0915\u094d".repeat(500) + "\u0915"],
    ["prefixed number signs", "\u0600".repeat(500) + "1"],
  ];
  // Runs no line may break in that the engine shapes, tens of thousands of
  // characters long: shown as written, in parts laid out when in sight.
  const n = (unit, length = 30000) => unit.repeat(Math.ceil(length / unit.length));
  const RUNS = [
    ["a long Arabic word", n("\u0645\u0631\u062d\u0628\u0627")],
    ["Latin and Hebrew letters alternating", n("a\u05d0")],
    ["right-to-left overrides", n("\u202ea\u202c")],
    ["zero-width no-break spaces", n("a\ufeff")],
    ["Thai words and Latin letters", n("ไทยabc")],
    ["Thai letters and Latin letters, one each", n("ไa")],
    ["Lao words and digits", n("ລາວ123")],
    ["Khmer words and emoji", n("ខ្មែរ\u{1f600}")],
    ["Myanmar words and Arabic", n("မြန်မာمرح")],
    ["Thai and Khmer words", n("ไทยខ្មែរ")],
    ["Thai words and punctuation in runs of 200", n("ไทย-.,".repeat(34) + " ")],
  ];
  // The same in formatted pieces: [name, Markdown, HTML, the text shown].
  const PIECES = [["Thai words and Latin letters in bold pieces", "**ไทยabc**".repeat(5000), "<b>ไทยabc</b>".repeat(5000), "ไทยabc".repeat(5000)]];
  const r = await page.evaluate(
    ([ordinary, clusters, runs, pieces]) => {
      const graphemes = new Intl.Segmenter(undefined, { granularity: "grapheme" });
      // The text shown, the places to break given (offsets into it) and the
      // parts laid out when in sight.
      const shown = (fragment) => {
        const box = document.createElement("div");
        box.append(fragment);
        const breaks = [];
        let text = "";
        for (const walk = document.createTreeWalker(box, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT); walk.nextNode(); ) {
          const node = walk.currentNode;
          if (node.nodeType === Node.TEXT_NODE) text += node.data;
          else if (node.localName === "wbr") breaks.push(text.length);
        }
        return { text, breaks, parts: box.querySelectorAll(".md-rest").length };
      };
      const render = (text) => [renderMarkdown(text), renderHtml(text)].map(shown);
      return {
        ordinary: ordinary.map(render),
        // Each place to break stands between two clusters of the text, or
        // cuts a cluster longer than any language writes into parts of at most 30.
        clusters: clusters.map(([name, text]) => render(text).map((seen) => ({ name, ...betweenClusters(text, seen) }))),
        runs: [...runs.map(([name, text]) => [name, text, text, text]), ...pieces].map(([name, markdown, html, text]) =>
          [shown(renderMarkdown(markdown)), shown(renderHtml(html))].map((seen) => ({ name, parts: seen.parts, ...betweenClusters(text, seen) })),
        ),
      };
      function betweenClusters(text, { text: out, breaks }) {
        const starts = new Set();
        const long = [];
        for (const { index, segment } of graphemes.segment(text)) {
          starts.add(index);
          if ([...segment].length > 30) long.push([index, index + segment.length]);
        }
        const inCluster = breaks.filter((at) => !starts.has(at) && !long.some(([from, to]) => at > from && at < to)).length;
        let longest = 0;
        for (const [from, to] of long) {
          const cuts = [from, ...breaks.filter((at) => at > from && at < to), to];
          for (let k = 1; k < cuts.length; k++) longest = Math.max(longest, [...text.slice(cuts[k - 1], cuts[k])].length);
        }
        return { whole: out === text, breaks: breaks.length, inCluster, longest };
      }
    },
    [ORDINARY, CLUSTERS, RUNS, PIECES],
  );
  ORDINARY.forEach((text, n) => {
    for (const [seen, syntax] of [[r.ordinary[n][0], "Markdown"], [r.ordinary[n][1], "HTML"]]) {
      assert.ok(seen.text === text, `${syntax}: ${text.slice(0, 40)}: the text differs`);
      assert.equal(seen.breaks.length, 0, `${syntax}: ${text.slice(0, 40)}: places to break were added`);
    }
  });
  for (const [markdown, html] of r.clusters) {
    for (const seen of [markdown, html]) {
      assert.ok(seen.whole, `${seen.name}: every character kept, in its place, and nothing added`);
      assert.ok(seen.breaks > 0, `${seen.name}: given places to break`);
      assert.ok(seen.longest <= 30, `${seen.name}: a cluster of ${seen.longest} characters`);
      assert.equal(seen.inCluster, 0, `${seen.name}: a place to break inside a cluster`);
    }
  }
  for (const [markdown, html] of r.runs) {
    for (const [seen, syntax] of [[markdown, "Markdown"], [html, "HTML"]]) {
      assert.ok(seen.whole, `${syntax}, ${seen.name}: every character kept, in its place, and nothing added`);
      assert.equal(seen.inCluster, 0, `${syntax}, ${seen.name}: a place to break inside a cluster`);
      assert.ok(seen.parts > 0, `${syntax}, ${seen.name}: shown at once, whatever it costs`);
    }
  }
});

// HTML reads as the engine reads the text as written: what our reader shows
// is the allow-list's rebuilding of the engine's own reading of the original
// text. Comment-like text in attribute values and raw text, tags that break
// out of SVG, end tags across blocks, links around blocks and inside links,
// and formatting left open all read as in an author's browser.
test("HTML shows what the engine reads of the text as written", async () => {
  const CASES = [
    `<p title="<!--">Intro</p><p>Main text</p>`,
    `<img alt="a<?b" src="x"> words after`,
    `<a href="https://example.com/" title="x<!--y">link</a> visible`,
    `<script>if (a </ b) x();</script><p>Visible text</p>`,
    `<xmp>a <!-- b</xmp> c d e`,
    `<a href="https://example.org/?q=a<?b>c">the query</a>`,
    `<svg><b>Bold after svg</b> tail</svg>`,
    `<svg><font color="red">red words</font></svg>`,
    `<a href="https://x.example/"><p>Download</a> then other text<p>and more</p>`,
    `<b><p>bold</b> not bold</p><p>next</p>`,
    `<p><a href="https://x.example/a">link <div>block</div> tail</a></p>`,
    `<a href="https://x.example/1">one <a href="https://x.example/2">two</a> three</a> after`,
    `<qm-b>x</qm-b> <qm-a href="https://x.example/">y</qm-a> &lt;qm-b&gt;`,
    `<p><b>one</p><p>two</p>`,
    `<h2><strong>Title</h2><p>After</p>`,
    `<ul><li><b>a<li>b</ul>`,
    `<b>a<i>b</b>c</i>`,
    `<p><b>bold left open</p>${"<p>still bold</p>".repeat(300)}`,
    `<table><tr><td>cell<b>x</td></tr></table>after`,
    `<math><mi>x</mi><mtext><b>y</b></mtext></math> z`,
    `<!-- a --><p>one<!-- b -->two</p><?pi?></ x>end`,
  ];
  const r = await page.evaluate(([cases, serializer]) => {
    const ser = new Function(`return (${serializer})`)();
    const shown = (fragment) => {
      const box = document.createElement("div");
      box.append(fragment);
      return ser(box);
    };
    const rebuilt = (body) => shown(placeTree(htmlNodes(body, [], pieceCount()), true));
    return cases.map((text) => ({
      text,
      engine: rebuilt(new DOMParser().parseFromString(text, "text/html").body),
      rendered: shown(renderHtml(text)),
      reader: rebuilt(readHtml(text, { reconstructMax: RECONSTRUCT_MAX }).body),
    }));
  }, [CASES, SERIALIZE]);
  for (const { text, engine, rendered, reader } of r) {
    assert.equal(rendered, engine, `shown: ${text}`);
    assert.equal(reader, engine, `our reader: ${text}`);
  }
});
