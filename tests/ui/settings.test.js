// The options view and the screenshots view in a real browser: every control
// saves its key at once, the accounts and update sections, and the pictures.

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

// A whole record as the native side answers it.
const RECORD = {
  modules: { console: true, discover: true, screenshots: true, worlds: true },
  color: "auto",
  season: "auto",
  language: "de",
  setup_done: true,
  scene: true,
  seasonal: true,
  effects: true,
  sync_options: true,
  mod_updates: true,
  mod_updates_autofilter: true,
  multi_start: true,
  crash_help: true,
  content_groups: true,
  groups_as_folders: true,
  skin_figure: true,
  show_playtime: true,
  pixel_scale: 2,
  animations: true,
  compact_lists: false,
  close_on_launch: false,
  after_start: "keep",
  console_window: false,
  home_recent: 3,
  home_modpacks: true,
  home_actions: false,
  home_compact: false,
  show_snapshots: false,
  show_experimental: false,
  show_april_fools: false,
  version_pictures: true,
  curseforge_proxy: true,
  version_picker: "fancy",
  default_memory_mb: 4096,
  java_path: "/usr/lib/jvm/java-17/bin/java",
  extra_jvm_args: "-XX:+UseG1GC",
  parallel_downloads: 16,
  curseforge_enabled: true,
  modrinth_enabled: true,
  curseforge_key: "secret-key",
  ms_client_id: "7e1fa9c36d81b4e2",
  active_account: null,
  auto_update_check: true,
  discord_presence: false,
  discord_application_id: "",
};

// The native side answers the record it stored, the pixel size clamped.
const SAVE = { echo: "settings", clamp: { pixel_scale: [1, 4] } };

// On a paused clock: toasts stay until the test has read them.
async function openSettings(options = {}) {
  const page = await browser.open({
    clock: "paused",
    ...options,
    settings: { ...RECORD, ...options.settings },
    answers: { save_settings: SAVE, check_update: { ok: null }, ...options.answers },
  });
  await page.evaluate(() => go("settings"));
  await page.waitForSelector("#view .settings-grid");
  return page;
}

const lastSave = (page) => page.evaluate(() => __bridge.calls.filter((c) => c.cmd === "save_settings").at(-1)?.args.settings);
const saves = (page) => page.evaluate(() => __bridge.calls.filter((c) => c.cmd === "save_settings").length);

const box = (page, key) => page.locator(`#view input[type="checkbox"][data-key="${key}"]`);

// Runs each [key, action, value sent, value stored] in turn: each action sends
// the whole record once, with only its key changed.
async function saveEach(page, cases) {
  let expected = { ...RECORD };
  for (const [key, act, value, stored = value] of cases) {
    const before = await saves(page);
    await act();
    await page.waitForFunction((n) => __bridge.calls.filter((c) => c.cmd === "save_settings").length === n + 1, before);
    expected = { ...expected, [key]: value };
    assert.deepEqual(await lastSave(page), expected, key);
    expected[key] = stored;
  }
}

