// The player in the page: the skin figure against stored pictures, turning
// and spinning it, the shared skin images, and the account menu with the
// account switch.

const { before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { launch, test, SIGNED_IN } = require("./harness.js");

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
});

const GOLDEN = path.join(__dirname, "golden");

// A test skin of the given height: every face of every box in its own flat
// colour (the second layer in a lighter one), so that a face drawn from the
// wrong place or not at all changes the picture.
function paintSkin(height) {
  const canvas = document.createElement("canvas");
  canvas.width = 64;
  canvas.height = height;
  const ctx = canvas.getContext("2d");
  let n = 0;
  for (const part of skinParts(false, height === 64)) {
    const layer = part.layer;
    for (const [x, y, w, hgt] of Object.values(part.rects)) {
      n++;
      const hue = (n * 47) % 360;
      ctx.fillStyle = `hsl(${hue} ${layer ? 90 : 60}% ${layer ? 70 : 40}%)`;
      // A layer face keeps its middle empty, so the face beneath shows through.
      if (layer) {
        ctx.fillRect(x, y, w, 1);
        ctx.fillRect(x, y + hgt - 1, w, 1);
      } else ctx.fillRect(x, y, w, hgt);
    }
  }
  return canvas.toDataURL();
}

// The figure's canvas once it is drawn.
async function figurePixels(page, url, slim) {
  return page.evaluate(
    async ([url, slim]) => {
      const wrap = skinFigureNew(url, slim);
      document.body.append(wrap);
      while (!wrap.querySelector(".skincanvas")) await new Promise((done) => requestAnimationFrame(done));
      const canvas = wrap.querySelector(".skincanvas");
      const data = canvas.toDataURL();
      wrap.remove();
      return { data, size: [canvas.width, canvas.height] };
    },
    [url, slim],
  );
}

// Share of pixels whose channels differ by more than 24 from the stored picture.
async function differing(page, drawn, stored) {
  return page.evaluate(
    async ([a, b]) => {
      const pixels = async (url) => {
        const img = new Image();
        img.src = url;
        await img.decode();
        const c = document.createElement("canvas");
        c.width = img.naturalWidth;
        c.height = img.naturalHeight;
        const ctx = c.getContext("2d");
        ctx.drawImage(img, 0, 0);
        return ctx.getImageData(0, 0, c.width, c.height).data;
      };
      const [x, y] = [await pixels(a), await pixels(b)];
      if (x.length !== y.length) return 1;
      let off = 0;
      for (let i = 0; i < x.length; i += 4) {
        if (Math.max(...[0, 1, 2, 3].map((k) => Math.abs(x[i + k] - y[i + k]))) > 24) off++;
      }
      return off / (x.length / 4);
    },
    [drawn, stored],
  );
}

test("the figure of a 64x64 and of an old 64x32 skin matches its stored picture", async () => {
  const page = await browser.open();
  for (const height of [64, 32]) {
    const skin = await page.evaluate(paintSkin, height);
    const figure = await figurePixels(page, skin, false);
    assert.deepEqual(figure.size, [230, 310]);
    const file = path.join(GOLDEN, `figure-${height}.png`);
    if (process.env.UPDATE_GOLDEN) fs.writeFileSync(file, Buffer.from(figure.data.split(",")[1], "base64"));
    const stored = "data:image/png;base64," + fs.readFileSync(file).toString("base64");
    const share = await differing(page, figure.data, stored);
    assert.ok(share < 0.01, `${height}: ${(share * 100).toFixed(2)}% of the pixels differ`);
  }
  // The two differ where a 64-high skin has its jacket, sleeves and trousers.
  const [tall, old] = await Promise.all(
    [GOLDEN + "/figure-64.png", GOLDEN + "/figure-32.png"].map((f) => "data:image/png;base64," + fs.readFileSync(f).toString("base64")),
  );
  assert.ok((await differing(page, tall, old)) > 0.02);
  await page.close();
});

