// The discover view and the project page in a real browser: the search and
// its cache, a late answer, the project page's tabs and links, a mod inside a
// modpack, and the install dialog with its progress and cancel.

const { before, after } = require("node:test");
const assert = require("node:assert/strict");
const { launch, test } = require("./harness.js");

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
});

const CATALOGS = { modrinth_enabled: true, curseforge_enabled: true, curseforge_key: "", curseforge_proxy: true };
const hit = (id, fields = {}) => ({
  source: "modrinth",
  id,
  title: "Pack " + id,
  description: "About " + id,
  icon: null,
  downloads: 1234567,
  author: "jeb",
  ...fields,
});
const details = (fields = {}) => ({
  source: "modrinth",
  id: "p1",
  title: "Pack p1",
  summary: "A summary",
  icon: null,
  body: "# Welcome\nSee [docs](https://example.org/docs).",
  body_format: "markdown",
  downloads: 5000,
  followers: 42,
  categories: ["a", "b", "c", "d", "e", "f"],
  game_versions: Array.from({ length: 20 }, (_, n) => "1." + (40 - n)),
  loaders: ["fabric"],
  gallery: [],
  links: [
    { label: "Quellcode", url: "https://example.org/src" },
    { label: "Wiki", url: " https://example.org/wiki" }, // open_url refuses it: not offered
  ],
  license: "MIT",
  updated: "2024-05-01T10:00:00Z",
  page_url: "https://modrinth.com/modpack/p1",
  ...fields,
});
const version = (id, fields = {}) => ({ id, name: "v" + id, game_versions: ["1.20.1"], loaders: ["fabric"], ...fields });

const searches = () => __bridge.calls.filter((c) => c.cmd === "search_modpacks").map((c) => c.args);
const titles = () => [...document.querySelectorAll("#view .hit .title")].map((t) => t.firstChild.textContent);

test("both catalogues switched off: no source buttons, no search, and a word of why", async () => {
  const page = await browser.open({ settings: { modrinth_enabled: false, curseforge_enabled: true, curseforge_key: "", curseforge_proxy: false } });
  await page.evaluate(() => go("discover"));
  await page.waitForFunction(() => $("#view h1")?.textContent === "Entdecken");
  assert.equal(await page.evaluate(() => document.querySelectorAll("#view .sources button").length), 0);
  await page.evaluate(() => $("#view .toolbar .btn").click());
  assert.deepEqual(await page.evaluate(searches), []);
  const r = await page.evaluate(() => ({ note: $("#view .empty")?.textContent, button: $("#view .toolbar .btn").disabled }));
  assert.deepEqual(r, { note: "Keine Quelle ist eingeschaltet. Schalte Modrinth oder CurseForge in den Optionen unter „Quellen“ ein.", button: true });
  await page.close();
});

