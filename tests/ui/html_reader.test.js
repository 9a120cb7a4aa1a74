// The HTML reader (ui/js/description/html_*.js) against the engine's own
// reading of a document made from a string: the same tree for hand-written
// cases and for thousands of generated ones, the counts of costly work, and
// the work it does on hostile shapes. The window test
// (tests/window/html_reader.test.js) runs the same comparison in WebKit, which
// the reader follows; this browser differs from it in a few places, left out
// here and named below.

const { before, after } = require("node:test");
const assert = require("node:assert/strict");
const { launch, test } = require("./harness.js");
const { CASES, generated, serializeTree, countTree } = require("./html_cases.js");

// Where this browser reads differently from WebKit: it parses <select> by
// newer rules (other elements inside, no select mode); it takes <search> for
// a special element (WebKit closes a paragraph with it, but lets formatting
// run through it); and it reads CDATA sections inside the SVG and MathML
// elements that hold HTML (WebKit reads them as comments there).
const INTEGRATION_POINT = /<(desc|title|foreignobject|annotation-xml|mi|mo|mn|ms|mtext)\b/i;
const chromiumOnly = (text) => /<select|<search/i.test(text) || (text.includes("<![CDATA[") && INTEGRATION_POINT.test(text));

let browser;
let page;
before(async () => {
  browser = await launch();
  page = await browser.open();
});
after(async () => {
  await browser?.close();
});

// The inputs whose trees differ, with both serialisations.
function differences(inputs) {
  return page.evaluate(
    ([texts, serializer]) => {
      const serialize = new Function(`return (${serializer})`)();
      const out = [];
      for (const text of texts) {
        const engine = serialize(new DOMParser().parseFromString(text, "text/html"));
        const reader = serialize(readHtml(text).document);
        if (engine !== reader) out.push({ text, engine, reader });
      }
      return out;
    },
    [inputs, serializeTree.toString()],
  );
}

const comparable = (text) => !chromiumOnly(text);

test("the reader's tree is the engine's for every hand-written case", async () => {
  assert.deepEqual(await differences(CASES.filter(comparable)), []);
});

test("the reader's tree is the engine's for generated HTML", async () => {
  const inputs = generated(Number(process.env.SEED ?? 20261215), Number(process.env.COUNT ?? 6000)).filter(comparable);
  assert.ok(inputs.length > 4000);
  assert.deepEqual((await differences(inputs)).slice(0, 5), []);
});

// The engine's comment nodes, elements and MathML elements, and the reader's counts of them.
const COUNT = `(texts) => {
  const countTree = ${countTree};
  return texts.map((text) => [countTree(new DOMParser().parseFromString(text, "text/html")), readHtml(text).counts]);
}`;

test("comments, elements and MathML elements are counted as the engine makes them", async () => {
  // A frameset drops the body the reader counted.
  const inputs = [...CASES, ...generated(77, 3000)].filter((t) => comparable(t) && !/<frameset/i.test(t));
  const results = await page.evaluate(`(${COUNT})(${JSON.stringify(inputs)})`);
  const wrong = results
    .map(([engine, reader], i) => ({
      text: inputs[i],
      // This browser makes a processing instruction of "<?...>", where WebKit makes a comment.
      engine: { comments: engine.comments + engine.instructions, elements: engine.elements, mathml: engine.mathml },
      reader: { comments: reader.comments, elements: reader.elements, mathml: reader.mathml },
    }))
    .filter(({ engine, reader }) => JSON.stringify(engine) !== JSON.stringify(reader));
  assert.deepEqual(wrong.slice(0, 5), []);
});

test("the counts show the shapes that are costly for the engine", async () => {
  const counts = await page.evaluate(() => {
    const distinct = (n) => Array.from({ length: n }, (_, i) => `<b id=${i}>`).join("");
    const leftOpen = "<p>" + distinct(300) + "</p>" + "<p>x</p>".repeat(100);
    return {
      comments: readHtml("<!--a-->" + "<p title='<!--no-->'><!--b--><?c><script><!--no--></script>".repeat(500) + "</html><!--d-->").counts.comments,
      leftOpen: readHtml(leftOpen).counts,
      bounded: readHtml(leftOpen, { reconstructMax: 20_000 }).counts,
      deep: readHtml("<div>".repeat(100)).counts.depthMax,
      deeper: readHtml("<div>".repeat(600)).counts.depthMax,
      math: readHtml("<math><mi>x</mi><mo>+</mo></math>").counts.mathml,
    };
  });
  assert.equal(counts.comments, 1002);
  assert.equal(counts.leftOpen.reconstructed, 30_000);
  assert.equal(counts.leftOpen.elements, 3 + 1 + 300 + 100 + 30_000);
  assert.equal(counts.bounded.reconstructed, 20_000);
  assert.equal(counts.bounded.elements, 3 + 1 + 300 + 100 + 20_000);
  assert.equal(counts.deep, 102);
  assert.equal(counts.deeper, 512);
  assert.equal(counts.math, 3);
});

