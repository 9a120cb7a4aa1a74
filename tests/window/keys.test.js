// The keyboard in the real launcher window, with real key presses: Tab from
// an open drop-down list stays in its dialog, a game's start and end keep
// what is typed and the field's caret, the view has the focus after the
// setup, and a control reached by Tab is wholly in sight.

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { startLauncher } = require("./driver.js");

const STEP = { timeout: 300_000 }; // a deadline for failures only

let app;
before(async () => {
  app = await startLauncher({
    settings: { animations: false, version_picker: "simple", modrinth_enabled: true },
    instances: [{ id: "alpha", name: "Alpha", mc_version: "1.20.1", loader: "fabric" }],
    prepare: (dataDir) => {
      const packs = path.join(dataDir, "instances", "alpha", "minecraft", "resourcepacks");
      fs.mkdirSync(packs, { recursive: true });
      fs.writeFileSync(path.join(packs, "Faithful.zip"), "PK");
    },
    tag: "keys",
  });
});
after(async () => {
  await app?.stop();
});

const press = (...names) => app.press(...names);

// Where the focus is: the layer it is in, the element's label, and how many lists are open.
function focused() {
  return app.exec(() => {
    const el = document.activeElement;
    const layers = [["#modal", "modal"], [".dd-menu", "list"], ["#view", "view"], ["#nav", "nav"]];
    const where = layers.find(([selector]) => el.closest(selector))?.[1] ?? "page";
    const label = el === document.body ? "body" : el.getAttribute("aria-label") || (el.id ? "#" + el.id : el.textContent.trim());
    return [where, label, document.querySelectorAll(".dd-menu").length];
  });
}