test("searches are cached for ten minutes per source and text; the button always asks", async () => {
  const page = await browser.open({
    settings: CATALOGS,
    clock: "paused",
    answers: { search_modpacks: { ok: [hit("p1"), hit("p2", { author: "" })] } },
  });
  await page.evaluate(() => go("discover"));
  await page.waitForFunction(() => document.querySelectorAll("#view .hit").length === 2);
  assert.deepEqual(await page.evaluate(titles), ["Pack p1", "Pack p2"]);
  assert.deepEqual(await page.evaluate(searches), [{ source: "modrinth", query: "", offset: 0 }]);
  const row = await page.evaluate(() => $("#view .hit").textContent);
  assert.match(row, /Pack p1\s+von jeb/);
  assert.match(row, /1,2\s?Mio\. Downloads|1\.2M Downloads/);

  const back = async () => {
    await page.evaluate(() => go("home"));
    await page.evaluate(() => go("discover"));
    await page.waitForFunction(() => document.querySelectorAll("#view .hit").length === 2);
  };
  await page.clock.runFor(9 * 60 * 1000);
  await back();
  assert.equal((await page.evaluate(searches)).length, 1, "within ten minutes the cache answers");
  await page.clock.runFor(60 * 1000);
  await back();
  await page.waitForFunction(() => __bridge.calls.filter((c) => c.cmd === "search_modpacks").length === 2);

  await page.evaluate(() => $("#view .toolbar .btn").click());
  await page.waitForFunction(() => __bridge.calls.filter((c) => c.cmd === "search_modpacks").length === 3);

  // The other catalogue is a key of its own.
  await page.evaluate(() => $('#view .sources button[data-id="curseforge"]').click());
  await page.waitForFunction(() => __bridge.calls.filter((c) => c.cmd === "search_modpacks").length === 4);
  assert.deepEqual((await page.evaluate(searches))[3], { source: "curseforge", query: "", offset: 0 });
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("an answer to an older text fills the cache but is not shown", async () => {
  const page = await browser.open({ settings: CATALOGS, answers: { search_modpacks: { ok: [] } } });
  await page.evaluate(() => go("discover"));
  await page.waitForFunction(() => $("#view .empty")?.textContent === "Nichts gefunden.");
  await page.evaluate(() => {
    __bridge.set("search_modpacks", { hold: true });
    const field = $("#view .toolbar input");
    field.value = "old";
    field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter" }));
    __bridge.set("search_modpacks", { ok: [{ source: "modrinth", id: "new", title: "New", description: "", icon: null, downloads: 1, author: "" }] });
    field.value = "new";
    field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter" }));
  });
  await page.waitForFunction(() => $("#view .hit .title")?.firstChild.textContent === "New");
  await page.evaluate(() => __bridge.release("search_modpacks", { ok: [{ source: "modrinth", id: "old", title: "Old", description: "", icon: null, downloads: 1, author: "" }] }));
  await page.waitForFunction(() => disc.cache.has("modrinth|old"));
  assert.deepEqual(await page.evaluate(titles), ["New"]);
  await page.close();
});

test("a project page: head, description, side column, links and the versions tab", async () => {
  const versions = Array.from({ length: 100 }, (_, n) => version("v" + n));
  const page = await browser.open({
    settings: CATALOGS,
    answers: {
      search_modpacks: { ok: [hit("p1")] },
      project_details: { ok: details() },
      modrinth_pack_versions: { ok: versions },
      open_url: { ok: null },
    },
  });
  await page.evaluate(() => go("discover"));
  await page.waitForFunction(() => $("#view .hit"));
  await page.evaluate(() => $("#view .hit").click());
  await page.waitForFunction(() => $("#view .md h1")?.textContent === "Welcome");
  const r = await page.evaluate(() => ({
    back: $("#view .back").textContent,
    meta: $("#view .pagehead .meta").textContent,
    install: $("#view .pagehead .btn.primary.xl").textContent,
    tabs: [...document.querySelectorAll("#view .tabbar button")].map((b) => b.textContent),
    chips: [...document.querySelectorAll("#view .side .chips")[0].children].map((c) => c.textContent),
    links: [...document.querySelectorAll("#view .side .sidecard button")].map((b) => b.textContent),
    facts: [...document.querySelectorAll("#view .side .stat")].map((s) => s.firstChild.textContent),
  }));
  assert.equal(r.back, "← Entdecken");
  assert.match(r.meta, /^5\S* Downloads42 Followerabcde$/, "compact numbers, five categories");
  assert.equal(r.install, "Installieren");
  assert.deepEqual(r.tabs, ["Beschreibung", "Mods", "Versionen"]);
  assert.equal(r.chips.length, 13);
  assert.equal(r.chips[12], "+8");
  assert.deepEqual(r.links, ["Auf Modrinth öffnen ↗", "Quellcode ↗"]);
  assert.deepEqual(r.facts, ["Lizenz", "Aktualisiert"]);

  await page.evaluate(() => {
    $("#view .md .lnk").click();
    document.querySelectorAll("#view .side .sidecard button")[0].click();
  });
  await page.waitForFunction(() => __bridge.calls.filter((c) => c.cmd === "open_url").length === 2);
  assert.deepEqual(
    await page.evaluate(() => __bridge.calls.filter((c) => c.cmd === "open_url").map((c) => c.args.url)),
    ["https://example.org/docs", "https://modrinth.com/modpack/p1"],
  );

  await page.evaluate(() => $('#view .tabbar button[data-id="versions"]').click());
  await page.waitForFunction(() => document.querySelectorAll("#view .vrow").length === 60);
  assert.equal(await page.evaluate(() => $("#view .vrow .small").textContent), "1.20.1 · fabric");
  assert.equal(await page.evaluate(() => __bridge.calls.filter((c) => c.cmd === "project_details").length), 1, "tabs render from the cache");
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("a CurseForge page, an HTML body, and a mod inside a modpack that leads back to its Mods tab", async () => {
  const cfDetails = details({
    source: "curseforge",
    id: "77",
    title: "CF Pack",
    body: "<p>Hello <b>there</b></p>",
    body_format: "html",
    page_url: "https://www.curseforge.com/minecraft/modpacks/cf-pack",
    gallery: [{ url: "https://media.forgecdn.net/a.png", title: "Shot" }],
    updated: "vor 3 Tagen", // not a date: left out
  });
  const contents = [
    { title: "Sodium", icon: null, kind: "mod", file: "sodium.jar", project_id: "394468", },
    { title: "Faithful", icon: null, kind: "resourcepack", file: "f.zip", project_id: null },
    { title: "notes.txt", icon: null, kind: "other", file: "notes.txt", project_id: "1" },
  ];
  const page = await browser.open({
    settings: CATALOGS,
    answers: {
      project_details: { ok: cfDetails },
      modpack_contents: { ok: contents },
    },
  });
  await page.evaluate(() => openProject({ source: "curseforge", id: "77", title: "CF Pack", icon: null }));
  await page.waitForFunction(() => $("#view .md strong")?.textContent === "there");
  assert.equal(await page.evaluate(() => $("#view .side .sidecard button").textContent), "Auf CurseForge öffnen ↗");
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll("#view .side .stat")].map((s) => s.textContent)), ["LizenzMIT"]);
  assert.deepEqual(
    await page.evaluate(() => [...document.querySelectorAll("#view .tabbar button")].map((b) => b.textContent)),
    ["Beschreibung", "Galerie", "Mods", "Versionen"],
  );

  // The gallery shows each picture with its title as caption; a click shows it large.
  await page.evaluate(() => $('#view .tabbar button[data-id="gallery"]').click());
  await page.waitForFunction(() => $("#view .gallery figure"));
  const gallery = await page.evaluate(() =>
    [...document.querySelectorAll("#view .gallery figure")].map((f) => ({
      text: f.textContent,
      pictures: [...f.querySelectorAll("img")].map((img) => [img.getAttribute("src"), img.alt, img.loading, img.decoding, img.referrerPolicy]),
    })),
  );
  assert.deepEqual(gallery, [{ text: "Shot", pictures: [["https://media.forgecdn.net/a.png", "Shot", "lazy", "async", "no-referrer"]] }]);
  await page.evaluate(() => $("#view .gallery figure").click());
  await page.waitForFunction(() => $(".dialog img.full"));
  assert.equal(await page.evaluate(() => $(".dialog img.full").getAttribute("src")), "https://media.forgecdn.net/a.png");
  await page.evaluate(() => closeModal());

  await page.evaluate(() => $('#view .tabbar button[data-id="mods"]').click());
  await page.waitForFunction(() => document.querySelectorAll("#view .packrow").length === 3);
  const groups = await page.evaluate(() => [...document.querySelectorAll("#view .packgroup h3")].map((g) => g.textContent));
  assert.deepEqual(groups, ["Mods · 1", "Ressourcenpakete · 1", "Weiteres · 1"]);
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll("#view .packrow[role=link]")].map((r) => r.textContent)), ["Sodium›"]);
  await page.evaluate(() => {
    const field = $("#view .toolbar input");
    field.value = "FAITH";
    field.dispatchEvent(new Event("input"));
  });
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll("#view .packrow")].map((r) => r.textContent)), ["Faithful"]);
  await page.evaluate(() => {
    const field = $("#view .toolbar input");
    field.value = "";
    field.dispatchEvent(new Event("input"));
  });

  await page.evaluate(() => __bridge.set("project_details", { ok: { ...__bridge.answers.project_details.ok, id: "394468", title: "Sodium", gallery: [] } }));
  await page.evaluate(() => $("#view .packrow[role=link]").click());
  await page.waitForFunction(() => $("#view .pagehead h1")?.textContent === "Sodium");
  const mod = await page.evaluate(() => ({
    back: $("#view .back").textContent,
    install: document.querySelectorAll("#view .pagehead .btn.primary").length,
    tabs: [...document.querySelectorAll("#view .tabbar button")].map((b) => b.textContent),
  }));
  assert.deepEqual(mod, { back: "← CF Pack", install: 0, tabs: ["Beschreibung"] });
  await page.evaluate(() => $("#view .back").click());
  await page.waitForFunction(() => state.projectTab === "mods" && document.querySelectorAll("#view .packrow").length === 3);
  assert.equal(await page.evaluate(() => $("#view .pagehead h1").textContent), "CF Pack");
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("install dialog: progress, a failed try and a second one, then the library and the manual files", async () => {
  const inst = { id: "new-pack", name: "New Pack", mc_version: "1.20.1", loader: "fabric" };
  const page = await browser.open({
    settings: { ...CATALOGS, version_pictures: false },
    answers: {
      curseforge_pack_versions: { ok: [version("11", { game_versions: ["1.19.2"] }), version("12", { game_versions: ["", "1.20.1"], loaders: ["forge"] })] },
      install_curseforge_pack: { hold: true },
    },
  });
  await page.evaluate(() => installDialog({ source: "curseforge", id: "77", title: "CF Pack", icon: "https://media.forgecdn.net/i.png" }, "12"));
  await page.waitForFunction(() => $("#modal .dd-label")?.textContent === "v12  ·  1.20.1  ·  forge");
  await page.evaluate(() => $("#modal .vfoot .btn").click());
  await page.waitForFunction(() => !$("#modal .bar").hidden);
  assert.deepEqual((await page.evaluate(() => __bridge.calls.filter((c) => c.cmd === "install_curseforge_pack")))[0].args, {
    project: "77",
    version: "12",
    icon: "https://media.forgecdn.net/i.png",
  });
  await page.evaluate(() => __bridge.emit("progress", { stage: "pack", done: 1, total: 4 }));
  await page.waitForFunction(() => $("#modal .bar > i").style.width === "25%");

  await page.evaluate(() => __bridge.release("install_curseforge_pack", { error: "download https://x: size mismatch" }));
  await page.waitForFunction(() => $("#modal .vfoot .btn").disabled === false);
  assert.equal(await page.evaluate(() => $("#modal .bar").hidden), true);
  assert.match(await page.evaluate(() => $("#toast .toast.error").textContent), /size mismatch/);

  await page.evaluate(() => $("#modal .vfoot .btn").click());
  await page.waitForFunction(() => !$("#modal .bar").hidden && $("#modal .bar > i").style.width === "0%");
  await page.evaluate(() => __bridge.emit("progress", { stage: "pack", done: 3, total: 4 }));
  await page.waitForFunction(() => $("#modal .bar > i").style.width === "75%");

  await page.evaluate((i) => {
    __bridge.set("list_instances", { ok: [i] });
    __bridge.release("install_curseforge_pack", { ok: { instance: i, manual: [{ name: "secret.jar", project_id: 5, folder: "mods" }] } });
  }, inst);
  await page.waitForFunction(() => $("#modal h2")?.textContent === "Manuelle Downloads nötig");
  await page.waitForFunction(() => state.route === "library" && $('#view .card[data-id="new-pack"]'));
  const r = await page.evaluate(() => ({
    toast: [...document.querySelectorAll("#toast .toast")].map((t) => t.textContent),
    manual: $("#modal .manual").textContent,
    cancels: __bridge.calls.filter((c) => c.cmd === "cancel_pack_install").length,
    bar: state.installBar,
  }));
  assert.ok(r.toast.includes("„New Pack“ installiert"));
  assert.equal(r.manual, "secret.jar");
  assert.equal(r.cancels, 0, "an install that ended is not cancelled by closing its dialog");
  assert.equal(r.bar, null);
  await page.close();
});

