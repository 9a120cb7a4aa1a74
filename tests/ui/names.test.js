// Names the user gave and texts of a catalogue show exactly as written, in
// German and in English, even where one reads like a text of the interface
// ("Welten", "Mein Modpack", a mod called "Mods"); the interface's own texts
// around them are translated.

const { before, after } = require("node:test");
const assert = require("node:assert/strict");
const { launch, test, instance, SIGNED_IN } = require("./harness.js");

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
});

const NAMES = ["Welten", "Mein Modpack", "Worlds", "Options"];
const entry = (file, fields) => ({
  kind: "mod",
  file,
  world: null,
  enabled: true,
  size: 1000,
  title: null,
  project_id: null,
  icon: null,
  manual: false,
  group: null,
  missing: false,
  cf_id: null,
  ...fields,
});
const hit = (id, title, fields = {}) => ({ source: "modrinth", id, title, description: "Optionen", icon: null, downloads: 10, author: "Welten", ...fields });
const ANSWERS = {
  player_info: { ok: SIGNED_IN },
  list_instances: { ok: NAMES.map((name, i) => instance("i" + i, { name })) },
  list_content: { ok: [entry("a.jar", { title: "Mods", group: "Einstellungen" }), entry("b.jar", { title: "Einstellungen" })] },
  identify_mods: { ok: 0 },
  list_worlds: { ok: [{ folder: "Optionen", size: 1e6, modified: 1700000000 }] },
  system_memory_mb: { ok: 8192 },
  search_mods: { ok: [hit("m1", "Mods"), hit("m2", "Einstellungen")] },
  mod_dependencies: { ok: [] },
  search_modpacks: { ok: [hit("p1", "Einstellungen")] },
  project_details: {
    ok: { source: "modrinth", id: "p1", title: "Mods", summary: "Optionen", icon: null, body: "", downloads: 1, categories: ["Welten"], gallery: [], links: [] },
  },
};
// Every data text of the walk below.
const DATA = new Set([...NAMES, "Mods", "Einstellungen", "Optionen"]);

// The texts of the view and the dialog a reader gets: text and the
// attributes read aloud or shown on hover.
function shownTexts() {
  const out = [];
  for (const root of [$("#view"), $("#modal")]) {
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT);
    for (let n = walker.currentNode; n; n = walker.nextNode()) {
      if (n.nodeType === Node.TEXT_NODE) out.push(n.data.trim());
      else for (const a of ["title", "aria-label", "placeholder", "alt"]) out.push(n.getAttribute(a) ?? "");
    }
  }
  return out.filter(Boolean);
}

for (const lang of ["de", "en"]) {
  test(`names and catalogue texts show as written, in ${lang === "de" ? "German" : "English"}`, async () => {
    const page = await browser.open({ settings: { language: lang, modrinth_enabled: true, content_groups: true, groups_as_folders: false }, answers: ANSWERS });
    const en = lang === "en";
    const untranslated = []; // interface texts a walk finds still German in English
    const walk = async (what) => {
      const texts = await page.evaluate(shownTexts);
      if (en) untranslated.push(...(await page.evaluate((t) => t.filter((x) => tr(x) !== x), texts.filter((t) => !DATA.has(t)))).map((t) => `${what}: ${t}`));
      return texts;
    };
    const cards = () => page.evaluate(() => [...document.querySelectorAll("#view .card")].map((c) => [c.getAttribute("aria-label"), c.querySelector(".title").title, c.querySelector(".title").textContent]));

    await walk("home");
    assert.deepEqual(await cards(), NAMES.map((n) => [n, n, n]), "home");
    await page.evaluate(() => go("library"));
    await walk("library");
    assert.deepEqual(await cards(), NAMES.map((n) => [n, n, n]), "library");

    const dialogs = await page.evaluate(() =>
      state.instances.slice(0, 2).flatMap((inst) => {
        confirmDelete(inst);
        const del = $("#modal h2").textContent;
        exportChoice(inst);
        const exp = $("#modal h2").textContent;
        return [del, exp];
      }),
    );
    assert.deepEqual(
      dialogs,
      en
        ? ["Delete “Welten”?", "Export “Welten”", "Delete “Mein Modpack”?", "Export “Mein Modpack”"]
        : ["„Welten“ löschen?", "„Welten“ exportieren", "„Mein Modpack“ löschen?", "„Mein Modpack“ exportieren"],
    );
    await walk("dialogs");
    await page.evaluate(() => closeModal());

    await page.evaluate(() => openInstance(state.instances[0], "content"));
    const head = await page.evaluate(() => [$("#view .pagehead h1").textContent, $("#view .pagehead h1").title]);
    assert.deepEqual(head, ["Welten", "Welten"]);
    const content = await page.evaluate(() =>
      [...document.querySelectorAll("#view .modrow")].map((r) => [r.querySelector(".title").textContent, r.querySelector(".tag.accent")?.textContent ?? null]),
    );
    assert.deepEqual(content, [["Einstellungen", null], ["Mods", "Einstellungen"]]);
    const tabs = await walk("content");
    assert.ok(tabs.includes(en ? "Settings" : "Einstellungen"), "the tab's label is the interface's");

    await page.evaluate(() => openInstance(state.instances[0], "worlds"));
    assert.equal(await page.evaluate(() => $("#view .tabbody .title").textContent), "Optionen");
    await walk("worlds");

    await page.evaluate(() => openInstance(state.instances[0], "add"));
    await page.waitForFunction(() => document.querySelectorAll("#view .hit").length === 2);
    const hits = await page.evaluate(() =>
      [...document.querySelectorAll("#view .hit")].map((r) => [r.querySelector(".title").firstChild.textContent, r.querySelector(".title .dim").textContent, r.querySelector(".desc").textContent]),
    );
    const by = en ? "  by Welten" : "  von Welten";
    assert.deepEqual(hits, [["Mods", by, "Optionen"], ["Einstellungen", by, "Optionen"]]);
    await walk("add");

    await page.evaluate(() => go("discover"));
    await page.waitForFunction(() => $("#view .hit"));
    assert.equal(await page.evaluate(() => $("#view .hit .title").firstChild.textContent), "Einstellungen");
    await walk("discover");
    await page.evaluate(() => $("#view .hit").click());
    await page.waitForFunction(() => $("#view .pagehead.project h1"));
    const project = await page.evaluate(() => [$("#view .pagehead h1").textContent, $("#view .pagehead .dim").textContent, $("#view .pagehead .chip").textContent]);
    assert.deepEqual(project, ["Mods", "Optionen", "Welten"]);
    await walk("project");

    assert.deepEqual(untranslated, []);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
}
