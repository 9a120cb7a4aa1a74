// The instance view's worlds, console and settings tabs.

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

async function openTab(page, tab) {
  await page.evaluate((tab) => openInstance(state.instances[0], tab), tab);
}

test("the memory card: the slider's top, its start, the shown value, the warning and saving", async () => {
  const cases = [
    // machine MB (or an error), instance memory_mb, default -> slider max, slider value, shown, warning, total line
    [16384, null, 4096, 13824, 4096, "4 GB", false, "Dein Rechner hat 16 GB"],
    [{ error: "unknown" }, 1536, 4096, 27648, 1536, "1.5 GB", false, null],
    [0, 65536, 4096, 27648, 27648, "27 GB", false, null],
    [1024, null, 4096, 2048, 2048, "4 GB", true, "Dein Rechner hat 1 GB"],
    [16384, 12288, 4096, 13824, 12288, "12 GB", true, "Dein Rechner hat 16 GB"],
  ];
  // One page for the table: each case answers anew and draws the tab again.
  const page = await browser.open({ answers: { list_instances: { ok: [instance("a")] } } });
  for (const [total, memory, fallback, max, value, shown, warning, line] of cases) {
    const r = await page.evaluate(
      async ([total, memory, fallback]) => {
        __bridge.set("system_memory_mb", typeof total === "number" ? { ok: total } : total);
        __bridge.set("list_instances", { ok: [{ ...state.instances[0], memory_mb: memory }] });
        state.settings.default_memory_mb = fallback;
        state.instanceId = "a";
        state.tab = "settings";
        state.route = "instance";
        await refresh();
        const card = $("#view .memory");
        const slider = card.querySelector("input[type=range]");
        return {
          max: Number(slider.max),
          value: Number(slider.value),
          disabled: slider.disabled,
          shown: card.querySelector(".memval").textContent,
          warning: !card.querySelector(".small[style]").hidden,
          line: [...card.children].at(-1).classList.contains("dim") ? [...card.children].at(-1).textContent : null,
        };
      },
      [total, memory, fallback],
    );
    assert.deepEqual(r, { max, value, disabled: memory === null, shown, warning, line }, JSON.stringify([total, memory]));
  }
  await page.close();
});

test("the memory card saves on release and on the box; a failed save puts the controls back", async () => {
  const page = await browser.open({
    answers: { list_instances: { ok: [instance("a", { memory_mb: 6144 })] }, system_memory_mb: { ok: 16384 }, set_instance_memory: { ok: null } },
  });
  await openTab(page, "settings");
  const r = await page.evaluate(async () => {
    const tick = () => new Promise((r) => setTimeout(r, 0));
    const card = $("#view .memory");
    const slider = card.querySelector("input[type=range]");
    const box = card.querySelector("input[type=checkbox]");
    const sent = () => __bridge.calls.filter((c) => c.cmd === "set_instance_memory").map((c) => c.args);
    const out = {};
    slider.value = "8192";
    slider.dispatchEvent(new Event("input"));
    out.moving = [card.querySelector(".memval").textContent, sent().length];
    slider.dispatchEvent(new Event("change"));
    await tick();
    out.released = [sent().at(-1), $("#toast .toast").textContent];
    box.click();
    await tick();
    out.boxed = [sent().at(-1), slider.disabled, card.querySelector(".memval").textContent];
    __bridge.set("set_instance_memory", { error: "instance is running" });
    box.click();
    await tick();
    out.failed = [box.checked, slider.disabled, card.querySelector(".memval").textContent, $("#toast .toast.error").textContent];
    return out;
  });
  assert.deepEqual(r, {
    moving: ["8 GB", 0],
    released: [{ id: "a", mb: 8192 }, "Gespeichert"],
    boxed: [{ id: "a", mb: null }, true, "4 GB"],
    failed: [true, true, "4 GB", "instance is running"],
  });
  await page.close();
});

test("the worlds tab: sizes and dates, or its note when there are none", async () => {
  const modified = Date.UTC(2024, 4, 17, 12) / 1000;
  const worlds = [
    { instance_id: "a", folder: "Neue Welt", modified, size: 400_000 },
    { instance_id: "a", folder: "<b>Insel</b>", modified, size: 2_500_000_000 },
    { instance_id: "a", folder: "Genau", modified, size: 1_000_000_000 },
  ];
  const page = await browser.open({ answers: { list_instances: { ok: [instance("a")] }, list_worlds: { ok: worlds } } });
  await openTab(page, "worlds");
  const r = await page.evaluate((modified) => ({
    rows: [...document.querySelectorAll("#view .tabbody .vrow")].map((row) => [row.querySelector(".title").textContent, row.querySelector(".small").textContent]),
    date: new Date(modified * 1000).toLocaleDateString(),
    bold: document.querySelectorAll("#view b").length,
    sent: __bridge.calls.find((c) => c.cmd === "list_worlds").args,
  }), modified);
  assert.deepEqual(r.rows, [
    ["Neue Welt", "1 MB · " + r.date],
    ["<b>Insel</b>", "2.5 GB · " + r.date],
    ["Genau", "1000 MB · " + r.date],
  ]);
  assert.equal(r.bold, 0);
  assert.deepEqual(r.sent, { id: "a" });
  await page.evaluate(async () => {
    __bridge.set("list_worlds", { ok: [] });
    await state.tabRefresh();
  });
  assert.equal(await page.locator("#view .tabbody .empty").textContent(), "Noch keine Welten. Sie erscheinen, sobald du in diesem Modpack gespielt hast.");
  await page.close();
});

