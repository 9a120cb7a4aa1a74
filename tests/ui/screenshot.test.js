// Keeps pictures of the frame in both languages and of the views at the
// breakpoints (build/ui-artifacts/).

const { before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { launch, test, instance, SIGNED_IN, ARTIFACTS } = require("./harness.js");

let browser;
before(async () => {
  browser = await launch();
  fs.mkdirSync(ARTIFACTS, { recursive: true });
});
after(async () => {
  await browser?.close();
});

for (const language of ["de", "en"]) {
  test(`the frame in ${language === "de" ? "German" : "English"}`, async () => {
    const page = await browser.open({ settings: { language } });
    await page.evaluate(async () => {
      state.player = { signed_in: true, name: "Steve", skin: null };
      updateAccountButton();
      await go("library");
      await document.fonts.ready;
      movePills(true);
      toast(tr("Gespeichert"));
      toast(tr("Anmeldung nötig"), true);
      openModal(
        h("div", { class: "dialog block" }, h("h2", null, tr("Weiteres Fenster starten?")), h("p", { class: "dim" }, tr("Beide Fenster nutzen denselben Modpack-Ordner. Öffne darin nicht dieselbe Welt zweimal, sonst kann sie beschädigt werden. Mehr als vier Fenster gehen nicht. „Beenden“ schließt alle Fenster.")), h("button", { class: "btn primary" }, tr("Fenster starten")), h("button", { class: "btn" }, tr("Abbrechen"))),
      );
    });
    const file = path.join(ARTIFACTS, `frame-${language}.png`);
    await page.screenshot({ path: file, animations: "disabled" }); // toasts and the dialog at rest
    assert.ok(fs.statSync(file).size > 1000);
    const nav = await page.locator("#nav").innerText();
    assert.match(nav, language === "de" ? /Bibliothek/ : /Library/);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
}

// Home, library and an instance just below each of the four widths at which
// the layout changes (1300, 1010, 1000 and 900 pixels).
const WIDTHS = [1299, 1009, 999, 899];

test("home, library and an instance at the four breakpoints", async () => {
  const now = Math.floor(Date.now() / 1000);
  const page = await browser.open({
    answers: {
      list_instances: {
        ok: [
          instance("survival", { name: "Survival mit Freunden", loader: "fabric", last_played: now - 7200, playtime_secs: 45_000 }),
          instance("vanilla", { name: "Vanilla 1.21", loader: "vanilla", mc_version: "1.21.4", last_played: now - 86_400 * 3 }),
          instance("technik", { name: "Technik", loader: "neoforge", mc_version: "1.20.1" }),
          instance("quilt", { name: "Quilt-Test", loader: "quilt", mc_version: "1.20.4", last_played: now - 600 }),
        ],
      },
      player_info: { ok: SIGNED_IN },
      running_instances: { ok: ["quilt"] },
      recent_play: {
        ok: [
          { kind: "world", instance_id: "survival", instance_name: "Survival", mc_version: "1.21.1", loader: "fabric", icon: null, target: "Unsere Welt", when: now - 7200, picture: null },
          { kind: "server", instance_id: "vanilla", instance_name: "Vanilla", mc_version: "1.21.4", loader: "vanilla", icon: null, target: "play.example.org", when: now - 86_400 * 3, picture: null },
        ],
      },
      system_memory_mb: { ok: 16384 },
    },
  });
  for (const width of WIDTHS) {
    await page.setViewportSize({ width, height: 800 });
    for (const [view, show] of [
      ["home", () => go("home")],
      ["library", () => go("library")],
      ["instance", () => openInstance(state.instances.find((i) => i.id === "quilt"), "settings")],
    ]) {
      await page.evaluate(show);
      await page.evaluate(async () => {
        await document.fonts.ready;
        movePills(true);
      });
      const file = path.join(ARTIFACTS, `views-${view}-${width}.png`);
      await page.screenshot({ path: file, animations: "disabled" });
      assert.ok(fs.statSync(file).size > 1000);
    }
  }
  assert.deepEqual(page.errors, []);
  await page.close();
});
