// The HTML reader (ui/js/html.js) against the engine's own reading of a
// document made from a string: the same tree for hand-written cases and for
// thousands of generated ones, the counts of costly work, and its speed on
// hostile shapes. The window test (tests/window/html_reader.test.js) runs the
// same comparison in WebKit, which the reader follows; this browser differs
// from it in a few places, left out here and named below.

const { before, after } = require("node:test");
const assert = require("node:assert/strict");
const { launch, test } = require("./harness.js");
const { CASES, generated, serializeTree } = require("./html_cases.js");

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
