// The home, library and instance views: what they list, starting and
// stopping games, joining a recent play, extra windows and the editors.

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

const HOUR = 3600;
const now = Math.floor(Date.now() / 1000);
const tick = () => new Promise((r) => setTimeout(r, 0));

test("eight instances: home shows the six most recently played, the library all eight in list order", async () => {
  // Listed newest created first; played in another order, two never.
  const played = [5, 1, null, 8, 2, 7, null, 3];
  const list = played.map((h, i) => instance("i" + i, { last_played: h === null ? null : now - h * HOUR }));
  const page = await browser.open({ answers: { list_instances: { ok: list } } });
  const cards = () => page.evaluate(() => [...document.querySelectorAll("#view .grid .card")].map((c) => c.dataset.id));
  assert.deepEqual(await cards(), ["i1", "i4", "i7", "i0", "i5", "i3"]);
  assert.equal(await page.locator("#view .quick").count(), 0, "no quick actions with instances and the defaults");
  await page.evaluate(() => go("library"));
  assert.deepEqual(await cards(), list.map((i) => i.id));
  await page.close();
});

test("the quick actions show when asked for, without instances, or when nothing else would show", async () => {
  const one = { ok: [instance("a")] };
  const cases = [
    [{}, one, false],
    [{ home_actions: true }, one, true],
    [{}, { ok: [] }, true],
    [{ home_recent: 0, home_modpacks: false, home_actions: false }, one, true],
    [{ home_recent: 0, home_modpacks: true }, one, false],
    [{ home_recent: 3, home_modpacks: false }, one, false],
  ];
  const page = await browser.open();
  const defaults = await page.evaluate(() => ({ ...state.settings }));
  for (const [settings, instances, shown] of cases) {
    const tiles = await page.evaluate(
      async ([settings, instances]) => {
        state.settings = settings;
        __bridge.set("list_instances", instances);
        await refresh();
        return [...document.querySelectorAll("#view .quick .t")].map((t) => t.textContent);
      },
      [{ ...defaults, ...settings }, instances],
    );
    assert.deepEqual(tiles, shown ? ["Neues Modpack", "Modpacks entdecken", "Modpack importieren"] : [], JSON.stringify(settings));
  }
  await page.close();
});

test("recent plays: the stored name of a deleted instance, a join, and no second start of a running one", async () => {
  const page = await browser.open({
    answers: {
      list_instances: { ok: [instance("a", { name: "Alpha" }), instance("b")] },
      player_info: { ok: SIGNED_IN },
      running_instances: { ok: ["b"] },
      launch_instance: { hold: true },
      list_mods: { ok: [] },
    },
  });
  // Ages are drawn from the page's clock: the plays are dated by it, right
  // before the view is drawn with them ("just now" holds for a minute).
  const cards = await page.evaluate(async () => {
    const now = Math.floor(Date.now() / 1000);
    const recent = [
      { kind: "world", instance_id: "a", instance_name: "Old A", mc_version: "1.21.1", loader: "fabric", icon: null, target: "Neue Welt", when: now - 90 * 60, picture: null },
      { kind: "server", instance_id: "gone", instance_name: "Gelöscht", mc_version: "1.21.1", loader: "vanilla", icon: null, target: "play.example.org", when: now - 30, picture: null },
      { kind: "world", instance_id: "b", instance_name: "B", mc_version: "1.21.1", loader: "fabric", icon: null, target: "Insel", when: now - 3 * 86400, picture: "data:image/png;base64,iVBORw0KGgo=" },
    ];
    __bridge.set("recent_play", { ok: recent });
    await refresh();
    return [...document.querySelectorAll("#view .recent")].map((c) => [
      c.getAttribute("aria-label"),
      [...c.querySelectorAll(".rtext > *")].map((d) => d.textContent),
      c.querySelector(".rpic").tagName + (c.querySelector(".rpic svg.cube") ? "+cube" : c.querySelector(".rpic svg.ic") ? "+icon" : ""),
    ]);
  });
  assert.deepEqual(cards, [
    ["Beitreten: Neue Welt", ["Neue Welt", "Welt · Alpha", "Zuletzt vor 2 Std."], "SPAN+cube"],
    ["Beitreten: play.example.org", ["play.example.org", "Server · Gelöscht", "Gerade eben gespielt"], "SPAN+icon"],
    ["Beitreten: Insel", ["Insel", "Welt · B", "Zuletzt vor 3 Tagen"], "IMG"],
  ]);
  assert.deepEqual(
    await page.evaluate(() => __bridge.calls.find((c) => c.cmd === "recent_play").args),
    { limit: 3 },
  );

  const r = await page.evaluate(async () => {
    const launches = () => __bridge.calls.filter((c) => c.cmd === "launch_instance").map((c) => c.args);
    const cards = [...document.querySelectorAll("#view .recent")];
    cards[1].click(); // the deleted instance: nothing
    const afterGone = [state.route, launches().length];
    cards[2].click(); // running: opens it, no second start
    await new Promise((r) => setTimeout(r, 0));
    const afterRunning = [state.route, state.instanceId, launches().length, $("#toast .toast").textContent];
    await go("home");
    $("#view .recent").click();
    await new Promise((r) => setTimeout(r, 0));
    return { afterGone, afterRunning, joined: launches(), route: [state.route, state.instanceId, state.tab] };
  });
  assert.deepEqual(r, {
    afterGone: ["home", 0],
    afterRunning: ["instance", "b", 0, "Das Modpack läuft schon"],
    joined: [{ id: "a", join: { kind: "world", target: "Neue Welt" } }],
    route: ["instance", "a", "content"],
  });
  await page.close();
});