test("every field, drop-down, swatch and language button saves its key at once, over the whole record", async () => {
  const page = await openSettings({ answers: { minecraft_versions: { ok: [{ id: "1.21.4", category: "release" }] } } });
  await page.evaluate(() => loadVersions());
  const field = (key) => page.locator(`#view input[data-key="${key}"]`);
  const type = async (key, text) => {
    await field(key).fill(text);
    await field(key).blur();
  };
  const pick = async (key, label) => {
    await page.locator(`#view .dd[data-key="${key}"] .dd-btn`).click();
    await page.locator(".dd-menu .menu-item", { hasText: label }).first().click();
  };
  await saveEach(page, [
    ["modules", () => page.locator("#view").getByRole("checkbox", { name: "Entdecken", exact: true }).click(), { ...RECORD.modules, discover: false }],
    ["color", () => page.locator('#view .swatches [data-color="gold"]').click(), "gold"],
    ["version_picker", () => pick("version_picker", "Einfache Liste"), "simple"],
    ["show_snapshots", () => box(page, "show_snapshots").click(), true],
    ["pixel_scale", () => type("pixel_scale", "9"), 9, 4], // sent as typed, stored clamped
    ["default_memory_mb", () => type("default_memory_mb", "8192"), 8192],
    ["java_path", () => type("java_path", ""), null],
    ["extra_jvm_args", () => type("extra_jvm_args", ""), ""],
    ["parallel_downloads", () => type("parallel_downloads", "8"), 8],
    ["after_start", () => pick("after_start", "Launcher minimieren"), "minimize"],
    ["home_recent", () => pick("home_recent", "Nicht anzeigen"), 0],
    ["curseforge_key", () => type("curseforge_key", ""), ""],
    ["language", () => page.locator('#view button[lang="en"]').click(), "en"],
  ]);
  const after = await page.evaluate(() => ({
    pixel: state.settings.pixel_scale,
    nav: [...document.querySelectorAll("#nav .nav-item .lbl")].map((s) => s.textContent),
    heading: $("#view h1").textContent,
    versionList,
  }));
  assert.equal(after.pixel, 4, "the page takes the clamped answer");
  assert.deepEqual(after.nav, ["Home", "Library", "Screenshots", "Options"], "the bar follows the modules and the language at once");
  assert.equal(after.heading, "Options");
  assert.equal(after.versionList, null, "the cached version list was dropped");
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("every switch saves its own key at once", async () => {
  const page = await openSettings();
  const flip = (key) => [key, () => box(page, key).click(), !RECORD[key]];
  await saveEach(page, [
    ...["auto_update_check", "scene", "seasonal", "effects", "skin_figure", "show_playtime", "show_experimental"].map(flip),
    ...["show_april_fools", "animations", "compact_lists", "console_window", "multi_start", "crash_help"].map(flip),
    ...["content_groups", "groups_as_folders", "mod_updates", "mod_updates_autofilter", "sync_options"].map(flip),
    ...["version_pictures", "home_modpacks", "home_actions", "home_compact", "modrinth_enabled"].map(flip),
    ...["curseforge_enabled", "curseforge_proxy"].map(flip),
    ["modules", () => page.locator("#view").getByRole("checkbox", { name: "Screenshots", exact: true }).click(), { ...RECORD.modules, screenshots: false }],
  ]);
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll("#nav .nav-item .lbl")].map((s) => s.textContent)), [
    "Start",
    "Bibliothek",
    "Entdecken",
    "Optionen",
  ]);
  await page.close();
});

test("a typed pixel size above 4 stays in the field while the page takes the clamped answer", async () => {
  const page = await openSettings();
  await page.locator('#view input[data-key="pixel_scale"]').fill("9");
  await page.locator('#view input[data-key="pixel_scale"]').blur();
  await page.waitForFunction(() => state.settings.pixel_scale === 4);
  const r = await page.evaluate(() => ({
    field: $('#view input[data-key="pixel_scale"]').value,
    px: document.documentElement.style.getPropertyValue("--px"),
    sent: __bridge.calls.find((c) => c.cmd === "save_settings").args.settings.pixel_scale,
  }));
  assert.deepEqual(r, { field: "9", px: "4px", sent: 9 });
  await page.close();
});

