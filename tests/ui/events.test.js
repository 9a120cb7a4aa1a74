// The page's start-up and its native events: games starting and ending, the
// log feeding, dropped files, the crash dialog and the update banner.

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

const TWO = { list_instances: { ok: [instance("a"), instance("b")] } };

test("the log view keeps the newest 3000 lines: of one batch, and of two batches in one frame", async () => {
  const page = await browser.open({ answers: { ...TWO, get_log: { ok: ["buffered"] } } });
  const r = await page.evaluate(async () => {
    // The log follows once per frame: its lines are in after the next one.
    const nextFrame = () => new Promise((r) => requestAnimationFrame(() => r()));
    await openInstance(state.instances[0], "console");
    const lines = (prefix, n) => Array.from({ length: n }, (_, i) => prefix + (i + 1));
    const shown = () => {
      const text = $("#view .log").textContent.split("\n");
      return [text.length, text[0], text.at(-1)];
    };
    const out = { before: shown() };
    __bridge.emit("game-log", ["a", lines("x", 5000)]);
    await nextFrame();
    out.big = shown();
    __bridge.emit("game-log", ["a", lines("a", 2000)]);
    __bridge.emit("game-log", ["a", lines("b", 2000)]);
    __bridge.emit("game-log", ["b", lines("other", 10)]); // not the shown instance
    await nextFrame();
    out.two = shown();
    out.nodes = $("#view .log").childNodes.length;
    return out;
  });
  assert.deepEqual(r, {
    before: [1, "buffered", "buffered"],
    big: [3000, "x2001", "x5000"],
    two: [3000, "a1001", "b2000"],
    nodes: 1,
  });
  await page.close();
});

test("a log scrolled up stays where it is while lines arrive; one at its end follows", async () => {
  const page = await browser.open({ answers: { ...TWO, get_log: { ok: [] } } });
  const r = await page.evaluate(async () => {
    // The log follows once per frame: its lines are in after the next one.
    const nextFrame = () => new Promise((r) => requestAnimationFrame(() => r()));
    await openInstance(state.instances[0], "console");
    const log = $("#view .log");
    const empty = () => !$("#view .tabbody .empty").hidden;
    const batch = (n) => Array.from({ length: n }, (_, i) => "line " + i);
    const out = { emptyAtFirst: empty() };
    __bridge.emit("game-log", ["a", batch(300)]);
    await nextFrame();
    out.emptyAfter = empty();
    out.followed = log.scrollTop + log.clientHeight >= log.scrollHeight - 1;
    log.scrollTop = log.scrollHeight - log.clientHeight - 100; // the user scrolled up
    const kept = log.scrollTop;
    __bridge.emit("game-log", ["a", batch(50)]);
    await nextFrame();
    out.kept = log.scrollTop === kept;
    log.scrollTop = log.scrollHeight - log.clientHeight - 20; // close enough to the end
    __bridge.emit("game-log", ["a", batch(50)]);
    await nextFrame();
    out.followedAgain = log.scrollTop + log.clientHeight >= log.scrollHeight - 1;
    return out;
  });
  assert.deepEqual(r, { emptyAtFirst: true, emptyAfter: false, followed: true, kept: true, followedAgain: true });
  await page.close();
});

test("games: one running before the start shows its stop button; an exit code other than 0 toasts", async () => {
  const page = await browser.open({ answers: { ...TWO, running_instances: { ok: ["a"] } } });
  const card = (id) =>
    page.evaluate((id) => {
      const el = $(`#view .card[data-id="${id}"]`);
      return [el.querySelector(".actions .btn").textContent, el.querySelector(".small[style]")?.textContent ?? null];
    }, id);
  assert.deepEqual(await card("a"), ["Beenden", "Minecraft läuft"]);
  assert.deepEqual(await card("b"), ["Spielen", null]);

  const errors = () => page.evaluate(() => [...document.querySelectorAll("#toast .toast.error")].map((t) => t.textContent));
  for (const payload of [["a", 0], ["b", null]]) {
    await page.evaluate((p) => __bridge.emit("game-exited", p), payload);
    assert.deepEqual(await errors(), [], `no toast for ${JSON.stringify(payload)}`); // it would show at once
  }
  await page.waitForFunction(() => $('#view .card[data-id="a"] .actions .btn').textContent === "Spielen");
  assert.deepEqual(await page.evaluate(() => [state.busy.size, state.running.size]), [0, 0]);

  await page.evaluate(() => {
    state.busy.add("b");
    __bridge.emit("game-started", "b");
  });
  await page.waitForFunction(() => $('#view .card[data-id="b"] .actions .btn').textContent === "Beenden");
  await page.evaluate(() => __bridge.emit("game-exited", ["b", 1]));
  assert.deepEqual(await errors(), ["Spiel beendet mit Code 1"]);
  await page.close();
});