test("playing signed out shows the sign-in prompt and sends nothing", async () => {
  const page = await browser.open({ answers: { list_instances: { ok: [instance("a")] } } });
  await page.locator('#view .card[data-id="a"] .btn.primary').click();
  const r = await page.evaluate(() => ({
    prompt: $("#modal h2")?.textContent,
    sent: __bridge.calls.filter((c) => c.cmd === "launch_instance").length,
    busy: state.busy.size,
  }));
  assert.deepEqual(r, { prompt: "Anmeldung nötig", sent: 0, busy: 0 });
  await page.close();
});

test("a start: the stop button and bar while it is prepared, progress in place, running, then stopped", async () => {
  const page = await browser.open({
    answers: {
      list_instances: { ok: [instance("a")] },
      player_info: { ok: SIGNED_IN },
      launch_instance: { hold: true },
      stop_instance: { ok: null },
    },
  });
  const card = () =>
    page.evaluate(() => {
      const el = $('#view .card[data-id="a"]');
      return {
        button: el.querySelector(".actions .btn").textContent,
        status: el.querySelector("[data-progress-text]")?.textContent ?? el.querySelector(".small[style]")?.textContent ?? null,
        fill: el.querySelector("[data-progress-fill]")?.style.width ?? null,
        del: el.querySelector(".del").disabled,
      };
    });
  await page.locator('#view .card[data-id="a"] .btn.primary').click();
  await page.waitForFunction(() => $('#view .card[data-id="a"] .actions .btn').textContent === "Abbrechen");
  assert.deepEqual(await card(), { button: "Abbrechen", status: "Bereite vor …", fill: "0%", del: true });
  assert.deepEqual(await page.evaluate(() => __bridge.calls.find((c) => c.cmd === "launch_instance").args), { id: "a", join: null });

  await page.evaluate(() => __bridge.emit("progress", { stage: "libraries", done: 5, total: 10 }));
  await page.waitForFunction(() => $("[data-progress-fill]").style.width === "50%");
  assert.deepEqual(await card(), { button: "Abbrechen", status: "libraries 5/10", fill: "50%", del: true });

  await page.evaluate(() => __bridge.emit("game-started", "a")); // may come before the answer
  await page.waitForFunction(() => $('#view .card[data-id="a"] .actions .btn').textContent === "Beenden");
  assert.deepEqual(await card(), { button: "Beenden", status: "Minecraft läuft", fill: null, del: true });
  await page.evaluate(() => __bridge.release("launch_instance", { ok: null }));

  await page.locator('#view .card[data-id="a"] .actions .btn:not(.del)').click();
  assert.deepEqual(await page.evaluate(() => __bridge.calls.filter((c) => c.cmd === "stop_instance").map((c) => c.args)), [{ id: "a" }]);
  assert.equal(await page.evaluate(() => state.route), "home", "the button's click does not open the card");
  await page.evaluate(() => __bridge.emit("game-exited", ["a", null]));
  await page.waitForFunction(() => $('#view .card[data-id="a"] .actions .btn').textContent === "Spielen");
  await page.close();
});

