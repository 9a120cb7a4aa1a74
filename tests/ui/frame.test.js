// The main page's frame in a real browser: builder, dialogs, router, drop
// guard, toasts, settings, caches and the navigation bar.

const { before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { launch, test } = require("./harness.js");

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
});

const MARKUP = '<img src=x onerror="window.__pwned=1"><b>bold</b>';

test("markup in catalogue-like text shows as text and never becomes elements", async () => {
  const page = await browser.open();
  const result = await page.evaluate((markup) => {
    const el = h("div", { title: markup, "data-x": markup }, markup, h("span", null, markup), 0, null, false, [markup]);
    $("#view").append(el);
    toast(markup, true);
    openModal(h("div", { class: "dialog" }, h("h2", null, markup)));
    return {
      images: document.querySelectorAll("#view img, #toast img, #modal img").length,
      bolds: document.querySelectorAll("b").length,
      text: el.textContent,
      title: el.getAttribute("title"),
      toast: $("#toast .toast.error").textContent,
      heading: $("#modal h2").textContent,
    };
  }, MARKUP);
  assert.equal(result.images, 0);
  assert.equal(result.bolds, 0);
  assert.equal(result.text, MARKUP + MARKUP + "0" + MARKUP);
  assert.equal(result.title, MARKUP);
  assert.equal(result.toast, MARKUP);
  assert.equal(result.heading, MARKUP);
  // An image of the same address made after them has failed to load: one the
  // markup had made would have run its handler by then.
  await page.evaluate(
    () =>
      new Promise((resolve) => {
        const probe = new Image();
        probe.addEventListener("error", resolve);
        probe.src = "x";
      }),
  );
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("the builder sets listeners, properties and attributes, and shows every text as given, in English too", async () => {
  const page = await browser.open({ settings: { language: "en" } });
  const r = await page.evaluate(() => {
    let clicks = 0;
    const input = h("input", { type: "checkbox", checked: true, disabled: true, value: "on", hidden: false });
    const button = h(
      "button",
      { onclick: () => clicks++, title: "Schließen", "aria-label": "Abbrechen", placeholder: "Suche", alt: "Start", "data-label": "Start", autofocus: true, skip: null },
      "Spielen",
    );
    button.click();
    return {
      checked: input.checked,
      disabled: input.disabled,
      value: input.value,
      hidden: input.hidden,
      clicks,
      attrs: ["title", "aria-label", "placeholder", "alt", "data-label", "autofocus", "skip"].map((a) => button.getAttribute(a)),
      text: button.textContent,
    };
  });
  assert.deepEqual(
    { checked: r.checked, disabled: r.disabled, value: r.value, hidden: r.hidden, clicks: r.clicks },
    { checked: true, disabled: true, value: "on", hidden: false, clicks: 1 },
  );
  // A text of the interface comes translated (tr) from where it is written;
  // what the builder gets may be a name that merely reads like one.
  assert.deepEqual(r.attrs, ["Schließen", "Abbrechen", "Suche", "Start", "Start", "", null]);
  assert.equal(r.text, "Spielen");
  await page.close();
});

test("of two quick view changes only the last view ends up on screen, whichever finishes first", async () => {
  const page = await browser.open();
  const shown = await page.evaluate(async () => {
    window.viewLibrary = async (el) => {
      await new Promise((r) => setTimeout(r, 150));
      el.append(h("p", { class: "marker" }, "library"));
    };
    window.viewShots = async (el) => el.append(h("p", { class: "marker" }, "shots"));
    const markers = () => [...document.querySelectorAll("#view .marker")].map((p) => p.textContent);
    const out = [];
    const slow = go("library");
    await go("shots");
    await slow;
    out.push(markers());
    const fast = go("shots");
    await go("library");
    await fast;
    out.push(markers());
    out.push($("#view").dataset.route);
    return out;
  });
  assert.deepEqual(shown, [["shots"], ["library"], "library"]);
  await page.close();
});

// Timed on the page's fake clock, which moves only by runFor.
test("a page waits at most 150 ms for its images, and a newer render started meanwhile still wins", async () => {
  const page = await browser.open({ clock: "paused" });
  await page.route("**/hang.png", () => {}); // never answered
  // The route of the page in the view, its text, and whether the last go() settled.
  const shown = () => page.evaluate(() => [$("#view").dataset.route, $("#view").textContent, window.settled]);
  await page.evaluate(() => {
    window.viewLibrary = (el) => el.append(h("img", { src: "hang.png", alt: "" }), h("p", null, "library"));
    window.viewShots = (el) => el.append(h("p", null, "shots"));
    window.settled = false;
    go("library").then(() => (window.settled = true));
  });
  await page.clock.runFor(149);
  const [route, , settled] = await shown();
  assert.deepEqual([route, settled], ["home", false], "the library page waits for its image");
  await page.clock.runFor(1);
  assert.deepEqual(await shown(), ["library", "library", true], "for 150 ms at most");

  await page.evaluate(() => {
    window.settled = false;
    window.waiting = go("library").then(() => (window.settled = true));
  });
  await page.clock.runFor(100);
  const meanwhile = await page.evaluate(async () => {
    const settled = window.settled;
    await go("shots");
    return settled;
  });
  assert.equal(meanwhile, false, "the newer render started while the library page waited");
  await page.clock.runFor(50);
  await page.evaluate(() => window.waiting);
  assert.deepEqual(await shown(), ["shots", "shots", true]);
  await page.close();
});

test("a redraw keeps the view's scroll position, another view starts at the top, and progress is patched after the swap", async () => {
  const page = await browser.open();
  const r = await page.evaluate(async () => {
    const tall = (el) => el.append(h("div", { style: "height:5000px" }, "lang"));
    window.viewLibrary = tall;
    window.viewShots = tall;
    await go("library");
    $("#view").scrollTop = 900;
    await render();
    const kept = $("#view").scrollTop;
    await go("shots");
    const top = $("#view").scrollTop;
    const patched = [];
    window.applyProgress = () => patched.push($("#view").dataset.route);
    state.progress = { stage: "assets", done: 1, total: 2 };
    await go("library");
    return { kept, top, patched };
  });
  assert.deepEqual(r, { kept: 900, top: 0, patched: ["library"] });
  await page.close();
});

test("a view that no script defines yet renders empty, an unknown route draws home, and a failing view keeps the previous page", async () => {
  const page = await browser.open({ answers: { list_worlds: { error: "world folder unreadable" } } });
  const unknown = await page.evaluate(async () => {
    window.viewHome = (el) => el.append(h("p", null, "home"));
    const shown = [];
    for (const route of ["nowhere", "toString"]) {
      await go(route);
      shown.push($("#view").textContent);
    }
    return shown;
  });
  assert.deepEqual(unknown, ["home", "home"]);
  const r = await page.evaluate(async () => {
    window.viewDiscover = null; // as before its script defines it
    await go("discover");
    const missing = $("#view").firstElementChild?.dataset.view;
    window.viewShots = async (el) => {
      el.append(h("p", null, "never"));
      await call("list_worlds");
    };
    await go("shots");
    return { missing, view: $("#view").textContent, route: $("#view").dataset.route, toast: $("#toast").textContent };
  });
  assert.deepEqual(r, { missing: "viewDiscover", view: "", route: "discover", toast: "world folder unreadable" });
  await page.close();
});

test("dialogs: a replaced dialog runs its on-close once; Escape, backdrop and cross close; cancel buttons go", async () => {
  const page = await browser.open();
  const r = await page.evaluate(() => {
    const runs = { first: 0, second: 0 };
    openModal(h("div", { class: "dialog" }, h("p", null, "eins"), h("button", null, "  Abbrechen "), h("button", null, "Cancel"), h("button", null, "OK")));
    modalOnClose = () => runs.first++;
    const buttons = [...document.querySelectorAll("#modal button")].map((b) => b.className || b.textContent);
    openModal(h("div", { class: "dialog" }, h("p", null, "zwei")));
    const afterReplace = { ...runs };
    closeModal();
    openModal(h("div", { class: "dialog" }, h("p", null, "drei")));
    modalOnClose = () => runs.second++;
    closeModal();
    closeModal();
    return { buttons, afterReplace, runs, hidden: $("#modal").hidden, kids: $("#modal").childElementCount };
  });
  assert.deepEqual(r.buttons, ["dlg-x ghost", "OK"]);
  assert.deepEqual(r.afterReplace, { first: 1, second: 0 });
  assert.deepEqual(r.runs, { first: 1, second: 1 });
  assert.equal(r.hidden, true);
  assert.equal(r.kids, 0);

  const open = () => page.evaluate(() => openModal(h("div", { class: "dialog" }, h("p", null, "Text"))));
  const isOpen = () => page.evaluate(() => !$("#modal").hidden);

  await open();
  await page.keyboard.press("Escape");
  assert.equal(await isOpen(), false, "Escape closes");

  await open();
  // At the paragraph's start: the corner cross sits over the dialog's top right.
  await page.locator("#modal .dialog p").click({ position: { x: 2, y: 2 } });
  assert.equal(await isOpen(), true, "a click inside the dialog keeps it");
  await page.mouse.click(5, 690);
  assert.equal(await isOpen(), false, "the backdrop closes");

  await open();
  assert.equal(await page.locator("#modal .dlg-x").getAttribute("aria-label"), "Schließen");
  await page.locator("#modal .dlg-x").click();
  assert.equal(await isOpen(), false, "the cross closes");
  await page.close();
});

test("an open dialog holds the focus: it takes it, Tab goes round inside it, closing gives it back", async () => {
  const page = await browser.open();
  await page.waitForSelector("#view .hero");
  // An opener in the view; its dialog has a field, a hidden and a disabled button.
  await page.evaluate(() => {
    const dialog = () =>
      h(
        "div",
        { class: "dialog" },
        h("h2", null, "Frage"),
        h("input", { "aria-label": "Feld" }),
        h("button", { hidden: true }, "Versteckt"),
        h("button", { disabled: true }, "Aus"),
        h("button", null, "OK"),
      );
    window.testDialog = dialog;
    $("#view").prepend(h("button", { id: "opener", onclick: () => openModal(dialog()) }, "Öffnen"));
  });
  const focused = () =>
    page.evaluate(() => {
      const el = document.activeElement;
      const where = el.closest("#modal") ? "modal" : el.closest("#setup") ? "setup" : el.closest("#view") ? "view" : "page";
      return where + ":" + (el.getAttribute("aria-label") || el.id || (el.matches(".dialog") ? "dialog" : el.textContent.trim()));
    });
  const walk = async (key, n) => {
    const seen = [];
    for (let i = 0; i < n; i++) {
      await page.keyboard.press(key);
      seen.push(await focused());
    }
    return seen;
  };

  await page.focus("#opener");
  await page.keyboard.press("Enter");
  assert.equal(await focused(), "modal:dialog", "the dialog takes the focus");
  assert.deepEqual(await walk("Tab", 4), ["modal:Schließen", "modal:Feld", "modal:OK", "modal:Schließen"]);
  assert.deepEqual(await walk("Shift+Tab", 2), ["modal:OK", "modal:Feld"]);
  await page.keyboard.press("Escape");
  assert.equal(await focused(), "view:opener", "closing gives the focus back to the opener");

  // A focus that got outside the dialog comes back in on the next Tab.
  await page.keyboard.press("Enter");
  await page.evaluate(() => $("#nav .nav-item").focus());
  assert.deepEqual(await walk("Shift+Tab", 1), ["modal:OK"]);

  // A dialog that replaced another gives the focus back to the first one's opener.
  await page.evaluate(() => openModal(testDialog()));
  assert.equal(await focused(), "modal:dialog");
  await page.locator("#modal .dlg-x").click();
  assert.equal(await focused(), "view:opener");

  // An opener drawn away meanwhile: the view takes the focus.
  await page.keyboard.press("Enter");
  await page.evaluate(() => render());
  await page.waitForFunction(() => !$("#opener"));
  assert.equal(await focused(), "modal:dialog", "a redraw under an open dialog leaves its focus alone");
  await page.keyboard.press("Escape");
  assert.equal(await focused(), "view:view");

  // A redraw that drops the focused element hands the focus to the view, not the page body.
  await page.evaluate(() => $("#view button, #view [tabindex='0']").focus());
  await page.evaluate(() => render());
  assert.equal(await focused(), "view:view");

  // The setup card keeps Tab inside itself too.
  await page.evaluate(() => showSetup());
  await page.waitForFunction(() => document.activeElement.textContent === "Weiter");
  const round = await walk("Tab", 5);
  assert.ok(round.every((f) => f.startsWith("setup:")), round.join());
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("a file dropped outside a drop zone never navigates the page", async () => {
  const page = await browser.open();
  const url = page.url();
  await page.evaluate(() => {
    window.__drags = [];
    for (const type of ["dragover", "drop"]) {
      window.addEventListener(type, (e) => __drags.push([type, e.isTrusted, e.defaultPrevented]));
    }
  });
  // A real drag of a file from outside the page, as the system hands it over.
  const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), "qm-ui-drop-")), "pack.mrpack");
  fs.writeFileSync(file, "PK");
  const cdp = await page.context().newCDPSession(page);
  const data = { items: [], files: [file], dragOperationsMask: 1 };
  for (const type of ["dragEnter", "dragOver", "drop"]) {
    await cdp.send("Input.dispatchDragEvent", { type, x: 400, y: 400, data });
  }
  const drags = await page.evaluate(() => __drags);
  // The drop only arrives because the page took the drag over; its default is prevented.
  assert.deepEqual(drags.at(-1), ["drop", true, true]);
  assert.ok(drags.filter(([type]) => type === "dragover").every(([, trusted, prevented]) => trusted && prevented));
  assert.equal(page.url(), url);
  fs.rmSync(path.dirname(file), { recursive: true, force: true });
  await page.close();
});

