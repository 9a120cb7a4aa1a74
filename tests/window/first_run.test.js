// A first start in the real window, on a data folder the launcher has never
// seen: the first-run setup opens over the page and its choices reach
// settings.json; then an instance made in the version picker (the version
// list read by the native side from the fixture server's manifest) gets its
// folder and record. Screenshots stay in build/ui-artifacts/window-*.png.

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { startLauncher } = require("./driver.js");

let app;
before(async () => {
  app = await startLauncher({ settings: null, tag: "first-run" });
});
after(async () => {
  await app?.stop();
});

const readJson = (file) => JSON.parse(fs.readFileSync(file, "utf8"));

// The setup card as shown: {title, dots, primary} once `title` is on it.
const setupAt = (title) =>
  app.waitFor((want) => {
    const layer = document.querySelector("#setup");
    const card = layer && !layer.hidden ? layer.querySelector(".setup-card") : null;
    const h2 = card?.querySelector(".setup-body h2");
    if (!h2 || h2.textContent !== want) return null;
    return {
      title: h2.textContent,
      dots: [...card.querySelectorAll(".dots i")].map((i) => i.className),
      primary: card.querySelector(".setup-nav .btn.primary").textContent,
    };
  }, title);

test("a fresh data folder opens the setup, and its choices are saved", { timeout: 240_000 }, async () => {
  const settingsFile = path.join(app.dataDir, "settings.json");
  const first = await setupAt("Willkommen bei Quillmarsh Launcher");
  assert.deepEqual(first, { title: "Willkommen bei Quillmarsh Launcher", dots: ["on", "", "", ""], primary: "Weiter" });
  assert.equal(fs.existsSync(settingsFile), false, "nothing is saved before a choice");
  await app.screenshot("setup");

  // English redraws the card and the navigation at once.
  await app.click('#setup .langs button[lang="en"]');
  await setupAt("Welcome to Quillmarsh Launcher");
  await app.waitFor(() => document.querySelector('#nav .nav-item[data-route="library"]')?.textContent.includes("Library"));

  await app.click("#setup .setup-nav .btn.primary");
  await setupAt("Choose your look");
  await app.click('#setup .swatches button[data-color="green"]');
  await app.waitFor(() => document.querySelector('#setup .swatches button[data-color="green"]')?.getAttribute("aria-pressed") === "true");

  await app.click("#setup .setup-nav .btn.primary");
  await setupAt("Minecraft accounts");
  assert.equal(await app.text("#setup .setup-body p.dim"), "No account signed in yet.");

  await app.click("#setup .setup-nav .btn.primary");
  const last = await setupAt("All set");
  assert.deepEqual(last.dots, ["done", "done", "done", "on"]);
  assert.equal(last.primary, "Let's go");
  await app.click("#setup .setup-nav .btn.primary");
  await app.waitFor(() => document.querySelector("#setup").hidden);

  const saved = readJson(settingsFile);
  assert.deepEqual([saved.language, saved.color, saved.setup_done], ["en", "green", true]);
  const native = await app.call("get_settings");
  assert.deepEqual([native.language, native.color, native.setup_done], ["en", "green", true]);
});

test("the version picker makes an instance's folder and record", { timeout: 240_000 }, async () => {
  await app.click('#nav .nav-item[data-route="library"]');
  await app.waitFor(() => document.querySelector('#view[data-route="library"] .head .btn.primary'));
  await app.click('#view[data-route="library"] .head .btn.primary');

  // The release families of the fixture manifest, newest first; snapshots are off.
  const families = await app.waitFor(() => {
    const cards = [...document.querySelectorAll(".vpick .vgrid .vcard")].map((c) => c.dataset.key);
    return cards.length && cards;
  });
  assert.deepEqual(families.slice(0, 4), ["26.2", "26.1", "1.21", "1.20"]);
  assert.equal(families.at(-1), "1.0");
  assert.equal(await app.exec(() => document.querySelector(".vpick .seg")), null, "one group: no group switch");
  // Every row of cards is as tall as its cards: none overlaps the next.
  const overlaps = await app.exec(() => {
    const boxes = [...document.querySelectorAll(".vpick .vgrid .vcard")].map((c) => c.getBoundingClientRect());
    return boxes.slice(3).filter((b, i) => b.top < boxes[i].bottom).length;
  });
  assert.equal(overlaps, 0);

  await app.click('.vpick .vcard[data-key="1.20"]');
  const chips = await app.waitFor(() => {
    const texts = [...document.querySelectorAll(".vpick .vchips .vchip")].map((c) => c.textContent);
    return texts.includes("1.20.1") && texts;
  });
  assert.equal(chips[0], "1.20.6", "the family's newest release is chosen first");
  await app.exec(() => [...document.querySelectorAll(".vpick .vchips .vchip")].find((c) => c.textContent === "1.20.1").click());
  await app.click('.vpick .vloader[data-loader="fabric"]');
  await app.type(".vpick input.field", "Kirschhain");
  const badge = await app.waitFor(() => {
    const count = document.querySelector(".vpick .vfoot .btn.primary .count")?.textContent;
    return count === "1.20.1 · Fabric" && count;
  });
  assert.equal(badge, "1.20.1 · Fabric");
  await app.screenshot("picker");

  await app.click(".vpick .vfoot .btn.primary");
  await app.waitFor(() => !document.querySelector(".vpick") && document.querySelector('#view[data-route="library"] .grid .card'));
  const shown = await app.exec(() => [...document.querySelectorAll("#view .grid .card .title")].map((t) => t.textContent));
  assert.deepEqual(shown, ["Kirschhain"]);

  const folders = fs.readdirSync(path.join(app.dataDir, "instances"));
  assert.equal(folders.length, 1);
  const record = readJson(path.join(app.dataDir, "instances", folders[0], "instance.json"));
  assert.deepEqual(
    { id: record.id, name: record.name, mc_version: record.mc_version, loader: record.loader },
    { id: folders[0], name: "Kirschhain", mc_version: "1.20.1", loader: "fabric" },
  );
  const listed = await app.call("list_instances");
  assert.deepEqual(listed.map((i) => [i.id, i.mc_version, i.loader]), [[folders[0], "1.20.1", "fabric"]]);
  await app.screenshot("library-created");
});