test("a failed start: login required reads the player again and prompts; other errors toast; a join the version cannot do", async () => {
  const page = await browser.open({
    answers: { list_instances: { ok: [instance("a")] }, player_info: { ok: SIGNED_IN }, launch_instance: { error: "refresh: login required" } },
  });
  const r = await page.evaluate(async () => {
    const players = () => __bridge.calls.filter((c) => c.cmd === "player_info").length;
    const inst = state.instances[0];
    const before = players();
    await play(inst);
    const login = { reread: players() - before, prompt: $("#modal h2")?.textContent, busy: state.busy.size, toasts: $("#toast").childElementCount };
    closeModal();
    __bridge.set("launch_instance", { error: "This instance is already starting or running" });
    await play(inst);
    const other = { toast: $("#toast .toast.error")?.textContent, busy: state.busy.size };
    __bridge.set("launch_instance", { ok: "join-unsupported" });
    await play(inst, { kind: "server", target: "x" });
    return { login, other, join: $("#toast .toast:not(.error)")?.textContent, busy: state.busy.has("a") };
  });
  assert.deepEqual(r, {
    login: { reread: 1, prompt: "Anmeldung nötig", busy: 0, toasts: 0 },
    other: { toast: "This instance is already starting or running", busy: 0 },
    join: "Direktes Beitreten geht mit dieser Minecraft-Version nicht. Das Modpack startet normal.",
    busy: true,
  });
  await page.close();
});

test("another window: the count on the button, the dialog's start, and the count outlives the main game", async () => {
  const page = await browser.open({
    answers: {
      list_instances: { ok: [instance("a")] },
      running_instances: { ok: ["a"] },
      launch_instance: { hold: true },
      list_mods: { ok: [] },
    },
  });
  const label = () => page.evaluate(() => $('#view .pagehead .btn[title^="Startet"]')?.textContent ?? null);
  await page.evaluate(() => openInstance(state.instances[0]));
  assert.equal(await label(), "Weiteres Fenster");
  await page.evaluate(() => {
    __bridge.emit("extra-started", "a");
    __bridge.emit("extra-started", "a");
  });
  await page.waitForFunction(() => $('#view .pagehead .btn[title^="Startet"]')?.textContent === "Weiteres Fenster (3 offen)");

  await page.evaluate(() => __bridge.emit("game-exited", ["a", 0]));
  await page.waitForFunction(() => !$('#view .pagehead .btn[title^="Startet"]'));
  await page.evaluate(() => {
    state.busy.add("a");
    __bridge.emit("game-started", "a");
  });
  await page.waitForFunction(() => $('#view .pagehead .btn[title^="Startet"]')?.textContent === "Weiteres Fenster (3 offen)");

  await page.locator('#view .pagehead .btn[title^="Startet"]').click();
  assert.equal(await page.locator("#modal h2").textContent(), "Weiteres Fenster starten?");
  await page.locator("#modal .btn.primary").click();
  const pending = await page.evaluate(() => ({
    sent: __bridge.calls.filter((c) => c.cmd === "launch_instance").map((c) => c.args),
    disabled: $('#view .pagehead .btn[title^="Startet"]').disabled,
    modal: !$("#modal").hidden,
  }));
  assert.deepEqual(pending, { sent: [{ id: "a", join: null, extra: true }], disabled: true, modal: false });
  await page.evaluate(() => __bridge.release("launch_instance", { error: "At most 4 windows per modpack" }));
  await page.waitForFunction(() => !$('#view .pagehead .btn[title^="Startet"]').disabled);
  assert.equal(await page.locator("#toast .toast.error").textContent(), "At most 4 windows per modpack");

  await page.evaluate(() => ["a", "a", "a", "a"].forEach((id) => __bridge.emit("extra-exited", id)));
  await page.waitForFunction(() => $('#view .pagehead .btn[title^="Startet"]')?.textContent === "Weiteres Fenster");
  assert.equal(await page.evaluate(() => state.extra.get("a")), 0, "never below 0");
  await page.close();

  const off = await browser.open({ settings: { multi_start: false }, answers: { list_instances: { ok: [instance("a")] }, running_instances: { ok: ["a"] }, list_mods: { ok: [] } } });
  await off.evaluate(() => openInstance(state.instances[0]));
  assert.equal(await off.locator('#view .pagehead .btn[title^="Startet"]').count(), 0);
  await off.close();
});

