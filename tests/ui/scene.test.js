// The banner scene in the page: the root's theme attributes and scene
// picture on a fake clock, the fireworks switching at midnight, the
// Halloween flash, and a screenshot of the home banner in every theme.

const { before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { launch, test, SIGNED_IN, ARTIFACTS } = require("./harness.js");

let browser;
before(async () => {
  browser = await launch();
  fs.mkdirSync(ARTIFACTS, { recursive: true });
});
after(async () => {
  await browser?.close();
});

const local = (y, mo, d, h = 12, mi = 0) => new Date(y, mo - 1, d, h, mi).getTime();

function rootTheme() {
  const root = document.documentElement;
  const { tod, theme, color, scene, effects, fireworks } = root.dataset;
  return { tod, theme, color, scene, effects, fireworks, picture: root.style.getPropertyValue("--scene") };
}

test("the theme follows the date, the clock and the look settings", async () => {
  const page = await browser.open({ clock: "paused" });
  const cases = [
    [local(2025, 7, 1, 12), {}, ["day", "summer", "blue", "on", "on", "off", 'url("art/hero-summer-day.svg")']],
    [local(2025, 7, 1, 12), { seasonal: false }, ["day", "none", "blue", "on", "on", "off", 'url("art/hero-day.svg")']],
    [local(2025, 12, 24, 21), { color: "green" }, ["night", "christmas", "green", "on", "on", "off", 'url("art/hero-christmas.svg")']],
    [local(2025, 10, 31, 18), { color: "auto" }, ["dusk", "halloween", "halloween", "on", "on", "off", 'url("art/hero-halloween.svg")']],
    [local(2025, 4, 2, 6), { scene: false, effects: false }, ["dusk", "spring", "blue", "off", "off", "off", "none"]],
    [local(2026, 1, 1, 0, 10), {}, ["night", "newyear", "newyear", "on", "on", "on", 'url("art/hero-newyear.svg")']],
  ];
  for (const [time, settings, want] of cases) {
    await page.clock.setSystemTime(time);
    await page.evaluate((patch) => {
      state.settings = { ...state.settings, seasonal: true, scene: true, effects: true, color: "auto", ...patch };
      applyTheme();
    }, settings);
    const got = await page.evaluate(rootTheme);
    const [tod, theme, color, scene, effects, fireworks, picture] = want;
    assert.deepEqual(got, { tod, theme, color, scene, effects, fireworks, picture }, new Date(time) + JSON.stringify(settings));
  }
  // The accent follows the colour: Halloween's whole palette, a chosen green, blue for auto.
  const accent = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--accent").trim());
  assert.equal(accent, "#f2c94c");
  await page.close();
});

test("a page open across midnight starts the fireworks at 00:00 and stops them at 00:30", async () => {
  const page = await browser.open({ clock: "paused" });
  await page.clock.setSystemTime(local(2025, 12, 31, 23, 50));
  await page.evaluate(() => applyTheme());
  const fireworks = () => page.evaluate(() => document.documentElement.dataset.fireworks);
  assert.equal(await fireworks(), "off");
  // The five-minute re-apply at 23:55 books the switch for midnight.
  await page.clock.runFor(5 * 60_000);
  assert.equal(await fireworks(), "off");
  await page.clock.runFor(5 * 60_000 + 99);
  assert.equal(await fireworks(), "off", "not before 100 ms after midnight");
  await page.clock.runFor(2);
  assert.equal(await fireworks(), "on");
  await page.clock.runFor(30 * 60_000 - 2);
  assert.equal(await fireworks(), "on");
  await page.clock.runFor(2);
  assert.equal(await fireworks(), "off");
  await page.clock.runFor(30 * 60_000);
  assert.deepEqual(await page.evaluate(() => [document.documentElement.dataset.theme, document.documentElement.dataset.fireworks]), ["newyear", "off"]);
  await page.close();
});

test("the Halloween flash plays every 25 to 60 s, and never with animations off or on a hidden page", async () => {
  const page = await browser.open({ clock: "paused" });
  await page.clock.setSystemTime(local(2025, 10, 30, 21));
  // Counts the flashes (each restart removes "on" from the bolt and adds it
  // again) and the times a wait is booked afresh: at every applyTheme, the
  // page's own every five minutes included.
  await page.evaluate(() => {
    window.flashes = [];
    window.booked = [];
    const apply = applyTheme;
    window.applyTheme = () => {
      booked.push(Date.now());
      apply();
    };
    new MutationObserver((records) => {
      if (records.some((r) => r.target.classList.contains("bolt") && r.target.classList.contains("on"))) flashes.push(Date.now());
    }).observe(document.querySelector("#view"), { subtree: true, attributeFilter: ["class"] });
  });
  // Each wait is drawn anew: the shortest and the longest draw, each for
  // three minutes. A wait runs from its booking (the last flash, or a later
  // applyTheme) to its flash.
  const waits = async (draw) => {
    await page.evaluate((r) => {
      Math.random = () => r;
      flashes.length = 0;
      applyTheme();
    }, draw);
    await page.clock.runFor(3 * 60_000);
    return page.evaluate(() => flashes.map((t, i) => t - Math.max(i ? flashes[i - 1] : -Infinity, ...booked.filter((b) => b < t))));
  };
  const shortest = await waits(0);
  assert.ok(shortest.length >= 6 && shortest.every((ms) => ms === 25_000), `the shortest draw: ${shortest}`);
  const longest = await waits(1 - 2 ** -53);
  assert.ok(longest.length >= 2 && longest.every((ms) => ms > 59_990 && ms <= 60_000), `the longest draw: ${longest}`);
  await page.evaluate(() => (Math.random = () => 0)); // the most flashes are due
  const count = () => page.evaluate(() => flashes.length);
  const calm = {};
  for (const [name, quiet] of [
    ["animationsOff", () => (state.settings = { ...state.settings, animations: false })],
    ["hidden", () => {
      state.settings = { ...state.settings, animations: true };
      Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "hidden" });
    }],
  ]) {
    await page.evaluate(quiet);
    await page.evaluate(() => applyTheme());
    const before = await count();
    await page.clock.runFor(3 * 60_000); // a flash is due every 25 s
    calm[name] = (await count()) - before;
  }
  assert.deepEqual(calm, { animationsOff: 0, hidden: 0 });
  await page.close();
});

