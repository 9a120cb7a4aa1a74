// Pictures from the data folder in the real window: the web view keeps what
// it loaded, so a screenshot written again under its name and an instance
// icon set twice within one second (its file name counts seconds) must show
// their new bytes, while a picture left alone keeps its address. Each picture
// of a test has a size of its own, read in the page as the image's natural size.

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { startLauncher } = require("./driver.js");
const { solidPng } = require("./png.js");

const SHOT = "2024-05-01_12.00.00.png";
const RED = [200, 30, 30];
const BLUE = [30, 60, 200];

let app;
let shotFile;
before(async () => {
  app = await startLauncher({
    instances: [{ id: "alpha", name: "Alpha", mc_version: "1.20.1", loader: "vanilla" }],
    prepare: (dataDir) => {
      shotFile = path.join(dataDir, "instances", "alpha", "minecraft", "screenshots", SHOT);
      fs.mkdirSync(path.dirname(shotFile), { recursive: true });
      fs.writeFileSync(shotFile, solidPng(30, 20, RED));
    },
    tag: "pictures",
  });
});
after(async () => {
  await app?.stop();
});

// The loaded picture of `selector` once it has loaded: its address and natural size.
function loaded(selector) {
  return app.waitFor((s) => {
    const img = document.querySelector(s);
    return img && img.complete && img.naturalWidth > 0 && { src: img.getAttribute("src"), size: [img.naturalWidth, img.naturalHeight] };
  }, selector);
}

async function openView(route) {
  await app.click(`#nav .nav-item[data-route="${route}"]`);
  await app.waitFor((r) => document.querySelector(`#view[data-route="${r}"]`), route);
}

// The grid's picture and the viewer's, the viewer closed again.
async function shownShot() {
  await openView("home");
  await openView("shots");
  const grid = await loaded("#view .shot img");
  await app.click("#view .shot");
  const full = await loaded("#modal img.full");
  await app.click("#modal .row button");
  await app.waitFor(() => document.querySelector("#modal").hidden);
  return { grid, full };
}

test("a screenshot written again under its name shows its new picture in the grid and the viewer", { timeout: 240_000 }, async () => {
  const first = await shownShot();
  assert.deepEqual([first.grid.size, first.full.size], [[30, 20], [30, 20]]);
  assert.deepEqual(await shownShot(), first, "a picture left alone keeps its address");

  fs.rmSync(shotFile);
  fs.writeFileSync(shotFile, solidPng(50, 10, BLUE));
  const second = await shownShot();
  assert.deepEqual([second.grid.size, second.full.size], [[50, 10], [50, 10]]);
  assert.notEqual(second.grid.src, first.grid.src);
  await app.screenshot("pictures-shots");
});

test("an icon set twice within one second shows the second picture", { timeout: 240_000 }, async () => {
  const first = path.join(app.home, "icon-first.png");
  fs.writeFileSync(first, solidPng(16, 16, RED));
  await openView("library");
  const card = '#view .card[data-id="alpha"] .ico img.custom';
  await app.execAsync(async (file) => {
    await invoke("set_instance_icon", { id: "alpha", path: file });
    await refresh();
  }, first);
  assert.deepEqual((await loaded(card)).size, [16, 16], "the first icon");
  // The second icon, set within that second, keeps the file's name: its
  // picture is a new file put in the first one's place, as the launcher
  // writes it. (Set through the command, the two would have to fall into one
  // second of the clock, which no loaded machine promises.)
  const named = (await app.call("list_instances")).find((i) => i.id === "alpha").icon;
  const iconFile = path.join(app.dataDir, "instances", "alpha", named);
  fs.writeFileSync(iconFile + ".next", solidPng(24, 12, BLUE));
  fs.renameSync(iconFile + ".next", iconFile);

  await app.exec(() => refresh());
  const icon = await loaded(card);
  assert.deepEqual(icon.size, [24, 12], "the library card");
  await app.click('#view .card[data-id="alpha"]');
  const big = await loaded("#view .iconwrap img.custom");
  assert.deepEqual(big.size, [24, 12], "the instance page");
  await app.screenshot("pictures-icon");
});