test("past reconstructMax, formatting left open no longer carries on, and nothing else changes", async () => {
  const r = await page.evaluate(() => {
    const text = "<p><b>bold<i>both</p>" + "<p>next</p>".repeat(3) + "<ul><li>item</ul>";
    const serialize = (root) => {
      let s = "";
      for (let c = root.firstChild; c; c = c.nextSibling) s += c.nodeType === 3 ? c.data : `<${c.localName}>${serialize(c)}</${c.localName}>`;
      return s;
    };
    return [0, 3, Infinity].map((max) => serialize(readHtml(text, { reconstructMax: max }).body));
  });
  assert.deepEqual(r, [
    "<p><b>bold<i>both</i></b></p><p>next</p><p>next</p><p>next</p><ul><li>item</li></ul>",
    "<p><b>bold<i>both</i></b></p><p><b><i>next</i></b></p><p><b>next</b></p><p>next</p><ul><li>item</li></ul>",
    "<p><b>bold<i>both</i></b></p>" + "<p><b><i>next</i></b></p>".repeat(3) + "<ul><li><b><i>item</i></b></li></ul>",
  ]);
});

// Shapes that make a careless reader go over the same ground again and again
// (a scan of the open elements, of the list of formatting elements, of the
// attributes an element has already, for every token), each of about 300,000
// characters. The reader counts its work: every turn of its tokenizer and
// every step of each loop within a token that could grow. A reader that goes
// back over the input takes hundreds of steps a character on these; this one
// a few at most.
const fill = (unit, n = 300_000) => unit.repeat(Math.ceil(n / unit.length)).slice(0, n);
const distinct = (tag, n) => Array.from({ length: n }, (_, i) => `<${tag} a=${i}>`).join("");
// Pieces `make(0)`, `make(1)` ... as many as fit in `n` characters.
const upTo = (make, n = 300_000) => {
  let text = "";
  for (let i = 0; ; i++) {
    const piece = make(i);
    if (text.length + piece.length > n) return text;
    text += piece;
  }
};
const names = (n) => Array.from({ length: n }, (_, i) => `a${i}`).join(" ");
const HOSTILE = [
  ["nesting far past the depth limit", fill("<div>")],
  ["nesting, then end tags that match nothing", "<span>".repeat(30_000) + fill("</x>", 180_000)],
  ["nesting, then list items", "<span>".repeat(30_000) + fill("<li>", 120_000)],
  ["deep SVG, then end tags", "<svg>" + "<g>".repeat(40_000) + fill("</x>", 180_000)],
  ["nesting, then tables", "<div>".repeat(30_000) + fill("<table></table>", 150_000)],
  ["tables in tables", fill("<table><tr><td>")],
  ["tables, cells and paragraphs", fill("<table><td><p>")],
  ["one tag of as many attributes as the limit allows", "<p " + upTo((i) => `a${i}=1 `, 299_990) + ">x"],
  ["one tag of one attribute again and again", "<p " + fill("a ", 299_990) + ">x"],
  ["new attributes on body, tag after tag", upTo((i) => `<body a${i}=1>`)],
  ["new attributes on html, tag after tag", upTo((i) => `<html a${i}=1>`)],
  ["the same attributes on html and body again and again", fill("<body " + names(100) + ">")],
  ["entities", fill("&amp;&notin;&#x41;&CounterClockwiseContourIntegral;&ampx&notit")],
  ["formatting left open, then paragraphs", "<p>" + distinct("b", 300) + "</p>" + fill("<p>x</p>", 280_000)],
  ["distinct formatting left open, then paragraphs", upTo((i) => `<b title=${i}>`, 270_000) + fill("<p>p</p>", 30_000)],
  ["formatting of many attributes made again in every paragraph", "<p><b " + names(15_000) + "></p>" + fill("<p>x</p>", 190_000)],
  ["distinct formatting elements", fill(distinct("i", 30_000))],
  ["distinct formatting elements, then the same again", distinct("i", 15_000) + fill("<b>", 150_000)],
  ["an open link before many formatting elements, then links", "<a>" + distinct("i", 15_000) + fill("<a>", 120_000)],
  ["formatting left open below a table, then its end tag again and again", "<b><table>" + distinct("i", 10_000) + fill("</b>", 180_000)],
  ["misnested links around blocks", fill("<a>x<div>y</a>")],
  ["misnested formatting around deep blocks", "<a>" + "<div>".repeat(30_000) + fill("</a>", 150_000)],
  ["formatting over blocks, closed one by one", distinct("b", 8000) + "<div>".repeat(10_000) + fill("</b>", 100_000)],
  ["comments", fill("<!--x-->")],
  ["MathML nesting", fill("<math><mi>")],
  ["templates in templates", fill("<template>")],
  ["forms closed around blocks", fill("<form><div></form>")],
  ["text misplaced in a table", "<table>" + fill("x<tr>", 250_000)],
];

test("hostile shapes read in one pass", async () => {
  const steps = await page.evaluate((shapes) => shapes.map(([, text]) => readHtml(text, { reconstructMax: 20_000 }).counts.steps), HOSTILE);
  const slow = HOSTILE.map(([name, text], i) => [name, Number((steps[i] / text.length).toFixed(2))]).filter(([, perCharacter]) => perCharacter > 4);
  assert.deepEqual(slow, []);
}, { timeout: 300_000 });
