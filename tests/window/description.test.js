// Project descriptions in the real window: the longest Markdown a catalogue
// may send, in the shapes that make a careless reader go back over the same
// characters again and again, renders within a moment (a reader that does so
// froze the window for seconds on each of these).

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { startLauncher } = require("./driver.js");
const { FORMS: LINE_FORMS, markdownRunTimes, slowCases } = require("../ui/markdown_runs.js");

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
    const r = await app.exec(([head, run, count, tail]) => {
      const text = head + run.repeat(count) + tail;
      const started = performance.now();
      const built = renderMarkdown(text);
      const ms = performance.now() - started;
      // Laid out as the project page shows it; the engine's own time for that is only reported.
      const box = h("div", { class: "md" }, built);
      document.querySelector("#view").append(box);
      void box.offsetHeight;
      const laidOut = performance.now() - started;
      const shown = box.textContent.length;
      box.remove();
      return { ms, laidOut, length: text.length, shown };
    }, parts);
    console.log(`${name}: ${r.length} characters read in ${r.ms.toFixed(0)} ms, laid out after ${r.laidOut.toFixed(0)} ms`);
    assert.equal(r.length, LONG, name);
    assert.ok(r.shown > 0, name);
    assert.ok(r.ms < bound, `${name}: ${r.ms.toFixed(0)} ms`);
  }
});

test("every line form with a long run and any line's end renders in one pass", { timeout: 900_000 }, async () => {
  const BOUND_MS = 2500;
  for (const form of LINE_FORMS) {
    const times = await app.exec(markdownRunTimes, [form], LONG, BOUND_MS);
    const slowest = times.reduce((a, b) => (b[3] > a[3] ? b : a));
    console.log(`${form[0]}: ${times.length} cases, the slowest ${slowest[3].toFixed(0)} ms`);
    assert.deepEqual(slowCases(times, BOUND_MS), [], form[0]);
  }
});
