// The console window's page: its instance from the address, its labels, the
// buffered lines, its own batches only, following the end, and clearing.

const { before, after } = require("node:test");
const assert = require("node:assert/strict");
const { launch, test } = require("./harness.js");

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
});

const lines = (prefix, n) => Array.from({ length: n }, (_, i) => prefix + (i + 1));

test("an id of the wrong form leaves the window empty and sends nothing", async () => {
  const page = await browser.open({ path: "console.html?id=Alpha", answers: { get_log: { ok: ["x"] } } });
  for (const id of ["Alpha", "al_pha", "-a", ""]) {
    await page.goto(browser.origin + "/console.html?id=" + encodeURIComponent(id)); // waits for the load: the deferred script has run
    const r = await page.evaluate(() => ({ sent: __bridge.calls.length, log: document.getElementById("log").textContent }));
    assert.deepEqual(r, { sent: 0, log: "" }, id);
  }
  await page.close();
});

test("English labels but the German title; the buffered lines, then its own batches; a scrolled log stays", async () => {
  const page = await browser.open({
    path: "console.html?id=alpha-2",
    settings: { language: "en" },
    answers: { get_log: { ok: lines("old", 3000) } },
  });
  await page.waitForFunction(() => document.getElementById("log").textContent.length > 0);
  const r = await page.evaluate(async () => {
    const log = document.getElementById("log");
    const shown = () => {
      const text = log.textContent.split("\n");
      return [text.length, text[0], text.at(-1)];
    };
    const atEnd = () => log.scrollTop + log.clientHeight >= log.scrollHeight - 1;
    const out = {
      labels: ["title", "copy", "clear"].map((id) => document.getElementById(id).textContent),
      asked: __bridge.calls.map((c) => [c.cmd, c.args]),
      first: [shown(), atEnd()],
    };
    __bridge.emit("game-log", ["alpha", ["someone else's"]]);
    __bridge.emit("game-log", ["alpha-2", Array.from({ length: 200 }, (_, i) => "new " + (i + 1))]);
    out.batch = [shown(), atEnd()];
    log.scrollTop = log.scrollTop - 200; // the user scrolled up
    const kept = log.scrollTop;
    __bridge.emit("game-log", ["alpha-2", ["new 3"]]);
    out.kept = log.scrollTop === kept;
    return out;
  });
  assert.deepEqual(r, {
    labels: ["Konsole", "Copy", "Clear"],
    asked: [["get_settings", {}], ["get_log", { id: "alpha-2" }]],
    first: [[3000, "old1", "old3000"], true],
    batch: [[200, "new 1", "new 200"], true], // the oldest text goes whole
    kept: true,
  });
  await page.close();
});

test("Leeren empties the window and the buffer; the next batch starts a fresh text; a failed clear keeps it", async () => {
  const page = await browser.open({
    path: "console.html?id=alpha",
    answers: { get_log: { ok: ["eins", "zwei"] }, clear_log: { error: "busy" } },
  });
  await page.waitForFunction(() => document.getElementById("log").textContent === "eins\nzwei");
  const r = await page.evaluate(async () => {
    const tick = () => new Promise((r) => setTimeout(r, 0));
    const log = document.getElementById("log");
    const out = { labels: [document.getElementById("copy").textContent, document.getElementById("clear").textContent] };
    document.getElementById("clear").click();
    await tick();
    out.failed = log.textContent;
    __bridge.set("clear_log", { ok: null });
    document.getElementById("clear").click();
    await tick();
    out.cleared = [log.textContent, __bridge.calls.filter((c) => c.cmd === "clear_log").map((c) => c.args)];
    __bridge.emit("game-log", ["alpha", ["drei"]]);
    out.fresh = log.textContent;
    return out;
  });
  assert.deepEqual(r, {
    labels: ["Kopieren", "Leeren"],
    failed: "eins\nzwei",
    cleared: ["", [{ id: "alpha" }, { id: "alpha" }]],
    fresh: "drei",
  });
  await page.close();
});
