// The page's pure helpers, run in node: the time of day, the season and event
// table, the fireworks window, and the texts of when and how long an
// instance was played. Dates are local, as the page reads them.

const { test } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");
const { UI } = require("./harness.js");

// The scripts share one scope in the page; here they share one context with
// the little page state they read.
function load(settings = {}) {
  const context = vm.createContext({ state: { settings, running: new Set() }, Date, Math });
  for (const file of ["js/scene.js", "js/art.js"]) {
    vm.runInContext(fs.readFileSync(path.join(UI, file), "utf8"), context, { filename: file });
  }
  return context;
}

const page = load();
const at = (month, day, hour = 12, minute = 0, year = 2025) => new Date(year, month - 1, day, hour, minute);

test("time of day at the edges of day, dusk and night", () => {
  const cases = [
    [4, 59, "night"],
    [5, 0, "dusk"],
    [7, 29, "dusk"],
    [7, 30, "day"],
    [17, 29, "day"],
    [17, 30, "dusk"],
    [19, 59, "dusk"],
    [20, 0, "night"],
    [0, 0, "night"],
  ];
  for (const [hour, minute, want] of cases) {
    assert.equal(page.timeOfDay(at(6, 1, hour, minute)), want, `${hour}:${minute}`);
  }
});

test("seasons and events by date, in the order they are tested", () => {
  const cases = [
    [10, 23, "autumn"],
    [10, 24, "halloween"],
    [10, 31, "halloween"],
    [11, 1, "halloween"],
    [11, 2, "autumn"],
    [12, 1, "christmas"],
    [12, 26, "christmas"],
    [12, 27, "newyear"],
    [12, 31, "newyear"],
    [1, 1, "newyear"],
    [1, 2, "newyear"],
    [1, 3, "winter"],
    [2, 28, "winter"],
    [3, 1, "spring"],
    [5, 31, "spring"],
    [6, 1, "summer"],
    [8, 31, "summer"],
    [9, 1, "autumn"],
  ];
  for (const [month, day, want] of cases) assert.equal(page.themeFor(at(month, day)), want, `${day}.${month}.`);
});

test("scene files and colours: seasons by time of day, events all day, a chosen colour kept", () => {
  assert.equal(page.sceneFile("none", "day"), "hero-day.svg");
  assert.equal(page.sceneFile("winter", "dusk"), "hero-winter-dusk.svg");
  assert.equal(page.sceneFile("christmas", "night"), "hero-christmas.svg");
  assert.deepEqual(
    ["none", "summer", "halloween", "christmas", "newyear"].map((theme) => page.colorFor(theme, "auto")),
    ["blue", "blue", "halloween", "christmas", "newyear"],
  );
  assert.equal(page.colorFor("christmas", "green"), "green");
  assert.equal(load({ color: "" }).colorFor("newyear"), "newyear", "an empty colour setting counts as auto");
  assert.equal(load({ color: "red" }).colorFor("newyear"), "red");
});

test("fireworks fly from 00:00 to 00:30 on January 1, and the next switch is timed to the minute", () => {
  const MIN = 60_000;
  const cases = [
    [at(12, 31, 23, 54), false, 6 * MIN],
    [at(1, 1, 0, 0, 2026), true, 30 * MIN],
    [at(1, 1, 0, 24, 2026), true, 6 * MIN],
    [at(1, 1, 0, 30, 2026), false, null],
    [at(1, 1, 1, 0, 2026), false, null],
    [at(7, 1), false, null],
  ];
  for (const [date, on, edge] of cases) {
    assert.equal(page.fireworksAt(date), on, date.toString());
    const wait = page.nextFireworkEdge(date);
    if (edge !== null) assert.equal(wait, edge, date.toString());
    else assert.ok(wait > 6 * MIN, date.toString()); // far away: nothing is booked
  }
});

test("when an instance was last played", () => {
  const now = Date.now() / 1000;
  const cases = [
    [null, "Noch nie gespielt"],
    [0, "Noch nie gespielt"],
    [now - 30, "Gerade eben gespielt"],
    [now + 120, "Gerade eben gespielt"], // a clock that went back counts as now
    [now - 5 * 60, "Zuletzt vor 5 Min."],
    [now - 90 * 60, "Zuletzt vor 2 Std."],
    [now - 23 * 3600, "Zuletzt vor 23 Std."],
    [now - 3 * 86_400, "Zuletzt vor 3 Tagen"],
  ];
  for (const [secs, want] of cases) assert.equal(page.ago(secs), want, String(secs && now - secs));
});

test("play time texts, and none when play time is hidden", () => {
  const cases = [
    [0, ""],
    [undefined, ""],
    [59, "unter 1 Min. gespielt"],
    [60, "1 Min. gespielt"],
    [3599, "59 Min. gespielt"],
    [3660, "1 Std. 1 Min. gespielt"],
    [359_999, "99 Std. 59 Min. gespielt"],
    [360_000, "100 Std. gespielt"],
  ];
  for (const [secs, want] of cases) assert.equal(page.fmtPlaytime(secs), want, String(secs));
  assert.equal(load({ show_playtime: false }).fmtPlaytime(3660), "");
});