test("the name editor saves a changed name once, and sends nothing for an empty or unchanged one", async () => {
  const page = await browser.open({ answers: { list_instances: { ok: [instance("a", { name: "Alpha" })] }, rename_instance: { ok: null }, list_mods: { ok: [] } } });
  await page.evaluate(() => openInstance(state.instances[0]));
  const renames = () => page.evaluate(() => __bridge.calls.filter((c) => c.cmd === "rename_instance").map((c) => c.args));
  const edit = async () => {
    await page.locator('#view .nameline button[title="Umbenennen"]').click();
    return page.locator("#view .nameinput");
  };
  for (const [typed, key] of [["   ", "Enter"], ["Alpha", "Enter"], ["Anders", "Escape"]]) {
    const input = await edit();
    await input.fill(typed);
    await input.press(key);
    await page.waitForSelector("#view .nameline h1");
  }
  assert.deepEqual(await renames(), []);
  const input = await edit();
  assert.equal(await input.getAttribute("maxlength"), "60");
  await input.fill("x".repeat(61));
  assert.equal((await input.inputValue()).length, 60, "a 61st character does not go in");
  await input.fill("  Beta  ");
  await input.press("Enter"); // the blur that follows ends nothing a second time
  await page.waitForSelector("#view .nameline h1");
  assert.deepEqual(await renames(), [{ id: "a", name: "Beta" }]);
  await page.close();
});

test("delete, export and icon: the dialogs send their commands; a failed delete keeps its dialog", async () => {
  const page = await browser.open({
    answers: {
      list_instances: { ok: [instance("a", { name: "Alpha", icon: "icon-1.png" })] },
      delete_instance: { error: "instance is running" },
      export_instance: { ok: "/home/u/Alpha.mrpack" },
      pick_image: { ok: null },
      set_instance_icon: { ok: null },
      clear_instance_icon: { ok: null },
      list_mods: { ok: [] },
    },
  });
  const r = await page.evaluate(async () => {
    const sent = (cmd) => __bridge.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
    const tick = () => new Promise((r) => setTimeout(r, 0));
    const inst = state.instances[0];
    const out = {};
    confirmDelete(inst);
    out.deleteTitle = $("#modal h2").textContent;
    $("#modal .btn.danger").click();
    await tick();
    out.failed = { open: !$("#modal").hidden, sent: sent("delete_instance"), toast: $("#toast .toast.error").textContent };
    __bridge.set("delete_instance", { ok: null });
    $("#modal .btn.danger").click();
    await tick();
    out.deleted = !$("#modal").hidden;

    exportChoice(inst);
    out.exportTitle = $("#modal h2").textContent;
    out.options = [...document.querySelectorAll("#modal .exportopt strong")].map((s) => s.textContent);
    document.querySelectorAll("#modal .exportopt")[0].click();
    await tick();
    out.exported = [sent("export_instance"), $("#modal").hidden, [...document.querySelectorAll("#toast .toast:not(.error)")].map((t) => t.textContent)];

    await openInstance(inst);
    out.reset = $("#view .icon-reset")?.getAttribute("aria-label");
    $("#view .ico.edit").click();
    await tick();
    out.cancelled = sent("set_instance_icon");
    __bridge.set("pick_image", { ok: "/home/u/pic.png" });
    $("#view .ico.edit").click();
    await tick();
    out.picked = sent("set_instance_icon");
    $("#view .icon-reset").click();
    await tick();
    out.cleared = sent("clear_instance_icon");
    return out;
  });
  assert.deepEqual(r, {
    deleteTitle: "„Alpha“ löschen?",
    failed: { open: true, sent: [{ id: "a" }], toast: "instance is running" },
    deleted: false,
    exportTitle: "„Alpha“ exportieren",
    options: ["Modrinth-Modpack (.mrpack)", "Sicherung (.zip)"],
    exported: [[{ id: "a", format: "mrpack" }], true, ["Gespeichert: /home/u/Alpha.mrpack"]],
    reset: "Standard-Icon wiederherstellen",
    cancelled: [],
    picked: [{ id: "a", path: "/home/u/pic.png" }],
    cleared: [{ id: "a" }],
  });
  await page.close();
});

