// Creating an instance in a real browser: the picture picker and the plain
// picker, the drop-down control, the drawn version scenes, import and the
// list of files to fetch by hand.

const { before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { launch, test } = require("./harness.js");

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
});

const V = (id, category = "release") => ({ id, category });
const VERSIONS = [
  V("1.21.4"),
  V("25w02a", "snapshot"),
  V("1.21.3"),
  V("1.20.6"),
  V("1.20.1"),
  V("1.19_deep_dark_experimental_snapshot-1", "experimental"),
  V("24w14potato", "aprilfools"),
  V("1.8.9"),
  V("1.8.8"),
];
const PICTURE = "https://launchercontent.mojang.com/v2/images/";

// Opens the picker and waits for its cards.
async function openPicker(page) {
  await page.evaluate(() => createDialog());
  await page.waitForSelector("#modal .vgrid .vcard");
}

// What the picker shows: cards, pressed card, side column and the create button.
function pickerState(page) {
  return page.evaluate(() => {
    const texts = (sel) => [...document.querySelectorAll(sel)].map((e) => e.textContent);
    const shown = (el) => el && !el.closest("[hidden]");
    return {
      cards: [...document.querySelectorAll("#modal .vgrid .vcard")].map((c) => c.dataset.key),
      pressed: texts('#modal .vcard[aria-pressed="true"] .vnum'),
      groups: texts("#modal .seg button"),
      group: texts('#modal .seg button[aria-pressed="true"]'),
      info: texts("#modal .vinfo > *"),
      chips: shown($("#modal .vchips")) ? texts("#modal .vchip").join(" ") : null,
      chip: texts('#modal .vchip[aria-pressed="true"]'),
      loaders: shown($("#modal .vloaders")) ? texts("#modal .vloader .vl-name").join(" ") : null,
      loader: texts('#modal .vloader[aria-pressed="true"] .vl-name'),
      warning: shown($("#modal .vside p.small[style]")),
      create: $("#modal .vfoot .btn").textContent,
    };
  });
}

const clickCard = (page, key) => page.locator(`#modal .vcard[data-key="${key}"]`).click();
const createCalls = (page) => page.evaluate(() => __bridge.calls.filter((c) => c.cmd === "create_instance").map((c) => c.args));