test("Escape during an install cancels it; the cancelled answer shows only its toast", async () => {
  const page = await browser.open({
    settings: CATALOGS,
    answers: {
      modrinth_pack_versions: { ok: [version("a", { game_versions: ["1.21.1"] })] },
      version_images: { ok: [] },
      install_modrinth_pack: { hold: true },
      cancel_pack_install: { ok: null },
    },
  });
  await page.evaluate(() => installDialog({ source: "modrinth", id: "p1", title: "Pack", icon: null }));
  await page.waitForFunction(() => $("#modal .vfoot .btn"));
  await page.evaluate(() => $("#modal .vfoot .btn").click());
  await page.waitForFunction(() => __bridge.calls.some((c) => c.cmd === "install_modrinth_pack"));
  await page.keyboard.press("Escape");
  await page.waitForFunction(() => __bridge.calls.some((c) => c.cmd === "cancel_pack_install"));
  await page.evaluate(() => __bridge.release("install_modrinth_pack", { error: "cancelled" }));
  await page.waitForFunction(() => [...document.querySelectorAll("#toast .toast")].some((t) => t.textContent === "Installation abgebrochen"));
  const r = await page.evaluate(() => ({
    errors: document.querySelectorAll("#toast .toast.error").length,
    modal: $("#modal").hidden,
    route: state.route,
  }));
  assert.deepEqual(r, { errors: 0, modal: true, route: "home" });

  // A Modrinth install answers the new instance alone.
  await page.evaluate(() => installDialog({ source: "modrinth", id: "p1", title: "Pack", icon: null }));
  await page.waitForFunction(() => $("#modal .vfoot .btn"));
  await page.evaluate(() => $("#modal .vfoot .btn").click());
  await page.waitForFunction(() => __bridge.calls.filter((c) => c.cmd === "install_modrinth_pack").length === 2);
  await page.evaluate(() => __bridge.release("install_modrinth_pack", { ok: { id: "pack", name: "Pack" } }));
  await page.waitForFunction(() => state.route === "library" && $("#modal").hidden);
  assert.ok(await page.evaluate(() => [...document.querySelectorAll("#toast .toast")].some((t) => t.textContent === "„Pack“ installiert")));

  // With files of the pack left out it answers the whole result, and they are shown.
  await page.evaluate(() => installDialog({ source: "modrinth", id: "p1", title: "Pack", icon: null }));
  await page.waitForFunction(() => $("#modal .vfoot .btn"));
  await page.evaluate(() => $("#modal .vfoot .btn").click());
  await page.waitForFunction(() => __bridge.calls.filter((c) => c.cmd === "install_modrinth_pack").length === 3);
  await page.evaluate(() =>
    __bridge.release("install_modrinth_pack", {
      ok: { instance: { id: "pack-2", name: "Pack 2" }, manual: [], skipped: [{ name: "overrides\\a.txt", kept: "overrides/a.txt" }] },
    }),
  );
  await page.waitForFunction(() => $("#modal h2")?.textContent === "Nicht übernommene Dateien");
  assert.equal(await page.evaluate(() => $("#modal .skipped").textContent), "overrides\\a.txt – Stelle belegt von overrides/a.txt");
  assert.ok(await page.evaluate(() => [...document.querySelectorAll("#toast .toast")].some((t) => t.textContent === "„Pack 2“ installiert")));
  assert.deepEqual(page.errors, []);
  await page.close();
});
