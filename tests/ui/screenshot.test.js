// Keeps a picture of the frame in both languages (build/ui-artifacts/).

const { before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { launch, test, ARTIFACTS } = require("./harness.js");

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
      toast("Gespeichert");
      toast("Anmeldung nötig", true);
      openModal(
        h("div", { class: "dialog block" }, h("h2", null, "Weiteres Fenster starten?"), h("p", { class: "dim" }, "Beide Fenster nutzen denselben Modpack-Ordner. Öffne darin nicht dieselbe Welt zweimal, sonst kann sie beschädigt werden. Mehr als vier Fenster gehen nicht. „Beenden“ schließt alle Fenster."), h("button", { class: "btn primary" }, "Fenster starten"), h("button", { class: "btn" }, "Abbrechen")),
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
