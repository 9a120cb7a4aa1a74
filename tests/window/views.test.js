// The real launcher in its real window, on a data folder with two instances:
// home and library list them through the native commands, the instance page
// opens, the console window opens on its page. Screenshots of each stay in
// build/ui-artifacts/window-*.png.

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { startLauncher } = require("./driver.js");

const HOUR = 3600;
const now = Math.floor(Date.now() / 1000);
const INSTANCES = [
  { id: "alpha", name: "Alpha", mc_version: "1.20.1", loader: "fabric", last_played: now - 2 * HOUR, playtime_secs: 5400 },
  { id: "beta-welt", name: "Beta Welt", mc_version: "1.21.4", loader: "vanilla", last_played: now - 26 * HOUR },
];

let app;
before(async () => {
  app = await startLauncher({ instances: INSTANCES, tag: "views" });
});
after(async () => {
  await app?.stop();
});

const cardNames = () => [...document.querySelectorAll("#view .grid .card .title")].map((t) => t.textContent);

test("home and library list the data folder's instances", { timeout: 240_000 }, async () => {
  const home = await app.waitFor((names) => {
    const shown = [...document.querySelectorAll("#view .grid .card .title")].map((t) => t.textContent);
    return shown.length === names.length && document.querySelector("#view .hero h1") && shown;
  }, INSTANCES.map((i) => i.name));
  assert.deepEqual(home, ["Alpha", "Beta Welt"], "most recently played first");
  assert.equal(await app.text("#view .hero h1"), "Quillmarsh Launcher", "nobody is signed in");
  await app.screenshot("home");

  await app.click('#nav .nav-item[data-route="library"]');
  await app.waitFor(() => document.querySelector('#view[data-route="library"] .grid .card'));
  const library = (await app.exec(cardNames)).sort();
  assert.deepEqual(library, ["Alpha", "Beta Welt"]);
  const native = (await app.call("list_instances")).map((i) => i.name).sort();
  assert.deepEqual(library, native, "the library shows what the native side lists");
  await app.screenshot("library");
});

test("an instance's page opens from its card, with its tabs", { timeout: 240_000 }, async () => {
  await app.click('#view .card[data-id="alpha"]');
  const head = await app.waitFor(() => {
    const h1 = document.querySelector('#view[data-route="instance"] .pagehead h1');
    const tabs = [...document.querySelectorAll("#view .seg button")].map((b) => b.textContent);
    return h1 && tabs.length && { name: h1.textContent, tabs };
  });
  assert.deepEqual(head, { name: "Alpha", tabs: ["Inhalt", "Hinzufügen", "Welten", "Konsole", "Einstellungen"] });
  await app.click('#view .seg button[data-id="settings"]');
  await app.waitFor(() => document.querySelector("#view .tabbody .memory input[type=range]"));
  await app.screenshot("instance");
});

test("the console window opens on its own page", { timeout: 240_000 }, async () => {
  await app.click('#view .seg button[data-id="console"]');
  await app.waitFor(() => document.querySelector("#view .tabbody .log"));
  await app.call("open_console", { id: "alpha" });
  const win = await app.switchToWindow((w) => w.url.endsWith("/console.html?id=alpha"));
  assert.equal(win.title, "Konsole");
  const labels = await app.waitFor(() => {
    const texts = ["#title", "#copy", "#clear"].map((s) => document.querySelector(s)?.textContent);
    return typeof window.__QUILLMARSH__ === "object" && texts;
  });
  assert.deepEqual(labels, ["Konsole", "Kopieren", "Leeren"]);
  await app.screenshot("console");
});