test("a game's start or end keeps a value typed and not yet saved, which leaving the field still saves; a saved one shows as stored", async () => {
  const page = await openSettings();
  const field = (key) => page.locator(`#view input[data-key="${key}"]`);
  // Fires the event and waits until the view was drawn anew.
  const redrawn = async (event, payload) => {
    await page.evaluate(() => ($("#view").firstElementChild.dataset.old = "1"));
    await page.evaluate(([e, p]) => __bridge.emit(e, p), [event, payload]);
    await page.waitForFunction(() => $("#view").firstElementChild && !$("#view").firstElementChild.dataset.old);
  };
  await field("pixel_scale").fill("9");
  await field("pixel_scale").blur();
  await page.waitForFunction(() => state.settings.pixel_scale === 4);
  await redrawn("game-started", "a");
  assert.equal(await field("pixel_scale").inputValue(), "4", "saved and clamped: the stored value");

  await field("default_memory_mb").fill("6144");
  await redrawn("game-exited", ["a", 0]);
  assert.deepEqual(
    await page.evaluate(() => [$('#view input[data-key="default_memory_mb"]').value, document.activeElement.dataset.key]),
    ["6144", "default_memory_mb"],
  );
  await field("default_memory_mb").blur();
  await page.waitForFunction(() => state.settings.default_memory_mb === 6144);
  assert.equal((await lastSave(page)).default_memory_mb, 6144);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("each control shows its key by its reading rule, also when keys are missing", async () => {
  const page = await browser.open({
    settings: { modules: { discover: true }, language: "de", setup_done: true },
    answers: { check_update: { ok: null } },
  });
  await page.evaluate(() => {
    state.settings = { modules: { discover: true } }; // a record without its other keys
    return go("settings");
  });
  await page.waitForSelector("#view .settings-grid");
  const r = await page.evaluate(() => {
    const on = (key) => $(`#view input[type="checkbox"][data-key="${key}"]`).checked;
    const modules = [...document.querySelectorAll('#view input[data-key="modules"]')].map((b) => b.checked);
    const dd = (key) => $(`#view .dd[data-key="${key}"] .dd-label`).textContent;
    return {
      onUnlessFalse: ["auto_update_check", "scene", "seasonal", "effects", "skin_figure", "show_playtime", "home_modpacks"].map(on),
      onlyWhenTrue: ["show_snapshots", "show_experimental", "show_april_fools", "home_actions", "home_compact"].map(on),
      asStored: ["animations", "compact_lists", "console_window", "multi_start", "crash_help", "version_pictures", "modrinth_enabled", "curseforge_enabled"].map(on),
      modules,
      dropdowns: [dd("version_picker"), dd("after_start"), dd("home_recent")],
      color: $('#view .swatches [aria-pressed="true"]').dataset.color,
      language: $('#view button[aria-pressed="true"][lang]').textContent,
      key: [$('#view input[data-key="curseforge_key"]').type, $('#view input[data-key="java_path"]').placeholder],
      discord: document.body.textContent.includes("Discord Rich Presence"),
    };
  });
  assert.deepEqual(r, {
    onUnlessFalse: [true, true, true, true, true, true, true],
    onlyWhenTrue: [false, false, false, false, false],
    asStored: [false, false, false, false, false, false, false, false],
    modules: [true, false],
    dropdowns: ["Mit Bildern (schön)", "Launcher offen lassen", "3"],
    color: "auto",
    language: "Deutsch",
    key: ["password", "automatisch"],
    discord: false,
  });
  await page.close();
});

test("the Discord section shows only with an application id, and a refused switch shows the stored state again", async () => {
  const page = await openSettings({ settings: { discord_application_id: "123456789012345678" } });
  const box = page.locator('#view input[data-key="discord_presence"]');
  assert.equal(await page.locator('#view h2:has-text("Discord Rich Presence")').count(), 1);
  await page.evaluate(() => __bridge.set("save_settings", { error: "Discord Application ID must contain 17–20 digits" }));
  await box.click();
  await page.waitForSelector("#toast .toast.error");
  await page.waitForFunction(() => !$('#view input[data-key="discord_presence"]').checked);
  // Another control keeps what the user set.
  await page.locator('#view input[data-key="animations"]').click();
  await page.waitForFunction(() => document.querySelectorAll("#toast .toast.error").length === 2);
  assert.equal(await page.locator('#view input[data-key="animations"]').isChecked(), false);
  assert.equal(await page.evaluate(() => state.settings.animations), true);
  await page.close();

  const without = await openSettings();
  assert.equal(await without.locator('#view h2:has-text("Discord")').count(), 0);
  assert.equal(await without.locator('#view input[data-key="discord_presence"]').count(), 0);
  await without.close();
});

test("notices and support are plain words without any address; the support button opens the donation page", async () => {
  const page = await openSettings({ answers: { open_url: { ok: null } } });
  const text = await page.locator("#view").innerText();
  assert.match(text, /NOT AN OFFICIAL MINECRAFT PRODUCT/);
  assert.doesNotMatch(text, /https?:|www\.|@\w+\.\w/);
  await page.locator('#view button:has-text("Quillmarsh unterstützen")').click();
  const sent = await page.evaluate(() => __bridge.calls.find((c) => c.cmd === "open_url")?.args.url);
  assert.match(sent, /^https:\/\//);
  // The home view's footer names the same one donation page.
  await page.evaluate(() => go("home"));
  await page.locator("#view .homefoot .support").click();
  const opened = await page.evaluate(() => __bridge.calls.filter((c) => c.cmd === "open_url").map((c) => c.args.url));
  assert.deepEqual(opened, [sent, sent]);
  await page.close();
});

test("accounts: use, remove and sign in; each change reads the settings again and redraws", async () => {
  const steve = { uuid: "u1", name: "Steve", skin: null };
  const alex = { uuid: "u2", name: "Alex", skin: null };
  const page = await openSettings({
    settings: { active_account: "u1" },
    answers: {
      list_accounts: { ok: [steve, alex] },
      player_info: { ok: { signed_in: true, name: "Steve", skin: null, slim: false, skin_error: null } },
    },
  });
  const rows = () =>
    page.evaluate(() => [...document.querySelectorAll("#view .acctrow")].map((r) => [...r.querySelectorAll("span, button")].map((e) => e.textContent).join("|")));
  assert.deepEqual(await rows(), ["Steve|aktiv|Entfernen", "Alex|Nutzen|Entfernen"]);

  await page.locator('#view .acctrow[data-uuid="u2"] button:has-text("Nutzen")').click();
  await page.waitForFunction(() => $('#view .acctrow[data-uuid="u2"] .tag'));
  assert.equal((await lastSave(page)).active_account, "u2");
  assert.deepEqual(await rows(), ["Steve|Nutzen|Entfernen", "Alex|aktiv|Entfernen"]);

  // Removing: the native side clears the active account; the list and the settings are read again.
  await page.evaluate(() => {
    __bridge.set("remove_account", { ok: null });
    __bridge.set("list_accounts", { ok: [{ uuid: "u1", name: "Steve", skin: null }] });
    __bridge.set("get_settings", { ok: { ...state.settings, active_account: null } });
  });
  await page.locator('#view .acctrow[data-uuid="u2"] button:has-text("Entfernen")').click();
  await page.waitForFunction(() => document.querySelectorAll("#view .acctrow").length === 1);
  assert.deepEqual(await rows(), ["Steve|Nutzen|Entfernen"]);
  const removed = await page.evaluate(() => ({
    args: __bridge.calls.find((c) => c.cmd === "remove_account").args,
    active: state.settings.active_account,
  }));
  assert.deepEqual(removed, { args: { uuid: "u2" }, active: null });

  // A refused removal shows its text and draws nothing.
  await page.evaluate(() => {
    __bridge.set("remove_account", { error: "accounts file unreadable" });
    $("#view").dataset.marker = "kept"; // a redraw would keep the attribute, but not a rebuilt row
    $("#view .acctrow").dataset.marker = "row";
  });
  await page.locator('#view button:has-text("Entfernen")').click();
  await page.waitForSelector("#toast .toast.error");
  assert.deepEqual(await page.evaluate(() => [$("#toast .toast.error").textContent, $("#view").dataset.marker]), ["accounts file unreadable", "kept"]);
  assert.equal(await page.evaluate(() => $("#view .acctrow").dataset.marker), "row", "nothing was drawn again");

  // Signing in: the new account is active after reading the settings again.
  await page.evaluate(() => {
    __bridge.set("ms_login", { ok: { uuid: "u3", name: "Jeb" } });
    __bridge.set("list_accounts", { ok: [{ uuid: "u1", name: "Steve", skin: null }, { uuid: "u3", name: "Jeb", skin: null }] });
    __bridge.set("get_settings", { ok: { ...state.settings, active_account: "u3" } });
  });
  await page.locator('#view button:has-text("Mit Microsoft anmelden")').click();
  await page.waitForFunction(() => $('#view .acctrow[data-uuid="u3"] .tag'));
  assert.ok(await page.locator('#toast .toast:has-text("Angemeldet als Jeb")').count());

  await page.evaluate(() => __bridge.set("ms_login", { error: "login cancelled" }));
  await page.locator('#view button:has-text("Mit Microsoft anmelden")').click();
  await page.waitForSelector('#toast .toast.error:has-text("login cancelled")');
  await page.close();

  const none = await openSettings({ answers: { list_accounts: { ok: [] } } });
  assert.match(await none.locator("#view .setting-card").first().innerText(), /Nicht angemeldet\. Melde dich mit Microsoft an, um zu spielen\./);
  await none.close();
});

// The update section through its states. Each step: what to answer, what to click, what shows.
const offer = { current: "0.17.6", version: "0.18.0", notes: "Schneller.", can_apply: true, download_url: "https://dl.example/q.AppImage" };
const flows = [
  {
    name: "up to date",
    steps: [[{ check_update: { ok: null } }, "Nach Updates suchen", "Du hast die neueste Version (0.17.6).", ["Erneut suchen"], ""]],
  },
  {
    name: "no release, then a retry that fails otherwise",
    steps: [
      [{ check_update: { error: "no release has been published yet" } }, "Nach Updates suchen", "Es ist noch keine Version veröffentlicht.", ["Erneut versuchen"], ""],
      [{ check_update: { error: "http status 500" } }, "Erneut versuchen", "Updates sind gerade nicht erreichbar. http status 500", ["Erneut versuchen"], ""],
    ],
  },
  {
    name: "an offer this launcher cannot install itself",
    steps: [
      [
        { check_update: { ok: { ...offer, can_apply: false } }, open_url: { ok: null } },
        "Nach Updates suchen",
        "Version 0.18.0 ist verfügbar (du hast 0.17.6).",
        ["Herunterladen", "Erneut suchen"],
        "Schneller. Dieser Launcher läuft nicht als AppImage und kann sich nicht selbst ersetzen. Installiere die neue Datei von Hand.",
      ],
      [{}, "Herunterladen", "Version 0.18.0 ist verfügbar (du hast 0.17.6).", ["Herunterladen", "Erneut suchen"], /Schneller\./],
    ],
    opened: "https://dl.example/q.AppImage",
  },
  {
    name: "an offer without a download link",
    steps: [
      [
        { check_update: { ok: { ...offer, can_apply: false, download_url: null, notes: null } } },
        "Nach Updates suchen",
        "Version 0.18.0 ist verfügbar (du hast 0.17.6).",
        ["Erneut suchen"],
        "Dieser Launcher läuft nicht als AppImage und kann sich nicht selbst ersetzen. Installiere die neue Datei von Hand.",
      ],
    ],
  },
  {
    name: "apply: a damaged download, a retry, then restart later",
    steps: [
      [{ check_update: { ok: offer } }, "Nach Updates suchen", "Version 0.18.0 ist verfügbar (du hast 0.17.6).", ["Jetzt aktualisieren"], "Schneller."],
      [
        { apply_update: { error: "checksum mismatch, update discarded" } },
        "Jetzt aktualisieren",
        "Die Datei ist beschädigt angekommen. Das Update wurde verworfen, deine Version ist unverändert.",
        ["Erneut versuchen"],
        "Schneller.",
      ],
      [{ apply_update: { ok: null } }, "Erneut versuchen", "Version 0.18.0 ist installiert. Starte den Launcher neu, um sie zu nutzen.", ["Jetzt neu starten", "Später"], "Schneller."],
      [{}, "Später", "Neustart ausstehend. Die neue Version läuft beim nächsten Start.", [], "Schneller."],
    ],
  },
  {
    name: "apply: a release without a checksum is an ordinary failure; restart now",
    steps: [
      [{ check_update: { ok: offer } }, "Nach Updates suchen", "Version 0.18.0 ist verfügbar (du hast 0.17.6).", ["Jetzt aktualisieren"], "Schneller."],
      [{ apply_update: { error: "no checksum in this release" } }, "Jetzt aktualisieren", "Updates sind gerade nicht erreichbar. no checksum in this release", ["Erneut versuchen"], "Schneller."],
      [{ apply_update: { ok: null }, restart_app: { error: "restart failed" } }, "Erneut versuchen", "Version 0.18.0 ist installiert. Starte den Launcher neu, um sie zu nutzen.", ["Jetzt neu starten", "Später"], "Schneller."],
      [{}, "Jetzt neu starten", "Version 0.18.0 ist installiert. Starte den Launcher neu, um sie zu nutzen.", ["Jetzt neu starten", "Später"], "Schneller."],
    ],
    restart: "restart failed",
  },
];
for (const flow of flows) {
  test(`updates: ${flow.name}`, async () => {
    const page = await openSettings();
    const section = page.locator('#view .setting-card:has(h2:text-is("Updates"))');
    assert.equal(await section.locator(".update-status").textContent(), "Du hast Version 0.17.6.", flow.name);
    for (const [answers, click, status, buttons, note] of flow.steps) {
      await page.evaluate((a) => Object.assign(__bridge.answers, a), answers);
      await section.locator(`.row button:text-is("${click}")`).click();
      await page.waitForFunction(
        ([s]) => document.querySelector(".update-status").textContent === s && !document.querySelector(".update-status + .row button:disabled"),
        [status],
      );
      const shown = await section.evaluate((el) => ({
        buttons: [...el.querySelectorAll(".update-status + .row button")].map((b) => b.textContent),
        note: el.querySelector(".update-status + .row + p").textContent,
      }));
      assert.deepEqual(shown.buttons, buttons, `${flow.name}: ${status}`);
      if (note instanceof RegExp) assert.match(shown.note, note);
      else assert.equal(shown.note, note, `${flow.name}: ${status}`);
    }
    if (flow.opened) assert.equal(await page.evaluate(() => __bridge.calls.find((c) => c.cmd === "open_url").args.url), flow.opened);
    if (flow.restart) await page.waitForSelector(`#toast .toast.error:has-text("${flow.restart}")`);
    await page.close();
  });
}

test("updates: while checking and applying the button is disabled; the status shows in English too", async () => {
  const page = await openSettings({ settings: { language: "en" }, answers: { check_update: { hold: true }, apply_update: { hold: true } } });
  const section = page.locator("#view .setting-card", { has: page.locator(".update-status") });
  const status = () => section.evaluate((el) => [el.querySelector(".update-status").textContent, ...[...el.querySelectorAll(".update-status + .row button")].map((b) => `${b.textContent}${b.disabled ? " (off)" : ""}`)]);
  assert.deepEqual(await status(), ["You have version 0.17.6.", "Check for updates"]);
  await section.locator('.row button:text-is("Check for updates")').click();
  assert.deepEqual(await status(), ["Searching …", "Searching … (off)"]);
  await page.evaluate(() => __bridge.release("check_update", { ok: { current: "0.17.6", version: "0.18.0", notes: null, can_apply: true, download_url: null } }));
  await page.waitForFunction(() => document.querySelector(".update-status").textContent.startsWith("Version 0.18.0"));
  assert.deepEqual(await status(), ["Version 0.18.0 is available (you have 0.17.6).", "Update now"]);
  await section.locator("button", { hasText: "Update now" }).click();
  assert.deepEqual(await status(), ["Downloading version 0.18.0 and verifying it …", "Updating … (off)"]);
  await page.evaluate(() => __bridge.release("apply_update", { error: "checksum mismatch, update discarded" }));
  await page.waitForFunction(() => document.querySelector(".update-status").textContent.startsWith("The file"));
  assert.deepEqual(await status(), ["The file arrived damaged. The update was discarded; your version is unchanged.", "Try again"]);
  await page.close();
});

test("screenshots: the grid of all instances, the viewer, none yet, and a failed list", async () => {
  const shots = [
    { instance_id: "my pack", file: "2024-05-01_12.00.00.png", modified: 2, size: 10, version: "5e0c" },
    { instance_id: "b", file: "Start#1.png", modified: 1, size: 10, version: "77aa" },
  ];
  const page = await browser.open({ answers: { list_screenshots: { ok: shots } } });
  await page.evaluate(() => go("shots"));
  await page.waitForSelector("#view .shots");
  const grid = await page.evaluate(() => ({
    head: [$("#view h1").textContent, $("#view .head .count").textContent],
    shots: [...document.querySelectorAll("#view .shot")].map((b) => [b.className, b.title, b.querySelector("img").getAttribute("src"), b.querySelector("img").loading]),
  }));
  assert.deepEqual(grid, {
    head: ["Screenshots", "2 Bilder"],
    shots: [
      ["shot sunk", "2024-05-01_12.00.00.png", "quillmarsh://shot/my%20pack/2024-05-01_12.00.00.png?v=5e0c", "lazy"],
      ["shot sunk", "Start#1.png", "quillmarsh://shot/b/Start%231.png?v=77aa", "lazy"],
    ],
  });
  await page.locator("#view .shot").nth(1).click();
  const viewer = await page.evaluate(() => ({
    cls: $("#modal .dialog").className,
    img: [$("#modal img.full").getAttribute("src"), $("#modal img.full").alt],
    line: $("#modal .row .dim").textContent,
  }));
  assert.deepEqual(viewer, { cls: "dialog wide block", img: ["quillmarsh://shot/b/Start%231.png?v=77aa", "Start#1.png"], line: "b · Start#1.png" });
  await page.locator('#modal button:text-is("Schließen")').click();
  assert.equal(await page.evaluate(() => $("#modal").hidden), true);

  await page.evaluate(() => __bridge.set("list_screenshots", { ok: [] }));
  await page.evaluate(() => render());
  assert.deepEqual(await page.evaluate(() => [$("#view .count").textContent, $("#view .block.empty").textContent]), [
    "0 Bilder",
    "Noch keine Screenshots. Drücke F2 im Spiel.",
  ]);

  await page.evaluate(() => __bridge.set("list_screenshots", { error: "instances folder unreadable" }));
  await page.evaluate(() => render());
  assert.deepEqual(await page.evaluate(() => [$("#toast .toast.error").textContent, $("#view .block.empty") !== null]), [
    "instances folder unreadable",
    true,
  ]);
  await page.close();
});