test("skin boxes: a full second layer at 64 high, only the hat at 32, three-pixel arms when slim", async () => {
  const page = await browser.open();
  const got = await page.evaluate(() => {
    const names = (parts) => parts.map((p) => p.name + (p.layer ? "+" : ""));
    const part = (parts, name) => parts.find((p) => p.name + (p.layer ? "+" : "") === name);
    const tall = skinParts(false, true);
    const old = skinParts(false, false);
    const slim = skinParts(true, true);
    return {
      tall: names(tall),
      old: names(old),
      oldLeftArm: JSON.stringify(part(old, "leftArm").rects) === JSON.stringify(part(old, "rightArm").rects),
      oldLeftLeg: JSON.stringify(part(old, "leftLeg").rects) === JSON.stringify(part(old, "rightLeg").rects),
      tallLeftArmFront: part(tall, "leftArm").rects.front,
      sleeve: part(tall, "leftArm+").rects.front,
      trousers: part(tall, "leftLeg+").rects.front,
      hat: [part(old, "head+").rects.front, part(old, "head+").grow],
      slimArm: [part(slim, "rightArm").size[0], part(slim, "rightArm").center[0], part(slim, "rightArm").rects.back],
    };
  });
  const base = ["head", "body", "rightArm", "leftArm", "rightLeg", "leftLeg"];
  assert.deepEqual(got, {
    tall: [...base, ...base.map((n) => n + "+")],
    old: [...base, "head+"],
    oldLeftArm: true,
    oldLeftLeg: true,
    tallLeftArmFront: [36, 52, 4, 12],
    sleeve: [52, 52, 4, 12],
    trousers: [4, 52, 4, 12],
    hat: [[40, 8, 8, 8], 1.07],
    slimArm: [3, -44, [51, 20, 3, 12]],
  });
  await page.close();
});

test("a click spins the figure once round; a drag turns it and never spins", async () => {
  const page = await browser.open({ clock: "paused" });
  await page.evaluate(() => {
    const wrap = skinFigureNew(DEFAULT_SKIN, false);
    wrap.id = "fig";
    wrap.style.cssText = "position: fixed; left: 20px; top: 80px; z-index: 99";
    document.body.append(wrap);
  });
  await page.clock.runFor(100);
  await page.waitForSelector("#fig .skincanvas");
  const picture = () => page.evaluate(() => document.querySelector("#fig canvas").toDataURL());
  const rest = await picture();
  const box = await page.locator("#fig").boundingBox();
  const [cx, cy] = [box.x + box.width / 2, box.y + box.height / 2];

  await page.mouse.move(cx, cy);
  await page.mouse.down();
  await page.clock.runFor(100);
  await page.mouse.up();
  await page.clock.runFor(375);
  assert.notEqual(await picture(), rest, "half way round and in the air");
  await page.clock.runFor(500);
  assert.equal(await picture(), rest, "once round and landed");

  await page.mouse.move(cx, cy);
  await page.mouse.down();
  await page.mouse.move(cx + 40, cy, { steps: 4 });
  assert.equal(await page.evaluate(() => document.querySelector("#fig").classList.contains("grabbing")), true);
  await page.clock.runFor(50);
  await page.mouse.up();
  await page.clock.runFor(5000); // the coasting ends
  const turned = await picture();
  assert.notEqual(turned, rest);
  await page.clock.runFor(1000);
  assert.equal(await picture(), turned, "at rest after a drag, no spin");
  assert.equal(await page.evaluate(() => document.querySelector("#fig").classList.contains("grabbing")), false);
  await page.close();
});

test("skin images are shared, at most 12 kept, and a broken one shows the default skin", async () => {
  const page = await browser.open();
  const got = await page.evaluate(async () => {
    const url = (i) => {
      const c = document.createElement("canvas");
      c.width = 64;
      c.height = 64;
      c.getContext("2d").fillStyle = `rgb(${i}, 0, 0)`;
      c.getContext("2d").fillRect(0, 0, 1, 1);
      return c.toDataURL();
    };
    const first = skinImage(url(1));
    const same = skinImage(url(1)) === first;
    for (let i = 2; i <= 13; i++) skinImage(url(i));
    const reloaded = skinImage(url(1)) !== first;
    const broken = skinImage("data:image/png;base64,AAAA");
    await new Promise((done) => (broken.src.endsWith(DEFAULT_SKIN) ? done() : broken.addEventListener("error", done, { once: true })));
    await broken.decode();
    // A head drawn from it is the default skin's face.
    const head = headCanvas("data:image/png;base64,AAAA");
    const face = head.getContext("2d").getImageData(0, 0, 8, 8).data;
    return { same, reloaded, kept: skinImages.size, fallback: broken.src.endsWith(DEFAULT_SKIN), faceDrawn: face[3] === 255 };
  });
  assert.deepEqual(got, { same: true, reloaded: true, kept: 12, fallback: true, faceDrawn: true });
  await page.close();
});