test("a game's start and end keep what is typed: the text, the focused field and its caret, and the next keys land there", async () => {
  const pack = instance("a");
  const page = await browser.open({
    settings: { modrinth_enabled: true },
    answers: {
      list_instances: { ok: [pack, instance("b")] },
      list_content: {
        ok: [
          { kind: "mod", file: "sodium.jar", world: null, enabled: true, size: 1, title: "Sodium", project_id: null },
          { kind: "mod", file: "lithium.jar", world: null, enabled: true, size: 1, title: "Lithium", project_id: null },
        ].map((e) => ({ ...e, icon: null, manual: false, group: null, missing: false, cf_id: null })),
      },
      search_mods: { ok: [] },
    },
  });
  // Types into the field, puts the caret after its second character, fires
  // the event and waits until the view was drawn anew; then where things are.
  const across = async (field, event, payload) => {
    await page.evaluate(() => ($("#view .pagehead").dataset.old = "1"));
    await page.evaluate(([e, p]) => __bridge.emit(e, p), [event, payload]);
    await page.waitForFunction(() => $("#view .pagehead") && !$("#view .pagehead").dataset.old);
    return page.evaluate((sel) => {
      const el = $(sel);
      return { value: el.value, focused: document.activeElement === el, caret: [el.selectionStart, el.selectionEnd] };
    }, field);
  };
  for (const [tab, field] of [
    ["add", '#view input[aria-label="Suchen"]'],
    ["content", '#view input[aria-label="Inhalt durchsuchen"]'],
  ]) {
    await page.evaluate(([inst, t]) => openInstance(inst, t), [pack, tab]);
    await page.locator(field).click();
    await page.keyboard.type("sodium");
    if (tab === "add") await page.keyboard.press("Enter"); // searched; what follows is only typed
    for (let i = 0; i < 4; i++) await page.keyboard.press("ArrowLeft");
    await page.evaluate(() => state.busy.add("a"));
    assert.deepEqual(await across(field, "game-started", "a"), { value: "sodium", focused: true, caret: [2, 2] }, `${tab}: the start`);
    await page.keyboard.type("X");
    assert.deepEqual(await across(field, "game-exited", ["a", 0]), { value: "soXdium", focused: true, caret: [3, 3] }, `${tab}: the end`);
    await page.keyboard.type("Y");
    assert.equal(await page.locator(field).inputValue(), "soXYdium", `${tab}: the next key lands in the field`);
  }
  // The add tab drawn anew shows the results of what was searched last.
  const searched = await page.evaluate(() => __bridge.calls.filter((c) => c.cmd === "search_mods").map((c) => c.args.query));
  assert.deepEqual(searched, ["", "sodium", "sodium", "sodium"]);
  // Going to another view and back draws it anew: the typed text is gone, the last search stays.
  await page.evaluate(() => go("library").then(() => openInstance(state.instances[0], "add")));
  const add = page.locator('#view input[aria-label="Suchen"]');
  assert.equal(await add.inputValue(), "sodium");
  // Another instance's page, drawn in the same view, takes nothing typed in this one.
  await add.fill("nur hier");
  await page.evaluate(() => {
    state.instanceId = "b";
    return refresh();
  });
  assert.deepEqual(await page.evaluate(() => [$("#view .pagehead h1").textContent, $('#view input[aria-label="Suchen"]').value]), ["B", ""]);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("dropped packs outside an instance: only .mrpack files, one after the other; a .zip is refused", async () => {
  const page = await browser.open({ answers: { ...TWO, import_pack_file: { hold: true } } });
  const r = await page.evaluate(async () => {
    const imports = () => __bridge.calls.filter((c) => c.cmd === "import_pack_file").map((c) => c.args.path);
    const toasts = () => [...document.querySelectorAll("#toast .toast")].map((t) => [t.textContent, t.classList.contains("error")]);
    const out = {};
    __bridge.emit("drag-enter", { paths: [] });
    out.overlay = !$("#dropzone").hidden;
    __bridge.emit("drag-leave", null);
    out.afterLeave = !$("#dropzone").hidden;
    __bridge.emit("drag-drop", { paths: ["/home/u/pack.zip"] });
    out.zip = { overlay: !$("#dropzone").hidden, imports: imports(), toasts: toasts() };
    document.querySelectorAll("#toast .toast").forEach((t) => t.remove());

    const reads = __bridge.calls.filter((c) => c.cmd === "list_instances").length;
    __bridge.emit("drag-drop", { paths: ["/home/u/One.MRPACK", "/home/u/b.zip", "/home/u/two.mrpack"] });
    await new Promise((r) => setTimeout(r, 0));
    out.first = imports();
    __bridge.release("import_pack_file", { error: "Another installation is still running" });
    await new Promise((r) => setTimeout(r, 0));
    out.second = imports();
    __bridge.release("import_pack_file", { ok: { instance: { id: "two", name: "Zwei" }, manual: [] } });
    await new Promise((r) => setTimeout(r, 0));
    out.toasts = toasts();
    out.refreshed = __bridge.calls.filter((c) => c.cmd === "list_instances").length > reads;
    return out;
  });
  assert.deepEqual(r.zip, { overlay: false, imports: [], toasts: [["Öffne ein Modpack, um Dateien hinzuzufügen", false]] });
  assert.equal(r.overlay, true);
  assert.equal(r.afterLeave, false);
  assert.deepEqual(r.first, ["/home/u/One.MRPACK"]);
  assert.deepEqual(r.second, ["/home/u/One.MRPACK", "/home/u/two.mrpack"], "the next pack follows a failed one");
  assert.deepEqual(r.toasts, [
    ["Import läuft …", false],
    ["Another installation is still running", true],
    ["„Zwei“ importiert", false],
  ]);
  assert.equal(r.refreshed, true);
  await page.close();
});

test("files dropped on an open instance: the count added and the first two skipped, with their reasons", async () => {
  const cases = [
    {
      answer: { added: [], skipped: [["a.txt", "unsupported file type"], ["b.jar", "Vanilla loads no mods"], ["c.zip", "already there"]] },
      toasts: [["a.txt: Dateityp nicht unterstützt · b.jar: Vanilla lädt keine Mods", true]],
      rebuilt: false,
    },
    {
      answer: { added: [{ name: "m.jar", kind: "mod", world: null }], skipped: [["x.zip", "too large"], ["y.bin", "a new reason"]] },
      toasts: [["1 Datei hinzugefügt", false], ["x.zip: zu groß · y.bin: a new reason", false]],
      rebuilt: true,
    },
    {
      answer: { added: [{ name: "p.zip", kind: "resourcepack", world: null }, { name: "q.zip", kind: "shader", world: null }], skipped: [] },
      toasts: [["2 Dateien hinzugefügt", false]],
      rebuilt: true,
    },
  ];
  const page = await browser.open({ answers: { ...TWO, list_worlds: { ok: [] } } });
  for (const c of cases) {
    const r = await page.evaluate(async (answer) => {
      document.querySelectorAll("#toast .toast").forEach((t) => t.remove());
      __bridge.calls.length = 0;
      __bridge.set("add_files", { ok: answer });
      await openInstance(state.instances[0], "worlds");
      state.identified.add("a");
      const worldReads = () => __bridge.calls.filter((x) => x.cmd === "list_worlds").length;
      const before = worldReads();
      __bridge.emit("drag-drop", { paths: ["/d/1", "/d/2", "/d/3"] });
      await new Promise((r) => setTimeout(r, 0));
      return {
        sent: __bridge.calls.find((x) => x.cmd === "add_files").args,
        toasts: [...document.querySelectorAll("#toast .toast")].map((t) => [t.textContent, t.classList.contains("error")]),
        rebuilt: worldReads() > before,
        identified: state.identified.has("a"),
      };
    }, c.answer);
    assert.deepEqual(r.sent, { id: "a", paths: ["/d/1", "/d/2", "/d/3"] });
    assert.deepEqual(r.toasts, c.toasts);
    assert.equal(r.rebuilt, c.rebuilt, "the open tab is rebuilt when anything was added");
    assert.equal(r.identified, !c.answer.added.some((f) => f.kind === "mod"), "a new mod is identified again");
  }
  await page.close();
});

test("the crash dialog names the cause and opens the right tab; a deleted instance's dialog only closes", async () => {
  const page = await browser.open({ answers: { ...TWO, list_worlds: { ok: [] }, get_log: { ok: [] }, system_memory_mb: { ok: 16384 } } });
  const cases = [
    ["mod_conflict", "Ein Mod stört einen anderen", "content"],
    ["missing_dependency", "Ein benötigter Mod fehlt", "content"],
    ["out_of_memory", "Zu wenig Arbeitsspeicher", "settings"],
    ["killed", "Das System hat das Spiel beendet", "settings"],
  ];
  for (const [kind, title, tab] of cases) {
    const r = await page.evaluate(async ([kind]) => {
      await go("home");
      __bridge.emit("game-crashed", ["a", { kind, subject: '<b id="x">sodium</b>' }]);
      const shown = {
        title: $("#modal h2").textContent,
        named: $("#modal .inl")?.textContent,
        bold: document.querySelectorAll("#modal b").length,
        buttons: [...$("#modal .dialog").querySelectorAll(".row button")].map((b) => b.textContent),
      };
      $("#modal .btn.primary").click();
      await new Promise((r) => setTimeout(r, 0));
      return { ...shown, open: !$("#modal").hidden, route: state.route, tab: state.tab };
    }, [kind]);
    assert.deepEqual(r, {
      title,
      named: 'Genannt wird:<b id="x">sodium</b>',
      bold: 0,
      buttons: ["Zum Modpack", "Konsole ansehen", "Schließen"],
      open: false,
      route: "instance",
      tab,
    });
  }
  const console_ = await page.evaluate(async () => {
    await go("home");
    __bridge.emit("game-crashed", ["a", { kind: "graphics", subject: null }]);
    const named = $("#modal .inl");
    [...document.querySelectorAll("#modal button")].find((b) => b.textContent === "Konsole ansehen").click();
    await new Promise((r) => setTimeout(r, 0));
    return { named, route: state.route, tab: state.tab };
  });
  assert.deepEqual(console_, { named: null, route: "instance", tab: "console" });

  const gone = await page.evaluate(async () => {
    await go("home");
    __bridge.emit("game-crashed", ["deleted", { kind: "mod_conflict", subject: null }]);
    const shown = !$("#modal").hidden;
    $("#modal .btn.primary").click();
    return { shown, open: !$("#modal").hidden, route: state.route };
  });
  assert.deepEqual(gone, { shown: true, open: false, route: "home" });

  const none = await page.evaluate(() => {
    __bridge.emit("game-crashed", ["a", { kind: "cosmic_rays", subject: null }]);
    const unknown = !$("#modal").hidden;
    state.settings.crash_help = false;
    __bridge.emit("game-crashed", ["a", { kind: "mod_conflict", subject: null }]);
    return { unknown, off: !$("#modal").hidden };
  });
  assert.deepEqual(none, { unknown: false, off: false });
  await page.close();
});

test("the update check runs 3 s after the start only when it is switched on", async () => {
  for (const [auto, checks] of [[false, 0], [true, 1]]) {
    // The fake clock stands still from before the page loads: the start's delay runs only by runFor.
    const page = await browser.open({ clock: "stopped", settings: { auto_update_check: auto } });
    const count = () => page.evaluate(() => __bridge.calls.filter((c) => c.cmd === "check_update").length);
    await page.clock.runFor(2999);
    assert.equal(await count(), 0, "no check before 3 s");
    await page.clock.runFor(1);
    assert.equal(await count(), checks);
    assert.equal(await page.evaluate(() => document.querySelectorAll("#toast .update").length), 0, "no newer release, no banner");
    await page.close();
  }
});

test("the update banner: apply, a failure offers the button again, then restart; or the download link; Später removes it", async () => {
  const info = { current: "0.17.6", version: "0.18.0", notes: null, can_apply: true, download_url: "https://example.invalid/q.AppImage" };
  const page = await browser.open({ answers: { check_update: { ok: info }, apply_update: { hold: true }, restart_app: { ok: null } } });
  const r = await page.evaluate(async () => {
    const banner = () => $("#toast .update");
    const button = () => banner().querySelector(".btn.primary");
    const tick = () => new Promise((r) => setTimeout(r, 0));
    document.querySelectorAll("#toast .update").forEach((b) => b.remove()); // the start-up's own
    await checkUpdate();
    const out = { offer: [banner().firstChild.textContent, [...banner().querySelectorAll("button")].map((b) => b.textContent)] };
    button().click();
    out.applying = [button().disabled, button().textContent];
    __bridge.release("apply_update", { error: "sha1 mismatch" });
    await tick();
    out.failed = [button().disabled, button().textContent, $("#toast .toast.error").textContent];
    button().click();
    __bridge.release("apply_update", { ok: null });
    await tick();
    out.applied = [banner().firstChild.textContent, [...banner().querySelectorAll("button")].map((b) => b.textContent)];
    button().click();
    await tick();
    out.restart = __bridge.calls.filter((c) => c.cmd === "restart_app").length;

    __bridge.set("check_update", { ok: { ...__bridge.answers.check_update.ok, can_apply: false } });
    banner().remove();
    await checkUpdate();
    out.manual = [...banner().querySelectorAll("button")].map((b) => b.textContent);
    button().click();
    await tick();
    out.opened = __bridge.calls.filter((c) => c.cmd === "open_url").map((c) => c.args.url);
    [...banner().querySelectorAll("button")].find((b) => b.textContent === "Später").click();
    out.gone = banner() === null;
    return out;
  });
  assert.deepEqual(r, {
    offer: ["Version 0.18.0 ist verfügbar", ["Aktualisieren", "Später"]],
    applying: [true, "Lädt …"],
    failed: [false, "Aktualisieren", "sha1 mismatch"],
    applied: ["Aktualisiert.", ["Jetzt neu starten"]],
    restart: 1,
    manual: ["Herunterladen", "Später"],
    opened: ["https://example.invalid/q.AppImage"],
    gone: true,
  });
  await page.close();
});