// A picture of the home banner for each theme and time of day, kept as test
// artefacts; each landscape must load as a picture of its own.
test("screenshots of the home banner in every theme", async () => {
  const page = await browser.open({ clock: "paused", answers: { player_info: { ok: SIGNED_IN } } });
  await page.setViewportSize({ width: 1100, height: 420 });
  const shots = [
    ["none-day", local(2025, 7, 1, 12), { seasonal: false }],
    ["none-dusk", local(2025, 7, 1, 19), { seasonal: false }],
    ["none-night", local(2025, 7, 1, 23), { seasonal: false }],
    ...["spring", "summer", "autumn", "winter"].flatMap((season, i) =>
      [["day", 12], ["dusk", 19], ["night", 23]].map(([tod, hour]) => [`${season}-${tod}`, local(2025, [4, 7, 10, 2][i], 10, hour), {}]),
    ),
    ["halloween", local(2025, 10, 31, 21), {}],
    ["christmas", local(2025, 12, 24, 18), {}],
    ["newyear", local(2025, 12, 31, 22), {}],
    ["newyear-fireworks", local(2026, 1, 1, 0, 5), {}],
  ];
  for (const [name, time, settings] of shots) {
    await page.clock.setSystemTime(time);
    const loaded = await page.evaluate(async (patch) => {
      state.settings = { ...state.settings, seasonal: true, scene: true, effects: true, ...patch };
      applyTheme();
      await sceneImage.decode();
      await document.fonts.ready;
      return [sceneImage.naturalWidth, sceneImage.naturalHeight];
    }, settings);
    assert.ok(loaded[0] > 0 && loaded[1] > 0, name);
    const file = path.join(ARTIFACTS, `scene-${name}.png`);
    await page.locator("#view .hero").screenshot({ path: file, animations: "disabled" });
  }
  assert.deepEqual(page.errors, []);
  await page.close();
}, { timeout: 180_000 }); // nineteen screenshots; a loaded machine needed more than 30 s