test("an error text of the native side shows as it is, in both languages", async () => {
  const page = await browser.open({
    settings: { language: "en" },
    answers: { remove_account: { error: "login required" }, ms_login: { error: "Anmeldung nötig" } },
  });
  const toasts = await page.evaluate(async () => {
    for (const cmd of ["remove_account", "ms_login"]) await call(cmd, {}).catch((e) => e);
    return [...document.querySelectorAll("#toast .toast.error")].map((t) => t.textContent);
  });
  assert.deepEqual(toasts, ["login required", "Anmeldung nötig"]);
  const rejected = await page.evaluate(() => call("remove_account", {}).then(() => "resolved", (e) => e));
  assert.equal(rejected, "login required", "call rejects again with the same error");
  await page.close();

  const german = await browser.open({ answers: { ms_login: { error: "Anmeldung nötig" } } });
  const text = await german.evaluate(() => call("ms_login").catch(() => $("#toast .toast.error").textContent));
  assert.equal(text, "Anmeldung nötig");
  await german.close();
});

test("toasts stack and leave after 3500 ms, error toasts after 7000 ms", async () => {
  const page = await browser.open({ clock: "paused" });
  await page.evaluate(() => {
    toast("Gespeichert");
    toast("kaputt", true);
  });
  const count = () => page.evaluate(() => [...document.querySelectorAll("#toast .toast")].map((t) => t.className));
  assert.deepEqual(await count(), ["toast", "toast error"]);
  await page.clock.runFor(3400);
  assert.deepEqual(await count(), ["toast", "toast error"]);
  await page.clock.runFor(150);
  assert.deepEqual(await count(), ["toast out", "toast error"], "it leaves with the class out");
  await page.clock.runFor(250);
  assert.deepEqual(await count(), ["toast error"]);
  await page.clock.runFor(3300);
  assert.deepEqual(await count(), ["toast error out"]);
  await page.clock.runFor(250);
  assert.deepEqual(await count(), []);
  await page.close();
});

