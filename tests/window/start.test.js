// The main page's start in the real window: the shell hands the page's first
// load the answers its navigation bar is drawn from (settings and player), so
// the bar is drawn with the page's first frame; a later load asks for them
// itself and so sees what has changed since.

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { startLauncher } = require("./driver.js");

let app;
before(async () => {
  app = await startLauncher({ settings: { language: "en" }, tag: "start" });
});
after(async () => {
  await app?.stop();
});

const libraryLabel = () => app.text('#nav .nav-item[data-route="library"] .lbl');

test("the first load starts with the shell's answers, a later load asks anew", { timeout: 240_000 }, async () => {
  const given = await app.exec(() => window.__quillmarshStart ?? null);
  assert.ok(given, "the answers were handed to the page's first load");
  assert.deepEqual(Object.keys(given).sort(), ["get_settings", "player_info"]);
  for (const [cmd, answer] of Object.entries(given)) {
    assert.equal(answer[0], "1", `${cmd} answered: ${answer}`);
    assert.deepEqual(JSON.parse(answer.slice(1)), await app.call(cmd), `${cmd} as the command answers it`);
  }
  assert.equal(await libraryLabel(), "Library");

  // Changed on the native side, the settings reach the page's next load.
  const settings = await app.call("get_settings");
  await app.call("save_settings", { settings: { ...settings, language: "de" } });
  await app.exec(() => setTimeout(() => (location.href = "index.html?again"), 0));
  await app.waitFor(() => location.search === "?again" && typeof started === "object" && document.querySelector("#nav .nav-item"));
  assert.equal(await app.exec(() => window.__quillmarshStart ?? null), null, "nothing handed to a later load");
  assert.equal(await libraryLabel(), "Bibliothek");
});

// The driver's own waits: a check the page's unload cuts short, or one that
// fails while the new page's scripts have not all run, has not held yet.
test("a wait goes on through a reload of the page it polls", { timeout: 240_000 }, async () => {
  const reloaded = await app.waitFor(() => {
    if (location.search !== "?polled") {
      location.replace("index.html?polled"); // the page unloads after this check has returned
      return new Promise(() => {}); // answered by no one before the unload
    }
    return state.route === "home" && document.querySelector("#nav .nav-item") ? location.search : false;
  });
  assert.equal(reloaded, "?polled");
});