test("picture picker: families, sub-versions and loaders; other groups force vanilla and keep their cards", async () => {
  const page = await browser.open({
    answers: { minecraft_versions: { ok: VERSIONS }, version_images: { ok: [] }, create_instance: { ok: { id: "x" } } },
  });
  await openPicker(page);
  const first = await pickerState(page);
  assert.deepEqual(first.cards, ["1.21", "1.20", "1.8"]);
  assert.deepEqual(first.groups, ["Releases", "Snapshots", "Experimentell", "Aprilscherze"]);
  assert.deepEqual([first.group, first.pressed, first.chips, first.chip, first.loader], [["Releases"], ["1.21"], "1.21.4 1.21.3", ["1.21.4"], ["Fabric"]]);
  assert.deepEqual(first.info, ["Tricky Trials", "Prüfungskammern, Windladungen und Kupfer in allen Formen."]);
  assert.equal(first.loaders, "Vanilla Fabric Quilt Forge NeoForge");
  assert.equal(first.warning, false);
  assert.equal(first.create, "Erstellen1.21.4 · Fabric");
  assert.equal(await page.evaluate(() => document.activeElement.value), "Mein Modpack", "the name field has the focus");

  await clickCard(page, "1.20");
  await page.locator('#modal .vchip:has-text("1.20.1")').click();
  await page.locator('#modal .vloader[data-loader="quilt"]').click();
  const chosen = await pickerState(page);
  assert.deepEqual([chosen.pressed, chosen.chips, chosen.chip, chosen.loader], [["1.20"], "1.20.6 1.20.1", ["1.20.1"], ["Quilt"]]);
  assert.equal(chosen.create, "Erstellen1.20.1 · Quilt");

  const releaseCard = await page.locator('#modal .vcard[data-key="1.20"]').elementHandle();
  await page.locator('#modal .seg button:has-text("Snapshots")').click();
  const snapshots = await pickerState(page);
  assert.deepEqual([snapshots.cards, snapshots.pressed, snapshots.info], [["25w02a"], ["25w02a"], ["Minecraft 25w02a"]]);
  assert.deepEqual([snapshots.chips, snapshots.loaders, snapshots.warning], [null, null, true]);
  assert.equal(snapshots.create, "Erstellen25w02a");

  await page.locator('#modal .seg button:has-text("Releases")').click();
  const back = await pickerState(page);
  assert.deepEqual([back.pressed, back.chip, back.loader], [["1.20"], ["1.20.6"], ["Quilt"]], "the family stays, the version falls back to its newest release");
  assert.equal(await releaseCard.evaluate((c) => c.isConnected), true, "the cards of a group are kept");

  await page.locator('#modal .seg button:has-text("Aprilscherze")').click();
  await page.locator("#modal .vfoot .btn").click();
  await page.waitForFunction(() => $("#modal").hidden);
  assert.deepEqual(await createCalls(page), [{ name: "Mein Modpack", mcVersion: "24w14potato", loader: "vanilla" }]);
  assert.equal(await page.evaluate(() => instGeneration), 1, "the view is drawn with a fresh instance list");
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("picture picker with releases only: no group switch; the name as typed; a refused name keeps the dialog open", async () => {
  const page = await browser.open({
    answers: { minecraft_versions: { ok: [V("1.21.4"), V("1.8.9")] }, version_images: { ok: [] }, create_instance: { error: "invalid instance name" } },
  });
  await openPicker(page);
  assert.equal(await page.locator("#modal .seg").count(), 0);
  await page.locator("#modal .vside input").fill("   ");
  await page.locator('#modal .vloader[data-loader="vanilla"]').click();
  await page.locator("#modal .vfoot .btn").click();
  await page.waitForSelector("#toast .toast.error");
  const r = await page.evaluate(() => ({
    open: !$("#modal").hidden,
    enabled: !$("#modal .vfoot .btn").disabled,
    toast: $("#toast .toast.error").textContent,
  }));
  assert.deepEqual(r, { open: true, enabled: true, toast: "invalid instance name" });
  assert.deepEqual(await createCalls(page), [{ name: "   ", mcVersion: "1.21.4", loader: "vanilla" }]);
  await page.close();
});

test("the create button is disabled while the instance is being created", async () => {
  const page = await browser.open({
    answers: { minecraft_versions: { ok: VERSIONS }, version_images: { ok: [] }, create_instance: { hold: true } },
  });
  await openPicker(page);
  await page.locator("#modal .vfoot .btn").click();
  assert.equal(await page.evaluate(() => $("#modal .vfoot .btn").disabled), true);
  await page.evaluate(() => __bridge.release("create_instance", { ok: { id: "x" } }));
  await page.waitForFunction(() => $("#modal").hidden);
  assert.equal((await createCalls(page)).length, 1);
  await page.close();
});

test("snapshot cards come 24 at a time as the grid is scrolled near its end", async () => {
  const snapshots = Array.from({ length: 100 }, (_, i) => V(`25w${String(i + 1).padStart(2, "0")}a`, "snapshot"));
  const page = await browser.open({
    answers: { minecraft_versions: { ok: [V("1.21.4"), ...snapshots] }, version_images: { ok: [] } },
  });
  await openPicker(page);
  await page.locator('#modal .seg button:has-text("Snapshots")').click();
  const count = () => page.evaluate(() => document.querySelectorAll("#modal .vgrid .vcard").length);
  assert.equal(await count(), 24);
  for (const expected of [48, 72, 96, 100]) {
    await page.evaluate(() => {
      const grid = $("#modal .vgrid");
      grid.scrollTop = grid.scrollHeight;
    });
    await page.waitForFunction((n) => document.querySelectorAll("#modal .vgrid .vcard").length === n, expected);
  }
  // Only near the end: a small scroll from the top adds nothing.
  await page.locator('#modal .seg button:has-text("Releases")').click();
  await page.locator('#modal .seg button:has-text("Snapshots")').click();
  assert.equal(await count(), 100, "the cards added so far come back");
  await page.close();
});

test("version pictures: the index, a picture per card, the built-in ones and a drawn scene where none loads", async () => {
  const images = [
    ["25w02a", PICTURE + "snap.jpg"],
    ["24w14potato", PICTURE + "potato.jpg"],
    ["1.21.4", PICTURE + "a.jpg"],
    ["1.21", PICTURE + "b.jpg"],
    ["1.20.5", PICTURE + "c.jpg"],
    ["1.20.5", PICTURE + "c2.jpg"],
  ];
  const page = await browser.open({
    answers: { minecraft_versions: { ok: [...VERSIONS, V("1.22")] }, version_images: { ok: images } },
  });
  const picked = await page.evaluate(async () => {
    const index = await loadVersionImages();
    const of = (id, category) => pictureFor({ id, category }, index)?.split("/").pop() ?? null;
    return {
      families: Object.fromEntries([...index.byFamily].map(([k, v]) => [k, v.split("/").pop()])),
      cards: [
        of("1.21-pre1", "snapshot"),
        of("25w02a", "snapshot"),
        of("24w14potato", "aprilfools"),
        of("1.20.5", "release"),
        of("25w03a", "snapshot"),
      ],
      families2: [familyOf("1.20.4"), familyOf("24w14a"), familyOf("26.1"), bundledImage("1.8"), bundledImage("1.13") ?? null],
    };
  });
  assert.deepEqual(picked.families, { "1.21": "a.jpg", "1.20": "c.jpg" });
  assert.deepEqual(picked.cards, ["a.jpg", "snap.jpg", null, "c2.jpg", null]);
  assert.deepEqual(picked.families2, ["1.20", "24w14a", "26.1", "art/ver-1.8.webp", null]);

  // In the picker the outside pictures never load here: each gives way to its drawn scene.
  await openPicker(page);
  await page.waitForFunction(() => !document.querySelector('#modal .vcard[data-key="1.21"] img.photo'));
  const cards = await page.evaluate(() =>
    [...document.querySelectorAll("#modal .vcard")].map((c) => [c.dataset.key, c.querySelector("img").className, c.querySelector(".vname").textContent, c.getAttribute("aria-label")]),
  );
  assert.deepEqual(cards, [
    ["1.21", "vart", "Tricky Trials", "1.21 Tricky Trials"],
    ["1.20", "vart", "Trails & Tales", "1.20 Trails & Tales"],
    ["1.8", "vart photo", "Bountiful Update", "1.8 Bountiful Update"],
    ["1.22", "vart", "", "1.22"],
  ]);
  assert.equal(await page.evaluate(() => $('#modal .vcard[data-key="1.8"] img').getAttribute("src")), "art/ver-1.8.webp");
  await clickCard(page, "1.22");
  assert.deepEqual((await pickerState(page)).info, ["Minecraft 1.22", "Neue Version von Mojang."]);
  await page.close();
});

test("with version pictures off nothing is asked of the picture feed and every card is drawn", async () => {
  const page = await browser.open({
    settings: { version_pictures: false },
    answers: { minecraft_versions: { ok: VERSIONS }, version_images: { ok: [["1.21", PICTURE + "b.jpg"]] } },
  });
  const cards = () =>
    page.evaluate(() => ({
      photos: document.querySelectorAll("#modal img.photo").length,
      drawn: document.querySelectorAll("#modal .vcard img.vart").length,
    }));
  await openPicker(page);
  assert.deepEqual(await cards(), { photos: 0, drawn: 3 }, "1.8 too");
  await page.locator('#modal .seg button:has-text("Snapshots")').click();
  assert.deepEqual(await cards(), { photos: 0, drawn: 1 });
  assert.equal(await page.evaluate(() => __bridge.calls.some((c) => c.cmd === "version_images")), false);
  await page.close();
});

test("the picker waits 1500 ms for the pictures, then opens with drawn scenes; the late answer serves the next opening", async () => {
  const page = await browser.open({
    clock: "paused",
    answers: { minecraft_versions: { ok: VERSIONS }, version_images: { hold: true } },
  });
  await page.evaluate(() => {
    window.__opened = createDialog();
  });
  await page.clock.runFor(1499);
  assert.equal(await page.evaluate(() => $("#modal").hidden), true, "not before 1500 ms");
  await page.clock.runFor(1);
  await page.evaluate(() => __opened);
  assert.equal(await page.evaluate(() => document.querySelectorAll("#modal img.photo").length), 1, "only the built-in picture of 1.8");

  await page.evaluate(() => __bridge.release("version_images", { ok: [["1.21.4", "https://launchercontent.mojang.com/v2/images/a.jpg"]] }));
  await page.evaluate(() => loadVersionImages());
  await page.evaluate(() => closeModal());
  await page.evaluate(() => createDialog());
  const r = await page.evaluate(() => ({
    src: $('#modal .vcard[data-key="1.21"] img').getAttribute("src"),
    asks: __bridge.calls.filter((c) => c.cmd === "version_images").length,
  }));
  assert.deepEqual(r, { src: PICTURE + "a.jpg", asks: 1 });
  await page.close();
});

test("a failed version list shows its error, opens nothing and is asked again next time", async () => {
  const page = await browser.open({ answers: { minecraft_versions: { error: "manifest unreachable" }, version_images: { ok: [] } } });
  const asked = () => page.evaluate(() => __bridge.calls.filter((c) => c.cmd === "minecraft_versions").length);
  const atStart = await asked(); // the start-up's own read, failed as well
  await page.evaluate(() => createDialog());
  const r = await page.evaluate(() => ({ hidden: $("#modal").hidden, toast: $("#toast .toast.error")?.textContent }));
  assert.deepEqual(r, { hidden: true, toast: "manifest unreachable" });
  await page.evaluate(() => __bridge.set("minecraft_versions", { ok: [{ id: "1.21.4", category: "release" }] }));
  await openPicker(page);
  assert.equal((await asked()) - atStart, 2);

  // A list dropped while its request was out (the options changed) is not undone by that request's failure.
  const kept = await page.evaluate(async () => {
    __bridge.set("minecraft_versions", { hold: true });
    versionList = null;
    const old = loadVersions().catch((e) => e);
    versionList = null;
    __bridge.set("minecraft_versions", { ok: [{ id: "1.20.1", category: "release" }] });
    const fresh = loadVersions();
    __bridge.release("minecraft_versions", { error: "late failure" });
    await old;
    return { kept: versionList === fresh, list: (await loadVersions()).map((e) => e.id) };
  });
  assert.deepEqual(kept, { kept: true, list: ["1.20.1"] });
  await page.close();
});

// The drawn scenes are fixed by the family: two of them against stored pictures.
const GOLDEN = path.join(__dirname, "golden");
test("drawn scenes: the same pixels for a family every time, shared as one picture", async () => {
  const page = await browser.open();
  for (const family of ["1.21", "1.22"]) {
    const file = path.join(GOLDEN, `art-${family}.png`);
    if (process.env.UPDATE_GOLDEN) {
      const url = await page.evaluate((f) => drawArtRaw(f).toDataURL(), family);
      fs.mkdirSync(GOLDEN, { recursive: true });
      fs.writeFileSync(file, Buffer.from(url.split(",")[1], "base64"));
    }
    const golden = "data:image/png;base64," + fs.readFileSync(file).toString("base64");
    const diff = await page.evaluate(
      async ([f, png]) => {
        const pixels = (canvas) => canvas.getContext("2d").getImageData(0, 0, 64, 36).data;
        const drawn = pixels(drawArtRaw(f));
        const img = new Image();
        img.src = png;
        await img.decode();
        const stored = document.createElement("canvas");
        stored.width = 64;
        stored.height = 36;
        stored.getContext("2d").drawImage(img, 0, 0);
        const want = pixels(stored);
        let differing = 0;
        for (let i = 0; i < want.length; i++) if (want[i] !== drawn[i]) differing++;
        return { size: [img.naturalWidth, img.naturalHeight], differing };
      },
      [family, golden],
    );
    assert.deepEqual(diff, { size: [64, 36], differing: 0 }, family);
  }
  const shared = await page.evaluate(async () => {
    const a = drawArt("1.16");
    const b = drawArt("1.16");
    const c = drawArt("1.17");
    await Promise.all([a, b, c].map((img) => new Promise((done) => (img.src ? done() : (img.onload = done)))));
    return { cls: a.className, alt: a.alt, same: a.src === b.src, blob: a.src.startsWith("blob:"), other: a.src !== c.src };
  });
  assert.deepEqual(shared, { cls: "vart", alt: "", same: true, blob: true, other: true });
  assert.deepEqual(
    await page.evaluate(() => [hashStr(""), hashStr("a"), hashStr("1.21") === hashStr("1.21")]),
    [2166136261, 0xe40c292c, true],
  );
  await page.close();
});

test("plain picker: the first 80 versions, any loader, and create with what was chosen", async () => {
  const many = Array.from({ length: 100 }, (_, i) => V(i % 2 ? `25w${String(i).padStart(2, "0")}a` : `1.${100 - i}`, i % 2 ? "snapshot" : "release"));
  const page = await browser.open({
    settings: { version_picker: "simple" },
    answers: { minecraft_versions: { ok: many }, create_instance: { ok: { id: "x" } } },
  });
  await page.evaluate(() => createDialog());
  await page.waitForSelector("#modal .dd");
  const dds = page.locator("#modal .dd-btn");
  assert.deepEqual(await dds.evaluateAll((bs) => bs.map((b) => [b.getAttribute("aria-label"), b.textContent])), [
    ["Minecraft-Version", many[0].id],
    ["Loader", "vanilla"],
  ]);
  await dds.nth(0).click();
  const options = await page.locator(".dd-menu .menu-item").allTextContents();
  assert.equal(options.length, 80);
  assert.equal(options.at(-1), many[79].id);
  await page.locator(`.dd-menu .menu-item:has-text("${many[1].id}")`).click();
  await dds.nth(1).click();
  assert.deepEqual(await page.locator(".dd-menu .menu-item").allTextContents(), ["vanilla", "fabric", "quilt", "forge", "neoforge"]);
  await page.locator('.dd-menu .menu-item:has-text("forge")').first().click();
  await page.locator("#modal .vfield input").fill("Mein Test");
  await page.locator('#modal button:has-text("Erstellen")').click();
  await page.waitForFunction(() => $("#modal").hidden);
  assert.deepEqual(await createCalls(page), [{ name: "Mein Test", mcVersion: many[1].id, loader: "forge" }]);
  await page.close();
});

test("drop-down: keys, one list at a time, Escape closes only the list, and picking the same key changes nothing", async () => {
  const page = await browser.open();
  await page.evaluate(() => {
    window.__changes = [];
    const options = [["a", "Eins"], ["b", "Zwei"], ["c", "Drei", () => h("i", { class: "thumbnail" })], ["d", "Vier"]];
    window.__dd1 = dropdown({ options, value: "b", label: "Erste", onChange: (k) => __changes.push(k) });
    window.__dd2 = dropdown({ options, value: "zzz", label: "Zweite", onChange: (k) => __changes.push("2:" + k) });
    openModal(h("div", { class: "dialog block" }, h("h2", null, "Titel"), __dd1, __dd2));
  });
  const focused = () => page.evaluate(() => document.activeElement.textContent);
  const lists = () => page.evaluate(() => document.querySelectorAll(".dd-menu").length);
  await page.locator("#modal .dd-btn").first().click();
  assert.equal(await focused(), "Zwei", "the current option has the focus");
  const moves = [];
  for (const key of ["ArrowDown", "ArrowDown", "ArrowDown", "Home", "ArrowUp", "End"]) {
    await page.keyboard.press(key);
    moves.push(await focused());
  }
  assert.deepEqual(moves, ["Drei", "Vier", "Vier", "Eins", "Eins", "Vier"]);
  await page.keyboard.press("Escape");
  const escaped = await page.evaluate(() => ({
    lists: document.querySelectorAll(".dd-menu").length,
    dialog: !$("#modal").hidden,
    focus: document.activeElement === __dd1.querySelector(".dd-btn"),
    expanded: __dd1.querySelector(".dd-btn").getAttribute("aria-expanded"),
  }));
  assert.deepEqual(escaped, { lists: 0, dialog: true, focus: true, expanded: "false" });

  // One list at a time; a press outside closes it.
  await page.locator("#modal .dd-btn").first().click();
  await page.locator("#modal .dd-btn").nth(1).click();
  assert.equal(await lists(), 1);
  assert.equal(await page.evaluate(() => $(".dd-menu").getAttribute("aria-label")), "Zweite");
  assert.equal(await focused(), "Eins", "a key without an option: the first one");
  await page.locator("#modal h2").click();
  assert.equal(await lists(), 0);

  // Enter picks; picking the shown key again changes nothing.
  await page.locator("#modal .dd-btn").first().click();
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("Enter");
  await page.locator("#modal .dd-btn").first().click();
  await page.locator('.dd-menu .menu-item:has-text("Drei")').click();
  const picked = await page.evaluate(() => {
    __dd1.value = "a"; // set by code: no onChange
    const afterSet = __dd1.querySelector(".dd-label").textContent;
    return { changes: __changes, value: __dd1.value, afterSet, thumb: __dd1.querySelector(".dd-thumb") };
  });
  assert.deepEqual(picked, { changes: ["c"], value: "a", afterSet: "Eins", thumb: null });
  assert.equal(await page.evaluate(() => ((__dd1.value = "c"), __dd1.querySelector(".dd-btn .dd-thumb")?.className)), "thumbnail dd-thumb");
  await page.close();
});

test("Tab from an open list closes it and goes on from its button: round the dialog, or to the page's next control", async () => {
  const page = await browser.open();
  await page.evaluate(() => {
    const options = [["a", "Eins"], ["b", "Zwei"]];
    window.__dd1 = dropdown({ options, value: "a", label: "Erste" });
    window.__dd2 = dropdown({ options, value: "a", label: "Zweite" });
    openModal(h("div", { class: "dialog block" }, h("h2", null, "Titel"), __dd1, __dd2, h("button", null, "OK")));
  });
  const where = () =>
    page.evaluate(() => {
      const el = document.activeElement;
      const at = el.closest("#modal") ? "modal" : el.closest(".dd-menu") ? "list" : el.closest("#view, #nav") ? "page" : "body";
      return [at, el.getAttribute("aria-label") || el.textContent.trim(), document.querySelectorAll(".dd-menu").length];
    });
  const seen = [];
  for (const [list, key] of [[0, "Tab"], [1, "Tab"], [1, "Shift+Tab"], [0, "Shift+Tab"]]) {
    await page.evaluate(() => closeOpenDropdown?.());
    await page.locator("#modal .dd-btn").nth(list).click();
    const open = (await where())[0];
    await page.keyboard.press(key);
    seen.push([open, ...(await where())]);
  }
  assert.deepEqual(seen, [
    ["list", "modal", "Zweite", 0],
    ["list", "modal", "OK", 0],
    ["list", "modal", "Erste", 0],
    ["list", "modal", "Schließen", 0],
  ]);
  assert.equal(await page.evaluate(() => $("#modal").hidden), false);

  // Without a dialog the page's own order goes on from the button.
  await page.evaluate(() => {
    closeModal();
    $("#view").replaceChildren(h("div", { id: "free" }, __dd1, h("button", null, "Danach")));
  });
  await page.locator("#free .dd-btn").click();
  await page.keyboard.press("Tab");
  assert.deepEqual(await where(), ["page", "Danach", 0]);
  await page.close();
});

test("drop-down lists open below or above their button and stay inside the window", async () => {
  const page = await browser.open();
  const options = Array.from({ length: 30 }, (_, i) => [String(i), `Eintrag ${i}`]);
  for (const [top, below] of [[80, true], [640, false], [330, true]]) {
    const box = await page.evaluate(
      ([top, options]) => {
        const dd = dropdown({ options, value: "0", label: "Liste" });
        dd.style.cssText = `position: fixed; left: 1000px; top: ${top}px; width: 200px`;
        document.body.append(dd);
        dd.querySelector(".dd-btn").click();
        // Offsets, not client rectangles: the list scales in while it opens.
        const m = $(".dd-menu");
        const r = { top: m.offsetTop, bottom: m.offsetTop + m.offsetHeight, left: m.offsetLeft, right: m.offsetLeft + m.offsetWidth, width: m.offsetWidth };
        const b = dd.getBoundingClientRect();
        const out = { ...r, below: r.top >= b.bottom, btnWidth: b.width };
        closeOpenDropdown();
        dd.remove();
        return out;
      },
      [top, options],
    );
    assert.equal(box.below, below, `button at ${top}`);
    assert.ok(box.top >= 8 && box.bottom <= 700, `inside the window: ${JSON.stringify(box)}`);
    assert.ok(box.right <= 1100 - 8 && box.width >= box.btnWidth, JSON.stringify(box));
  }
  await page.close();
});

// Import: what the native side answers, the toasts, whether the pack was sent, and the dialog after.
const IMPORTS = [
  { name: "cancelled", answers: { pick_pack_file: { ok: null } }, toasts: [], imported: 0, dialog: null },
  { name: "failed", answers: { pick_pack_file: { ok: "/tmp/p.zip" }, import_pack_file: { error: "unexpected pack file" } }, toasts: ["toast:Import läuft …", "toast error:unexpected pack file"], imported: 1, dialog: null },
  {
    name: "done",
    answers: {
      pick_pack_file: { ok: "/tmp/p.mrpack" },
      import_pack_file: { ok: { instance: { id: "p", name: "Mein Pack" }, manual: [{ name: "a.jar", project_id: 1, folder: "mods" }, { name: "<b>b.jar</b>", project_id: 2, folder: "mods" }] } },
    },
    toasts: ["toast:Import läuft …", "toast:„Mein Pack“ importiert"],
    imported: 1,
    dialog: ["Manuelle Downloads nötig", "a.jar", "<b>b.jar</b>"],
  },
  {
    name: "done, with files of the pack left out",
    answers: {
      pick_pack_file: { ok: "/tmp/p.mrpack" },
      import_pack_file: {
        ok: {
          instance: { id: "p", name: "Mein Pack" },
          manual: [],
          skipped: [
            { name: "overrides/config/ä.txt", kept: "overrides/config/ä.txt" },
            { name: "overrides\\<b>x</b>.txt", kept: "overrides/<b>x</b>.txt" },
          ],
        },
      },
    },
    toasts: ["toast:Import läuft …", "toast:„Mein Pack“ importiert"],
    imported: 1,
    dialog: [
      "Nicht übernommene Dateien",
      "overrides/config/ä.txt – gleicher Name weiter vorn",
      "overrides\\<b>x</b>.txt – Stelle belegt von overrides/<b>x</b>.txt",
    ],
  },
];
for (const c of IMPORTS) {
  test(`import: ${c.name}`, async () => {
    const page = await browser.open({ clock: "paused", answers: c.answers }); // toasts stay until read
    await page.evaluate(() => importFile());
    const r = await page.evaluate(() => ({
      toasts: [...document.querySelectorAll("#toast .toast")].map((t) => `${t.className}:${t.textContent}`),
      imported: __bridge.calls.filter((x) => x.cmd === "import_pack_file").length,
      dialog: $("#modal").hidden ? null : [$("#modal h2").textContent, ...[...document.querySelectorAll("#modal li")].map((li) => li.textContent)],
      bold: document.querySelectorAll("#modal b").length,
    }));
    assert.deepEqual(r, { toasts: c.toasts, imported: c.imported, dialog: c.dialog, bold: 0 }, c.name);
    assert.equal(await page.evaluate(() => instGeneration), c.name.startsWith("done") ? 1 : 0, `${c.name}: refreshed after an import only`);
    if (c.name === "done") {
      assert.equal(await page.evaluate(() => (closeModal(), packResultDialog({ manual: [] }), $("#modal").hidden)), true, "empty lists show nothing");
      // Both lists in one dialog, in English too.
      const both = await page.evaluate(() => {
        closeModal();
        LANG = "en";
        packResultDialog({ manual: [{ name: "a.jar" }], skipped: [{ name: "overrides/b", kept: "overrides/b" }] });
        return [...document.querySelectorAll("#modal h2, #modal li")].map((e) => e.textContent);
      });
      assert.deepEqual(both, ["Manual downloads needed", "a.jar", "Files left out", "overrides/b – same name further up"]);
    }
    await page.close();
  });
}