// Texts no wider than the toast once broken, though none has a space to break at.
const LONG_TOASTS = [
  "HTTP status client error (404 Not Found) for url (https://cdn.modrinth.com/data/AANobbMI/versions/OihdIimA/sodium-fabric-0.5.13%2Bmc1.21.1.jar?download=true&attempt=2)",
  "/home/jürgen/.local/share/quillmarsh/instances/größere-welten-für-alle/resourcepacks/Überarbeitete_Texturen_für_Minecraft_1.21.1_Version_7.zip",
  "Ä".repeat(120),
  "Einstellungsübernahmeprüfungsfehlermeldungsausgabefensterhintergrundfarbeneinstellungsmöglichkeit",
];

test("a toast's text wraps inside the toast, a long address included, and reads as given", async () => {
  const page = await browser.open({ clock: "paused" });
  for (const width of [860, 1100]) {
    await page.setViewportSize({ width, height: 600 });
    const shown = await page.evaluate((texts) => {
      $("#toast").replaceChildren();
      return texts.map((text, error) => {
        const el = toast(text, error % 2 === 1);
        const box = el.getBoundingClientRect();
        const range = document.createRange();
        range.selectNodeContents(el);
        const lines = [...range.getClientRects()];
        return {
          text: el.textContent,
          inside: lines.every((r) => r.left >= box.left && r.right <= box.right && r.top >= box.top && r.bottom <= box.bottom),
          inWindow: box.left >= 0 && box.right <= innerWidth,
          lines: new Set(lines.map((r) => Math.round(r.top))).size,
        };
      });
    }, LONG_TOASTS);
    shown.forEach((s, i) => {
      assert.equal(s.text, LONG_TOASTS[i], "nothing is added to the text");
      assert.ok(s.inside && s.inWindow && s.lines > 1, `${width} px: ${JSON.stringify(s)} ${LONG_TOASTS[i]}`);
    });
  }
  await page.close();
});

