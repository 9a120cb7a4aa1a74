// The HTML reader (ui/js/description/html_*.js) in the real window: for every
// hand-written case and thousands of generated ones, its tree is the one
// WebKit's own reader makes of a document from the same string.

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { startLauncher } = require("./driver.js");
const { CASES, DEEP_CASES, generated, serializeTree } = require("../ui/html_cases.js");

let app;
before(async () => {
  app = await startLauncher({ tag: "html_reader" });
});
after(async () => {
  await app?.stop();
});

// Compares in the page, with the serialiser written into the script (the
// page's policy allows no evaluation of strings).
const COMPARE = `(inputs) => {
  const serialize = ${serializeTree};
  const differing = [];
  for (const text of inputs) {
    // Texts that would take the engine past its root end its page.
    if (readHtml(text).counts.pastRoot) continue;
    const engine = serialize(new DOMParser().parseFromString(text, "text/html"));
    const reader = serialize(readHtml(text).document);
    if (engine !== reader) differing.push({ text, engine, reader });
  }
  return differing;
}`;

// The inputs whose trees differ, with both serialisations.
async function differences(inputs) {
  const out = [];
  // Some hundreds at a time, so that each request and answer stays small for the driver.
  for (let i = 0; i < inputs.length; i += 500) out.push(...(await app.exec(COMPARE, inputs.slice(i, i + 500))));
  return out;
}

test("the reader's tree is WebKit's for every hand-written case", { timeout: 300_000 }, async () => {
  assert.deepEqual(await differences([...CASES, ...DEEP_CASES]), []);
});

test("the reader's tree is WebKit's for generated HTML", { timeout: 600_000 }, async () => {
  const inputs = generated(20261215, 6000);
  assert.deepEqual((await differences(inputs)).slice(0, 5), []);
});