// The next two frames: WebKit brings a focused control into sight when it
// draws, not at once.
function drawn() {
  return app.execAsync(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

test("Tab and Shift+Tab from an open drop-down list close it and stay in the dialog", STEP, async () => {
  await app.click('#nav .nav-item[data-route="library"]');
  await app.waitFor(() => document.querySelector('#view[data-route="library"] .head .btn.primary'));
  await app.click('#view[data-route="library"] .head .btn.primary');
  await app.waitFor(() => document.activeElement?.matches('#modal input[aria-label="Name"]') && document.querySelector("#modal .dd-btn"));

  const seen = [];
  const keys = ["Tab", "Return", "Tab", "Return", "Tab", "Shift+Tab", "Return", "Shift+Tab", "Return", "Shift+Tab", "Return", "Tab"];
  for (const key of [...keys, "Tab", "Return", "End", "Tab"]) {
    await press(key);
    seen.push(await focused());
  }
  assert.deepEqual(seen, [
    ["modal", "Minecraft-Version", 0],
    ["list", seen[1][1], 1], // the version list is open
    ["modal", "Loader", 0], // Tab closed it and went on in the dialog
    ["list", "vanilla", 1],
    ["modal", "Erstellen", 0],
    ["modal", "Loader", 0],
    ["list", "vanilla", 1],
    ["modal", "Minecraft-Version", 0],
    ["list", seen[1][1], 1],
    ["modal", "Name", 0],
    ["modal", "Name", 0], // Return in the name field
    ["modal", "Minecraft-Version", 0],
    ["modal", "Loader", 0],
    ["list", "vanilla", 1],
    ["list", "neoforge", 1], // the list's last entry
    ["modal", "Erstellen", 0],
  ]);
  const page = await app.exec(() => ({ route: state.route, dialog: !document.querySelector("#modal").hidden }));
  assert.deepEqual(page, { route: "library", dialog: true }, "nothing beneath the dialog was reached");
  await press("Escape");
  await app.waitFor(() => document.querySelector("#modal").hidden);
  assert.equal((await app.call("list_instances")).length, 1, "no instance was made");
});

// Types into the field with real keys, moves the caret back, fires a game's
// start and then its end through the shell's event path; after each redraw
// the field holds the text, the focus and the caret, and the next key lands
// in it.
async function typeAcrossGame(field) {
  const where = () =>
    app.exec((sel) => {
      const el = document.querySelector(sel);
      return { value: el.value, focused: document.activeElement === el, caret: [el.selectionStart, el.selectionEnd] };
    }, field);
  const fire = async (event, payload) => {
    await app.exec(() => (document.querySelector("#view .pagehead").dataset.old = "1"));
    await app.exec((e, p) => window.__quillmarshEmit(e, p), event, payload);
    await app.waitFor(() => document.querySelector("#view .pagehead:not([data-old])"));
    return where();
  };
  await app.click(field);
  await press("sodium", "Left", "Left", "Left", "Left");
  await app.exec(() => state.busy.add("alpha"));
  const started = await fire("game-started", "alpha");
  await press("X");
  const ended = await fire("game-exited", ["alpha", 0]);
  await press("Y");
  return { started, ended, typed: (await where()).value };
}

test("a game's start and end keep what is typed, the focused field and its caret", STEP, async () => {
  for (const [tab, field] of [
    ["add", "#view .addpanel input[type=search]"],
    ["content", '#view input[aria-label="Inhalt durchsuchen"]'],
  ]) {
    await app.execAsync((t) => listInstances().then((list) => openInstance(list.find((i) => i.id === "alpha"), t)), tab);
    await app.waitFor((f) => document.querySelector(f), field);
    assert.deepEqual(
      await typeAcrossGame(field),
      {
        started: { value: "sodium", focused: true, caret: [2, 2] },
        ended: { value: "soXdium", focused: true, caret: [3, 3] },
        typed: "soXYdium",
      },
      tab,
    );
  }
  await app.screenshot("keys-typed");
});

test("a value typed in Options and not yet saved is saved when Tab leaves it after a game's start", STEP, async () => {
  await app.execAsync(() => go("settings"));
  const field = '#view input[data-key="default_memory_mb"]';
  await app.waitFor((f) => document.querySelector(f), field);
  await app.click(field);
  await app.exec((f) => document.querySelector(f).select(), field);
  await press("6144");
  await app.exec(() => (document.querySelector("#view").firstElementChild.dataset.old = "1"));
  await app.exec(() => window.__quillmarshEmit("game-started", "alpha"));
  await app.waitFor(() => document.querySelector("#view").firstElementChild && !document.querySelector("#view").firstElementChild.dataset.old);
  await press("Tab");
  assert.equal(await app.waitFor(() => state.settings.default_memory_mb === 6144 && state.settings.default_memory_mb), 6144);
  await app.exec(() => window.__quillmarshEmit("game-exited", ["alpha", 0]));
});

test("after the setup the view has the focus, and Tab goes on in the view", STEP, async () => {
  await app.execAsync(() => showSetup(3));
  await app.waitFor(() => document.activeElement?.closest("#setup .setup-nav"));
  await press("Return");
  await app.waitFor(() => document.querySelector("#setup").hidden);
  assert.deepEqual(await focused(), ["view", "#view", 0]);
  await press("Tab");
  assert.equal((await focused())[0], "view");
});

// Every stop of a Tab walk through the view, forward and back: the control
// and its ring lie wholly inside the view's visible box and the window.
async function tabWalk(key, stops) {
  const cut = [];
  for (let i = 0; i < stops; i++) {
    await press(key);
    await drawn();
    const seen = await app.exec(() => {
      const el = document.activeElement;
      const view = document.querySelector("#view");
      if (!view.contains(el) || el === view) return null;
      const ring = parseFloat(getComputedStyle(el).outlineWidth) + parseFloat(getComputedStyle(el).outlineOffset);
      const r = el.getBoundingClientRect();
      const v = view.getBoundingClientRect();
      const box = { top: v.top + view.clientTop, bottom: Math.min(v.top + view.clientTop + view.clientHeight, innerHeight) };
      const label = el.dataset.key || el.getAttribute("aria-label") || el.textContent.trim().slice(0, 40);
      return { label, over: Math.round(Math.max(box.top - (r.top - ring), r.bottom + ring - box.bottom)) };
    });
    if (seen && seen.over > 0) cut.push(seen);
  }
  return cut;
}

test("in Options every control reached by Tab is wholly in sight, with its ring", STEP, async () => {
  await app.click('#nav .nav-item[data-route="settings"]');
  await app.waitFor(() => document.querySelector('#view[data-route="settings"] input[data-key="curseforge_key"]'));
  const stops = await app.exec(() => focusables(document.querySelector("#view")).length);
  for (const [width, height] of [[1100, 700], [860, 560]]) {
    await app.setSize(width, height);
    await app.exec(() => document.querySelector("#view").focus());
    assert.deepEqual(await tabWalk("Tab", stops), [], `forward at ${width}×${height}`);
    assert.deepEqual(await tabWalk("Shift+Tab", stops), [], `back at ${width}×${height}`);
  }
});