test("settings are applied to the page, and a failed save leaves them as they were", async () => {
  const page = await browser.open({
    settings: { language: "en", animations: false, pixel_scale: 3, compact_lists: true },
  });
  const applied = await page.evaluate(() => ({
    lang: document.documentElement.lang,
    motion: document.documentElement.dataset.motion,
    px: document.documentElement.style.getPropertyValue("--px"),
    compact: $("#view").classList.contains("list-compact"),
    navLabel: $("#nav").getAttribute("aria-label"),
    labels: [...document.querySelectorAll("#nav .nav-item .lbl")].map((s) => s.textContent),
  }));
  assert.deepEqual(applied, {
    lang: "en",
    motion: "off",
    px: "3px",
    compact: true,
    navLabel: "Main menu",
    labels: ["Home", "Library", "Discover", "Screenshots", "Options"],
  });

  await page.evaluate(() => __bridge.set("save_settings", { error: "disk full" }));
  const failed = await page.evaluate(async () => {
    const before = JSON.stringify(state.settings);
    const outcome = await saveSettings({ language: "de" }).then(() => "resolved", (e) => e);
    return { outcome, same: JSON.stringify(state.settings) === before, lang: document.documentElement.lang };
  });
  assert.deepEqual(failed, { outcome: "disk full", same: true, lang: "en" });

  // The native side answers the sanitised record; it replaces the page's copy.
  const saved = await page.evaluate(async () => {
    const modules = { ...state.settings.modules, discover: false };
    __bridge.set("save_settings", { ok: { ...state.settings, language: "de", modules, pixel_scale: 4 } });
    await saveSettings({ language: "de", modules });
    const sent = __bridge.calls.filter((c) => c.cmd === "save_settings").at(-1).args.settings;
    return {
      sent: [sent.language, sent.pixel_scale, sent.modules.discover],
      px: document.documentElement.style.getPropertyValue("--px"),
      labels: [...document.querySelectorAll("#nav .nav-item .lbl")].map((s) => s.textContent),
    };
  });
  assert.deepEqual(saved, {
    sent: ["de", 3, false],
    px: "4px",
    labels: ["Start", "Bibliothek", "Screenshots", "Optionen"],
  });
  await page.close();
});