test("a busy card's delete button is disabled, and the card opens by click and by Enter on itself", async () => {
  const page = await browser.open({ answers: { list_instances: { ok: [instance("a"), instance("b")] }, running_instances: { ok: ["a"] }, list_mods: { ok: [] } } });
  const r = await page.evaluate(() => ({
    a: $('#view .card[data-id="a"] .del').disabled,
    b: $('#view .card[data-id="b"] .del').disabled,
  }));
  assert.deepEqual(r, { a: true, b: false });
  await page.locator('#view .card[data-id="b"] .del').click();
  assert.equal(await page.evaluate(() => [state.route, $("#modal h2").textContent].join()), "home,„B“ löschen?");
  await page.keyboard.press("Escape");
  await page.locator('#view .card[data-id="b"]').focus();
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => state.route === "instance" && $("#view .pagehead h1")?.textContent === "B");
  await page.close();
});

test("the instance view: its tabs, an unknown tab falls back to the content tab, a failing tab shows its error, a missing instance goes to the library", async () => {
  const page = await browser.open({
    answers: { list_instances: { ok: [instance("a")] }, list_worlds: { error: "world folder unreadable" }, get_log: { ok: [] } },
  });
  const r = await page.evaluate(async () => {
    const tabs = () => [...document.querySelectorAll("#view .seg button")].map((b) => [b.dataset.id, b.getAttribute("aria-pressed")]);
    state.instanceId = "a";
    state.tab = "nonsense";
    await go("instance");
    const out = { fallback: state.tab, pressed: tabs().filter(([, p]) => p === "true") };
    $('#view .seg button[data-id="worlds"]').click();
    await new Promise((r) => setTimeout(r, 0));
    out.failed = [state.tab, $("#view .tabbody").textContent, state.logId];
    $('#view .seg button[data-id="console"]').click();
    await new Promise((r) => setTimeout(r, 0));
    out.console = [state.logId, !!$("#view .tabbody .log")];
    state.instanceId = "gone";
    await go("instance");
    await new Promise((r) => setTimeout(r, 0));
    out.gone = state.route;
    return out;
  });
  assert.deepEqual(r, {
    fallback: "content",
    pressed: [["content", "true"]],
    failed: ["worlds", "world folder unreadable", null],
    console: ["a", true],
    gone: "library",
  });
  await page.close();
});

test("the size and play-time texts", async () => {
  const page = await browser.open();
  const r = await page.evaluate(() => ({
    mb: [999999, 1000000, 10, 0, 2500000].map(fmtMb),
    played: [0, 59, 60, 3599, 3660, 360000].map(fmtPlaytime),
    ago: [null, Date.now() / 1000 - 30, Date.now() / 1000 - 90 * 60].map(ago),
  }));
  assert.deepEqual(r, {
    mb: ["1000 KB", "1.0 MB", "1 KB", "1 KB", "2.5 MB"],
    played: ["", "unter 1 Min. gespielt", "1 Min. gespielt", "59 Min. gespielt", "1 Std. 1 Min. gespielt", "100 Std. gespielt"],
    ago: ["Noch nie gespielt", "Gerade eben gespielt", "Zuletzt vor 2 Std."],
  });
  await page.close();
});