const STEVE = { uuid: "u1", name: "Steve", skin: null };
const ALEX = { uuid: "u2", name: "Alex", skin: null };

test("account menu: the accounts with the active one checked, closing on Escape and outside, and a switch", async () => {
  const page = await browser.open({
    settings: { active_account: "u1" },
    answers: {
      player_info: { ok: SIGNED_IN },
      list_accounts: { ok: [STEVE, ALEX] },
      refresh_account_skins: { hold: true },
      save_settings: { echo: "settings" },
      refresh_skin: { ok: SIGNED_IN },
    },
  });
  const menu = () =>
    page.evaluate(() => {
      const m = document.querySelector("#acctmenu");
      return m && [...m.querySelectorAll(".menu-h, .menu-item")].map((el) => [el.className, el.getAttribute("role"), el.getAttribute("aria-checked"), el.textContent]);
    });
  await page.click("#nav .acct");
  await page.waitForSelector("#acctmenu");
  assert.deepEqual(await menu(), [
    ["menu-h", null, null, "Konto wechseln"],
    ["menu-item on", "menuitemradio", "true", "Steve"],
    ["menu-item", "menuitemradio", "false", "Alex"],
    ["menu-item", "menuitem", null, "+Konto hinzufügen"],
  ]);
  // Accounts without a skin are brought up to date behind the open menu.
  await page.evaluate(() => {
    const fresh = { ok: [{ uuid: "u1", name: "Steve", skin: null }, { uuid: "u2", name: "Alex Neu", skin: null }] };
    __bridge.set("list_accounts", fresh);
    __bridge.release("refresh_account_skins", fresh);
  });
  await page.waitForFunction(() => document.querySelector("#acctmenu").textContent.includes("Alex Neu"));
  await page.keyboard.press("Escape");
  assert.equal(await menu(), null);

  await page.click("#nav .acct");
  await page.waitForSelector("#acctmenu");
  await page.click("#nav .acct"); // the button toggles it
  assert.equal(await menu(), null);
  await page.click("#nav .acct");
  await page.waitForSelector("#acctmenu");
  await page.mouse.click(400, 400);
  assert.equal(await menu(), null);

  // Switching: name and banner change at once; the save and the fresh read follow.
  await page.evaluate(() => {
    const alex = { ok: { signed_in: true, name: "Alex Neu", skin: null, slim: false, skin_error: null } };
    __bridge.set("player_info", alex);
    __bridge.set("refresh_skin", alex);
  });
  await page.click("#nav .acct");
  await page.waitForSelector("#acctmenu");
  await page.evaluate(() => __bridge.set("save_settings", { hold: true }));
  await page.click("#acctmenu .menu-item >> text=Alex Neu");
  await page.waitForFunction(() => document.querySelector("#view .hero h1").textContent === "Alex Neu");
  assert.equal(await menu(), null);
  assert.equal(await page.evaluate(() => state.settings.active_account), "u2");
  await page.evaluate(() => __bridge.release("save_settings", { ok: { ...state.settings, active_account: "u2" } }));
  await page.waitForFunction(() => __bridge.calls.filter((c) => c.cmd === "refresh_skin").length === 2);
  assert.equal(await page.evaluate(() => [state.player.name, $("#nav .acct").title].join()), "Alex Neu,Konto: Alex Neu");
  const saved = await page.evaluate(() => __bridge.calls.filter((c) => c.cmd === "save_settings").map((c) => c.args.settings.active_account));
  assert.deepEqual(saved, ["u2"]);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("a failed account list shows no menu; a failed sign-in leaves everything as it was", async () => {
  const page = await browser.open({
    answers: { player_info: { ok: SIGNED_IN }, list_accounts: { error: "accounts file unreadable" }, ms_login: { error: "login cancelled" } },
  });
  await page.click("#nav .acct");
  await page.waitForSelector(".toast.error");
  assert.equal(await page.locator("#acctmenu").count(), 0);
  await page.evaluate(() => loginPrompt());
  await page.click("#modal >> text=Mit Microsoft anmelden");
  await page.waitForFunction(() => [...document.querySelectorAll(".toast.error")].some((t) => t.textContent === "login cancelled"));
  assert.equal(await page.evaluate(() => [state.player.name, $("#modal").hidden]).then(JSON.stringify), JSON.stringify(["Steve", true]));
  await page.close();
});