test("the instance list is served from the cache, re-checked in the background, and refresh drops stale answers", async () => {
  const page = await browser.open({ clock: true, answers: { list_instances: { ok: [{ id: "a", name: "A" }] } } });
  const r = await page.evaluate(async () => {
    const reads = () => __bridge.calls.filter((c) => c.cmd === "list_instances").length - atStart;
    // As before the start-up's own read, which may still be out.
    instCache = null;
    instRequest = null;
    instGeneration++;
    const atStart = __bridge.calls.filter((c) => c.cmd === "list_instances").length;
    const out = {};
    const [one, two] = await Promise.all([listInstances(), listInstances()]);
    out.sharedRead = [reads(), one === two];
    await listInstances();
    out.cachedRead = reads();
    return out;
  });
  assert.deepEqual(r, { sharedRead: [1, true], cachedRead: 1 });

  await page.clock.runFor(2100);
  const revalidated = await page.evaluate(async () => {
    let renders = 0;
    window.viewHome = async (el) => {
      renders++;
      el.append(h("p", null, "home"));
    };
    __bridge.set("list_instances", { ok: [{ id: "a", name: "A" }, { id: "b", name: "B" }] });
    const served = await listInstances();
    await new Promise((r) => setTimeout(r, 0));
    await new Promise((r) => setTimeout(r, 0));
    return { served: served.length, cache: instCache.length, renders };
  });
  assert.deepEqual(revalidated, { served: 1, cache: 2, renders: 1 });

  const stale = await page.evaluate(async () => {
    __bridge.set("list_instances", { hold: true });
    await refresh();
    const pending = readInstances(false);
    refresh();
    __bridge.release("list_instances", { ok: [{ id: "old" }] });
    const answer = await pending;
    return { answer: answer.map((i) => i.id), cache: instCache };
  });
  assert.deepEqual(stale, { answer: ["old"], cache: null });
  await page.close();
});

