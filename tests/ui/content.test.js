// An instance's content and add tabs in a real browser: the list with its
// filters, groups, switches and selection, the update check, the background
// identification, and installing from the catalogue with the question about
// required mods.

const { before, after } = require("node:test");
const assert = require("node:assert/strict");
const { launch, test, instance } = require("./harness.js");

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
});

const entry = (kind, file, fields = {}) => ({
  kind,
  file,
  world: null,
  enabled: !file.endsWith(".disabled"),
  size: 2500000,
  title: null,
  project_id: null,
  icon: "https://cdn.modrinth.com/i.png",
  manual: false,
  group: null,
  missing: false,
  cf_id: null,
  ...fields,
});
const CONTENT = [
  entry("mod", "sodium.jar", { title: "Sodium", group: "Performance", project_id: "AANobbMI" }),
  entry("mod", "lithium.jar", { title: "Lithium", group: "Performance", icon: null }),
  entry("mod", "zoom.jar.disabled", { manual: true }),
  entry("resourcepack", "Faithful.zip", { size: 0 }),
  entry("datapack", "terra.zip", { world: "Welt 1" }),
  entry("mod", "secret.jar", { missing: true, enabled: false, cf_id: 4242, icon: null }),
];
const INST = instance("pack", { name: "Pack" });

async function openContent(page, tab = "content") {
  await page.evaluate(([inst, t]) => openInstance(inst, t), [INST, tab]);
}
// Opens the main page with small helpers of the tests defined in it.
async function open(options) {
  const page = await browser.open(options);
  await page.evaluate(() => {
    window.callsOf = (cmd) => __bridge.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
    window.shownKeys = () => [...document.querySelectorAll("#view .tabbody .modrow")].map((r) => r.dataset.key);
    window.selectAll = () => $('#view .tabbody input[aria-label="Alle auswählen"]');
    window.installButton = () => $("#view .hit .btn.primary");
  });
  return page;
}

async function pick(page, label, option) {
  await page.evaluate((l) => $(`#view .dd-btn[aria-label="${l}"]`).click(), label);
  await page.evaluate((o) => [...document.querySelectorAll(".dd-menu .menu-item")].find((b) => b.textContent === o).click(), option);
}