test("the console tab: the buffered lines, its own window, and Leeren empties it until new output comes", async () => {
  const page = await browser.open({
    answers: { list_instances: { ok: [instance("a")] }, get_log: { ok: ["one", "<b>two</b>"] }, clear_log: { ok: null }, open_console: { ok: null } },
  });
  await openTab(page, "console");
  const r = await page.evaluate(async () => {
    const tick = () => new Promise((r) => setTimeout(r, 0));
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    const log = () => $("#view .tabbody .log").textContent;
    const note = () => !$("#view .tabbody .empty").hidden;
    const button = (text) => [...document.querySelectorAll("#view .tabbody button")].find((b) => b.textContent === text);
    const out = { first: [log(), note(), document.querySelectorAll("#view .tabbody .log b").length] };
    button("In eigenem Fenster öffnen").click();
    await tick();
    out.window = __bridge.calls.filter((c) => c.cmd === "open_console").map((c) => c.args);
    __bridge.emit("game-log", ["a", ["three"]]);
    button("Leeren").click(); // the queued line goes with the rest
    await tick();
    await frame();
    out.cleared = [log(), note(), __bridge.calls.filter((c) => c.cmd === "clear_log").map((c) => c.args)];
    __bridge.emit("game-log", ["a", ["four", "five"]]);
    await frame();
    out.after = [log(), note()];
    return out;
  });
  assert.deepEqual(r, {
    first: ["one\n<b>two</b>", false, 0],
    window: [{ id: "a" }],
    cleared: ["", true, [{ id: "a" }]],
    after: ["four\nfive", false],
  });
  await page.close();
});

test("the settings tab: duplicate, folders, and sharing with its switch and both directions", async () => {
  const copy = instance("a-2", { name: "A (Kopie)" });
  const page = await browser.open({
    settings: { sync_options: false },
    answers: {
      list_instances: { ok: [instance("a", { sync_settings: false })] },
      system_memory_mb: { ok: 16384 },
      duplicate_instance: { ok: copy },
      open_instance_folder: { ok: null },
      set_instance_sync: { error: "instance not found" },
      sync_now: { hold: true },
      list_mods: { ok: [] },
    },
  });
  await openTab(page, "settings");
  const r = await page.evaluate(async (copy) => {
    const tick = () => new Promise((r) => setTimeout(r, 0));
    const sent = (cmd) => __bridge.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
    const button = (text) => [...document.querySelectorAll("#view .tabbody button")].find((b) => b.textContent === text);
    const out = {};
    out.folders = [...document.querySelectorAll("#view .tabbody .setting-card:nth-child(3) button")].map((b) => b.textContent);
    button("Modpack-Ordner").click();
    button("Logs").click();
    await tick();
    out.opened = sent("open_instance_folder");

    const toggle = $("#view .switch input");
    out.switch = [toggle.checked, $("#view .tabbody .setting-card:nth-child(4) .small[style]")?.textContent];
    toggle.click();
    await tick();
    out.switchFailed = [sent("set_instance_sync"), toggle.checked];
    __bridge.set("set_instance_sync", { ok: null });
    toggle.click();
    await tick();
    out.switched = [toggle.checked, [...document.querySelectorAll("#toast .toast:not(.error)")].map((t) => t.textContent)];

    const save = button("Meine Einstellungen als gemeinsame speichern");
    save.click();
    out.saving = save.disabled;
    __bridge.release("sync_now", { ok: ["options.txt"] });
    await tick();
    out.saved = [save.disabled, $("#toast").lastChild.textContent];
    const load = button("Gemeinsame Einstellungen hier anwenden");
    load.click();
    __bridge.release("sync_now", { ok: [] });
    await tick();
    out.loaded = [sent("sync_now"), $("#toast").lastChild.textContent];

    __bridge.set("list_instances", { ok: [...state.instances, copy] });
    button("Duplizieren").click();
    return out;
  }, copy);
  await page.waitForFunction(() => $('#view[data-route="instance"] .pagehead h1')?.textContent === "A (Kopie)");
  r.copied = await page.evaluate(() => [$("#toast").lastChild.textContent, state.instanceId, state.tab]);
  assert.deepEqual(r, {
    folders: ["Mods", "Modpack-Ordner", "Ressourcenpakete", "Shader", "Welten", "Config", "Logs"],
    opened: [{ id: "a", folder: "" }, { id: "a", folder: "logs" }],
    switch: [false, "In den Optionen ist das Teilen insgesamt ausgeschaltet."],
    switchFailed: [[{ id: "a", on: true }], false],
    switched: [true, ["Einstellungen werden geteilt"]],
    saving: true,
    saved: [false, "Als gemeinsame Einstellungen gespeichert"],
    loaded: [[{ id: "a", direction: "save" }, { id: "a", direction: "load" }], "Schon aktuell"],
    copied: ["„A (Kopie)“ erstellt", "a-2", "content"],
  });
  await page.close();
});

test("a running instance cannot be duplicated", async () => {
  const page = await browser.open({
    answers: { list_instances: { ok: [instance("a")] }, running_instances: { ok: ["a"] }, system_memory_mb: { ok: 8192 } },
  });
  await openTab(page, "settings");
  assert.equal(await page.locator("#view .tabbody button", { hasText: "Duplizieren" }).isDisabled(), true);
  await page.close();
});