test("the account list is served from the cache and re-checked once at a time; a change redraws the settings view", async () => {
  const page = await browser.open({ answers: { list_accounts: { ok: [{ uuid: "u1", name: "Steve", skin: null }] } } });
  const r = await page.evaluate(async () => {
    const reads = () => __bridge.calls.filter((c) => c.cmd === "list_accounts").length - atStart;
    accountsCache = null; // as before the start-up's own read
    const atStart = __bridge.calls.filter((c) => c.cmd === "list_accounts").length;
    const first = await listAccounts();
    let redrawn;
    const drawn = new Promise((done) => (redrawn = done));
    window.viewSettings = (el) => {
      el.append(h("p", null, accountsCache[0].name));
      redrawn();
    };
    state.route = "settings";
    __bridge.set("list_accounts", { hold: true });
    const second = await listAccounts();
    await listAccounts();
    const during = reads();
    __bridge.release("list_accounts", { ok: [{ uuid: "u2", name: "Alex", skin: null }] });
    await drawn;
    return { first: first[0].name, second: second[0].name, during, cache: accountsCache[0].name };
  });
  assert.deepEqual(r, { first: "Steve", second: "Steve", during: 2, cache: "Alex" });
  await page.close();
});

test("the launcher version is asked once, also by callers that come while the question is out", async () => {
  const page = await browser.open({ answers: { app_version: { error: "version unknown" } } });
  const r = await page.evaluate(async () => {
    const asks = () => __bridge.calls.filter((c) => c.cmd === "app_version").length;
    const failed = await appVersion().then(() => "resolved", (e) => e);
    __bridge.set("app_version", { hold: true });
    const both = Promise.all([appVersion(), appVersion()]);
    __bridge.release("app_version", { ok: "0.17.6" });
    const versions = await both;
    versions.push(await appVersion());
    return { failed, versions, asks: asks(), toasts: document.querySelectorAll("#toast .toast.error").length };
  });
  assert.deepEqual(r, { failed: "version unknown", versions: ["0.17.6", "0.17.6", "0.17.6"], asks: 2, toasts: 1 });
  await page.close();
});

test("navigation: current entries, modules, the account button and the pills", async () => {
  const page = await browser.open({ settings: { language: "en", modules: { discover: false } } });
  const r = await page.evaluate(async () => {
    const current = () => [...document.querySelectorAll('#nav .nav-item[aria-current="page"]')].map((b) => b.dataset.route);
    const out = { routes: [...document.querySelectorAll("#nav .nav-item[data-route]")].map((b) => b.dataset.route) };
    await go("instance");
    out.instance = current();
    state.project = { instanceId: "x", source: "modrinth", id: "p" };
    await go("project");
    out.projectFromInstance = current();
    state.project = {};
    setActiveNav();
    out.project = current();
    await go("settings");
    out.settings = current();
    // The pill that jumps in lies exactly under the current entry.
    const pillBox = $("#nav .navgroup:last-child .nav-pill").getBoundingClientRect();
    const entryBox = $('#nav .nav-item[data-route="settings"]').getBoundingClientRect();
    out.pillUnder = [pillBox.left - entryBox.left, pillBox.width - entryBox.width].map((d) => Math.abs(d) < 1); // whole pixels
    const pills = [...document.querySelectorAll("#nav .navgroup")].map((g) => [
      g.firstElementChild.className,
      g.firstElementChild.style.opacity,
    ]);
    out.pills = pills;
    state.player = { signed_in: true, name: "Steve", skin: null };
    updateAccountButton();
    const acct = $("#nav .acct");
    out.account = [acct.className, acct.title, acct.getAttribute("aria-label"), acct.getAttribute("aria-haspopup")];
    state.player = { signed_in: true, name: "Alex", skin: null };
    updateAccountButton();
    out.switched = [$("#nav .acct") === acct, acct.title, acct.getAttribute("aria-label")];
    state.player = { signed_in: false, name: "", skin: null };
    updateAccountButton();
    out.signedOut = [$("#nav .acct").className, $("#nav .acct").textContent];
    return out;
  });
  assert.deepEqual(r.routes, ["home", "library", "shots", "settings"]);
  assert.deepEqual(r.instance, ["library"]);
  assert.deepEqual(r.projectFromInstance, ["library"]);
  assert.deepEqual(r.project, []);
  assert.deepEqual(r.settings, ["settings"]);
  assert.deepEqual(r.pills, [
    ["nav-pill", "0"],
    ["nav-pill", "1"],
  ]);
  assert.deepEqual(r.pillUnder, [true, true]);
  assert.deepEqual(r.account, ["nav-item acct", "Account: Steve", "Switch account, signed in as Steve", "menu"]);
  assert.deepEqual(r.switched, [true, "Account: Alex", "Switch account, signed in as Alex"], "a switch updates the button in place");
  assert.deepEqual(r.signedOut, ["nav-item acct signin", "Sign in"]);
  await page.close();
});