test("the content tab: missing files first, filters, folders, switches, selection and removal", async () => {
  const page = await open({
    settings: { content_groups: true, groups_as_folders: true },
    answers: {
      list_instances: { ok: [INST] },
      list_content: { ok: CONTENT },
      identify_mods: { ok: 0 },
      toggle_content: { ok: null },
      remove_content: { ok: null },
      dismiss_missing: { ok: null },
      open_url: { ok: null },
    },
  });
  await openContent(page);
  await page.waitForFunction(() => $("#view .tabbody .modrow.missing"));
  let r = await page.evaluate(() => ({
    keys: shownKeys(),
    filter: $('#view .dd-btn[aria-label="Filtern"]').textContent,
    summary: $("#view .tabbody .toolbar .small.dim").textContent,
    chips: [...document.querySelectorAll("#view .chipbtn")].map((c) => c.textContent),
  }));
  assert.deepEqual(r.keys, ["mod||secret.jar"]);
  assert.equal(r.filter, "Fehlt");
  assert.equal(r.summary, "4 / 5 aktiv · 1 fehlen");
  assert.deepEqual(r.chips, ["Alle 6", "Mods 4", "Ressourcenpakete 1", "Datapacks 1"]);
  await page.evaluate(() => $("#view .modrow.missing .btn").click());
  await page.waitForFunction(() => __bridge.calls.some((c) => c.cmd === "open_url"));
  assert.deepEqual(await page.evaluate((cmd) => callsOf(cmd), "open_url"), [{ url: "https://www.curseforge.com/projects/4242" }]);

  // Every source: folders for the group, the rest below; the missing file first.
  await pick(page, "Filtern", "Alle Quellen");
  r = await page.evaluate(() => ({
    folders: [...document.querySelectorAll("#view .folder")].map((f) => [f.dataset.group, f.querySelectorAll(".modrow").length]),
    loose: [...document.querySelectorAll("#view .tabbody .hitwrap > .modrow")].map((row) => row.dataset.key),
  }));
  assert.deepEqual(r.folders, [["Performance", 0]], "a folder starts closed");
  assert.deepEqual(r.loose, ["mod||secret.jar", "resourcepack||Faithful.zip", "datapack|Welt 1|terra.zip", "mod||zoom.jar"]);
  await page.evaluate(() => {
    const field = $("#view .tabbody input[type=search]");
    field.value = "LITH";
    field.dispatchEvent(new Event("input"));
  });
  assert.deepEqual(await page.evaluate(() => shownKeys()), ["mod||lithium.jar"], "a search opens the folders with matches");
  await page.evaluate(() => {
    const field = $("#view .tabbody input[type=search]");
    field.value = "";
    field.dispatchEvent(new Event("input"));
  });
  await pick(page, "Filtern", "Gruppe: Performance");
  assert.deepEqual(await page.evaluate(() => shownKeys()), ["mod||lithium.jar", "mod||sodium.jar"], "a group filter lists flat");
  assert.equal(await page.evaluate(() => document.querySelectorAll("#view .folder").length), 0);

  // Switching off and on again renames in place.
  await page.evaluate(() => $('#view .modrow[data-key="mod||sodium.jar"] .switch input').click());
  await page.waitForFunction(() => $('#view .modrow[data-key="mod||sodium.jar"]').classList.contains("off"));
  await page.evaluate(() => $('#view .modrow[data-key="mod||sodium.jar"] .switch input').click());
  await page.waitForFunction(() => !$('#view .modrow[data-key="mod||sodium.jar"]').classList.contains("off"));
  assert.deepEqual(
    (await page.evaluate((cmd) => callsOf(cmd), "toggle_content")).map((a) => [a.file, a.enabled, a.world]),
    [["sodium.jar", false, null], ["sodium.jar.disabled", true, null]],
  );
  assert.equal(await page.evaluate(() => callsOf("list_content").length), 1, "no rebuild");

  // Switched-off entries are those present and off: a missing file is not one of them.
  await pick(page, "Filtern", "Deaktiviert");
  assert.deepEqual(await page.evaluate(() => shownKeys()), ["mod||zoom.jar"]);

  // Select all takes only the entries in sight: not those inside the closed folder.
  await pick(page, "Filtern", "Alle Quellen");
  await page.evaluate(() => selectAll().click());
  r = await page.evaluate(() => ({ checked: selectAll().checked, bar: $("#view .bulk:not([hidden]) strong")?.textContent }));
  assert.deepEqual(r, { checked: true, bar: "3" });
  await page.evaluate(() => selectAll().click());

  // Select all with the missing file visible, then clear it again.
  await page.evaluate(() => $('#view .folder[data-group="Performance"] .folderhead').click());
  await page.evaluate(() => selectAll().click());
  r = await page.evaluate(() => ({ checked: selectAll().checked, bar: $("#view .bulk:not([hidden]) strong")?.textContent }));
  assert.deepEqual(r, { checked: true, bar: "5" });
  await page.evaluate(() => selectAll().click());
  assert.equal(await page.evaluate(() => [...document.querySelectorAll("#view .bulk")].every((b) => b.hidden)), true);

  // Bulk removal asks first and removes one after the other.
  await page.evaluate(() => {
    $('#view .modrow[data-key="resourcepack||Faithful.zip"] input[type=checkbox]').click();
    $('#view .modrow[data-key="datapack|Welt 1|terra.zip"] input[type=checkbox]').click();
  });
  await page.evaluate(() => [...document.querySelectorAll("#view .bulk button")].find((b) => b.textContent === "Entfernen").click());
  await page.waitForFunction(() => $("#modal h2")?.textContent === "Auswahl entfernen?");
  await page.evaluate(() => $("#modal .btn.danger").click());
  await page.waitForFunction(() => callsOf("remove_content").length === 2);
  await page.waitForFunction(() => !$('#view .modrow[data-key="resourcepack||Faithful.zip"]'));
  assert.deepEqual(
    (await page.evaluate((cmd) => callsOf(cmd), "remove_content")).map((a) => [a.kind, a.file, a.world]),
    [["resourcepack", "Faithful.zip", null], ["datapack", "terra.zip", "Welt 1"]],
  );

  // The last missing file dismissed: the rebuilt tab falls back to every source.
  await page.evaluate(() => __bridge.set("list_content", { ok: __bridge.answers.list_content.ok.filter((e) => !e.missing) }));
  await page.evaluate(() => [...document.querySelectorAll("#view .modrow.missing .btn")].find((b) => b.textContent === "Ausblenden").click());
  await page.waitForFunction(() => callsOf("list_content").length === 2 && !$("#view .modrow.missing"));
  assert.equal(await page.evaluate(() => $('#view .dd-btn[aria-label="Filtern"]').textContent), "Alle Quellen");
  assert.equal(await page.evaluate(() => callsOf("identify_mods").length), 1, "identification once per instance and page life");
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("found updates come first; one row updates on its own; identification rebuilds once", async () => {
  const page = await open({
    settings: { mod_updates_autofilter: false },
    answers: {
      list_instances: { ok: [INST] },
      list_content: { ok: CONTENT.filter((e) => !e.missing) },
      identify_mods: { hold: true },
      check_mod_updates: { ok: [{ file: "zoom.jar.disabled", title: null, version: "2.0" }] },
      update_mods: { ok: ["zoom"] },
    },
  });
  await openContent(page);
  await page.waitForFunction(() => $("#view .tabbody .modrow"));
  await page.evaluate(() => __bridge.release("identify_mods", { ok: 2 }));
  await page.waitForFunction(() => callsOf("list_content").length === 2 && $("#view .tabbody .modrow"));
  await page.evaluate(() => [...document.querySelectorAll("#view .tabbody .btn")].find((b) => b.textContent === "Nach Updates suchen").click());
  await page.waitForFunction(() => $("#view .bulk:not([hidden]) strong")?.textContent === "1");
  const r = await page.evaluate(() => ({
    first: $("#view .tabbody .modrow").dataset.key,
    filter: $('#view .dd-btn[aria-label="Filtern"]').textContent,
    title: $('#view .modrow .btn[title^="Neue Version"]').title,
  }));
  assert.deepEqual(r, { first: "mod||zoom.jar", filter: "Alle Quellen", title: "Neue Version 2.0" });
  await page.evaluate(() => $('#view .modrow .btn[title^="Neue Version"]').click());
  await page.waitForFunction(() => [...document.querySelectorAll("#toast .toast")].some((t) => t.textContent === "1 Mod aktualisiert"));
  assert.deepEqual(await page.evaluate((cmd) => callsOf(cmd), "update_mods"), [{ id: "pack", files: ["zoom.jar.disabled"] }]);
  assert.equal(await page.evaluate(() => callsOf("identify_mods").length), 1);
  await page.close();
});

const ADD_ANSWERS = {
  list_instances: { ok: [INST] },
  list_content: { ok: [] },
  search_mods: { ok: [{ source: "modrinth", id: "fapi-user", title: "Needs Two", description: "d", icon: null, downloads: 10, author: "x" }] },
  mod_dependencies: {
    ok: [
      { id: "dep1", title: "Dep One", icon: null, installed: false },
      { id: "dep2", title: "Dep Two", icon: null, installed: false },
    ],
  },
};

test("installing a mod asks about its two required mods; the cross installs nothing, the answer installs all three", async () => {
  const page = await open({
    settings: { modrinth_enabled: true },
    answers: { ...ADD_ANSWERS, install_mod: { ok: { installed: ["Needs Two", "Dep One", "Dep Two"], manual: [] } } },
  });
  await openContent(page, "add");
  await page.waitForFunction(() => $("#view .depchip:not([hidden])")?.textContent === "2 Abhängigkeiten");
  assert.deepEqual(await page.evaluate((cmd) => callsOf(cmd), "search_mods"), [{ id: "pack", query: "", offset: 0, source: "modrinth" }]);

  await page.evaluate(() => installButton().click());
  await page.waitForFunction(() => $("#modal h2")?.textContent === "Benötigte Mods installieren?");
  assert.match(await page.evaluate(() => $("#modal p").textContent), /braucht 2 weitere Mods/);
  await page.evaluate(() => $("#modal .dlg-x").click());
  await page.waitForFunction(() => installButton().textContent === "Installieren" && !installButton().disabled);
  assert.deepEqual(await page.evaluate((cmd) => callsOf(cmd), "install_mod"), []);

  await page.evaluate(() => installButton().click());
  await page.waitForFunction(() => $("#modal h2")?.textContent === "Benötigte Mods installieren?");
  await page.evaluate(() => $("#modal .vfoot .btn.primary").click());
  await page.waitForFunction(() => installButton().textContent === "Installiert");
  const r = await page.evaluate(() => ({
    args: callsOf("install_mod"),
    toast: [...document.querySelectorAll("#toast .toast")].map((t) => t.textContent),
    disabled: $("#view .hit .btn.primary").disabled,
  }));
  assert.deepEqual(r.args, [{ id: "pack", project: "fapi-user", source: "modrinth", deps: true }]);
  assert.ok(r.toast.includes("Needs Two und 2 benötigte Mods installiert"), r.toast.join(" | "));
  assert.equal(r.disabled, true);
  await page.waitForFunction(() => callsOf("mod_dependencies").length === 2, null, { polling: 50 });
  await page.close();
});

test("a mod installed as a required one shows as installed in its own result row", async () => {
  const hits = ["main", "dep1", "dep2"].map((id) => ({ source: "modrinth", id, title: "T-" + id, description: "", icon: null, downloads: 1, author: "" }));
  const have = (...ids) => ({ ok: ids.map((id) => entry("mod", id + ".jar", { project_id: id })) });
  const page = await open({
    settings: { modrinth_enabled: true },
    answers: { ...ADD_ANSWERS, search_mods: { ok: hits }, install_mod: { ok: { installed: ["T-dep1"], manual: [] } } },
  });
  await openContent(page, "add");
  await page.waitForFunction(() => document.querySelectorAll("#view .depchip:not([hidden])").length === 3);
  await page.evaluate(() => {
    window.rowButton = (title) =>
      [...document.querySelectorAll("#view .hit")].find((row) => row.querySelector(".title").firstChild.textContent === title).querySelector(".btn.primary");
    window.rowStates = () => ["T-main", "T-dep1", "T-dep2"].map((t) => rowButton(t).textContent);
  });

  // One required mod installed from the main row's panel.
  await page.evaluate((list) => {
    __bridge.set("list_content", list);
    $("#view .hitgroup .depchip").click();
    $("#view .hitgroup .deppanel .dep .btn.primary").click();
  }, have("dep1"));
  await page.waitForFunction(() => rowStates()[1] === "Installiert");
  assert.deepEqual(await page.evaluate(() => rowStates()), ["Installieren", "Installiert", "Installieren"]);

  // The main mod with the other one.
  await page.evaluate((list) => {
    __bridge.set("list_content", list);
    __bridge.set("install_mod", { ok: { installed: ["T-main", "T-dep2"], manual: [] } });
    rowButton("T-main").click();
  }, have("dep1", "main", "dep2"));
  await page.waitForFunction(() => $("#modal h2")?.textContent === "Benötigte Mods installieren?");
  await page.evaluate(() => $("#modal .vfoot .btn.primary").click());
  await page.waitForFunction(() => rowStates()[0] === "Installiert");
  await page.waitForFunction(() => rowStates()[2] === "Installiert");
  assert.deepEqual(await page.evaluate(() => rowStates().concat(rowButton("T-dep2").disabled)), ["Installiert", "Installiert", "Installiert", true]);
  await page.close();
});

test("the add tab: no mods for vanilla, a data pack needs a world, and only the newest search paints", async () => {
  const vanilla = instance("plain", { loader: "vanilla" });
  const page = await open({
    answers: {
      ...ADD_ANSWERS,
      list_instances: { ok: [vanilla] },
      list_worlds: { ok: [] },
      search_content: { ok: [{ source: "modrinth", id: "dp", title: "Data", description: "", icon: null, downloads: 1, author: "" }] },
    },
  });
  await page.evaluate((inst) => openInstance(inst, "add"), vanilla);
  await page.waitForFunction(() => $("#view .tabbody .hit"));
  const kinds = await page.evaluate(() => [...document.querySelectorAll("#view .tabbody .seg button")].map((b) => b.dataset.id));
  assert.deepEqual(kinds, ["resourcepack", "shader", "datapack"]);
  assert.equal(await page.evaluate(() => [...$("#view .addpanel").childNodes].filter((n) => n.nodeType !== Node.ELEMENT_NODE).length), 0, "no note, and no text in its place");

  await page.evaluate(() => $('#view .tabbody .seg button[data-id="datapack"]').click());
  await page.waitForFunction(() => callsOf("list_worlds").length === 1 && $("#view .tabbody p.small"));
  assert.match(await page.evaluate(() => $("#view .tabbody p.small").textContent), /^Datapacks gehören zu einer Welt/);
  await page.waitForFunction(() => $("#view .tabbody .hit .btn.primary"));
  await page.evaluate(() => $("#view .tabbody .hit .btn.primary").click());
  await page.waitForFunction(() => $("#toast .toast.error")?.textContent === "Wähle zuerst eine Welt");
  assert.deepEqual(await page.evaluate((cmd) => callsOf(cmd), "install_content"), []);

  await page.evaluate(() => {
    __bridge.set("search_content", { hold: true });
    const field = $("#view .tabbody input[type=search]");
    field.value = "first";
    field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter" }));
    __bridge.set("search_content", { ok: [] });
    field.value = "second";
    field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter" }));
  });
  await page.waitForFunction(() => $("#view .tabbody .empty")?.textContent === "Nichts gefunden.");
  await page.evaluate(() => __bridge.release("search_content", { ok: [{ source: "modrinth", id: "late", title: "Late", description: "", icon: null, downloads: 1, author: "" }] }));
  await page.waitForFunction(() => callsOf("search_content").length === 4);
  await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
  assert.equal(await page.evaluate(() => document.querySelectorAll("#view .tabbody .hit").length), 0, "the late answer is not shown");
  await page.close();
});