test("instance icons and links use the image scheme and the open_url command", async () => {
  const page = await browser.open({ answers: { open_url: { error: "only https links open" } } });
  const r = await page.evaluate(async () => {
    const custom = instIcon({ id: "my pack/1", icon: "icon.png", icon_version: "00ab12" }, true);
    const plain = instIcon({ id: "p", icon: null });
    await openUrl("ftp://example.invalid/");
    return {
      custom: [custom.className, custom.firstChild.getAttribute("src"), custom.firstChild.className, custom.firstChild.alt],
      plain: [plain.className, plain.firstChild.getAttribute("src"), plain.firstChild.className],
      sent: __bridge.calls.filter((c) => c.cmd === "open_url").map((c) => c.args),
      toast: $("#toast .toast.error")?.textContent,
    };
  });
  assert.deepEqual(r.custom, ["ico big", "quillmarsh://icon/my%20pack%2F1/icon.png?v=00ab12", "custom", ""]);
  assert.deepEqual(r.plain, ["ico", "logo.png", ""]);
  assert.deepEqual(r.sent, [{ url: "ftp://example.invalid/" }]);
  assert.equal(r.toast, "only https links open");
  await page.close();
});

test("image addresses take the forms the shell serves and its policy allows, on Windows the localhost form", async () => {
  const forms = [
    [undefined, "quillmarsh://icon/my%20pack/icon-1.png?v=1f"],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "quillmarsh://quillmarsh.localhost/icon/my%20pack/icon-1.png?v=1f"],
  ];
  for (const [userAgent, expected] of forms) {
    const page = await browser.open({ userAgent });
    const r = await page.evaluate(async () => {
      const blocked = [];
      document.addEventListener("securitypolicyviolation", (e) => blocked.push(e.blockedURI));
      const loaded = (img) =>
        new Promise((done) => {
          img.onload = img.onerror = done;
          $("#view").append(img);
        });
      const icon = instIcon({ id: "my pack", icon: "icon-1.png", icon_version: "1f" }).firstChild;
      await loaded(icon); // no such scheme in this browser: it fails, but only after the policy let it through
      // A picture the policy refuses: once its refusal is reported, any earlier one has been too.
      const refused = new Promise((done) => document.addEventListener("securitypolicyviolation", done, { once: true }));
      $("#view").append(h("img", { src: "https://refused.invalid/x.png", alt: "" }));
      await refused;
      return { src: icon.getAttribute("src"), blocked };
    });
    assert.equal(r.src, expected);
    assert.deepEqual(r.blocked, ["https://refused.invalid/x.png"], `${expected} is allowed by the shell's policy`);
    await page.close();
  }
});

test("after a switch to English the rebuilt bar and view show English, a toast already showing keeps German", async () => {
  const page = await browser.open({ answers: { save_settings: { ok: null } } });
  const r = await page.evaluate(async () => {
    window.viewHome = (el) => el.append(h("h1", null, tr("Willkommen zurück")));
    await render();
    toast(tr("Gespeichert"));
    __bridge.set("save_settings", { ok: { ...state.settings, language: "en" } });
    await saveSettings({ language: "en" });
    renderNav();
    await render();
    return {
      nav: [...document.querySelectorAll("#nav .lbl")].map((s) => s.textContent),
      view: $("#view h1").textContent,
      toast: $("#toast .toast").textContent,
    };
  });
  assert.deepEqual(r, {
    nav: ["Home", "Library", "Discover", "Screenshots", "Options"],
    view: "Welcome back",
    toast: "Gespeichert",
  });
  await page.close();
});
