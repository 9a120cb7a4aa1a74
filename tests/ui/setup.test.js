// The first-run setup in a real browser: its four steps, skipping, the
// language switch and the accounts step.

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

async function openSetup(options = {}) {
  // The native side answers the record it was sent.
  const page = await browser.open({ ...options, answers: { save_settings: { echo: "settings" }, ...options.answers } });
  await page.evaluate(() => showSetup());
  await page.waitForSelector("#setup .setup-card h2");
  return page;
}

function card(page) {
  return page.evaluate(() => ({
    dots: [...document.querySelectorAll("#setup .dots i")].map((i) => i.className),
    skip: [...document.querySelectorAll("#setup .setup-top button")].map((b) => b.textContent),
    heading: $("#setup .setup-body h2").textContent,
    nav: [...document.querySelectorAll("#setup .setup-nav button")].map((b) => b.textContent),
    focus: document.activeElement.textContent,
    label: $("#setup .setup-card").getAttribute("aria-label"),
  }));
}

test("four steps: dots, skip, back and next on one card that is built once", async () => {
  const page = await openSetup({
    answers: { list_accounts: { ok: [{ uuid: "u1", name: "Steve", skin: null }] } },
  });
  const theCard = await page.locator("#setup .setup-card").elementHandle();
  const seen = [await card(page)];
  for (let i = 0; i < 3; i++) {
    await page.locator('#setup .setup-nav button:text-is("Weiter")').click();
    await page.waitForFunction((n) => document.querySelectorAll("#setup .dots i.done").length === n, i + 1);
    seen.push(await card(page));
  }
  assert.deepEqual(
    seen.map((s) => [s.dots.join(","), s.skip.join(), s.heading, s.nav.join(), s.focus]),
    [
      ["on,,,", "Überspringen", "Willkommen bei Quillmarsh Launcher", "Weiter", "Weiter"],
      ["done,on,,", "Überspringen", "Wähle dein Aussehen", "Zurück,Weiter", "Weiter"],
      ["done,done,on,", "Überspringen", "Minecraft-Konten", "Zurück,Weiter", "Weiter"],
      ["done,done,done,on", "", "Alles bereit", "Zurück,Los geht's", "Los geht's"],
    ],
  );
  assert.equal(seen[0].label, "Einrichtung");
  assert.equal(await theCard.evaluate((c) => c.isConnected && c.getAttribute("role") + c.getAttribute("aria-modal")), "dialogtrue");

  await page.locator('#setup .setup-nav button:text-is("Zurück")').click();
  await page.waitForFunction(() => $("#setup .setup-body h2").textContent === "Minecraft-Konten");
  assert.deepEqual(
    await page.evaluate(() => [...document.querySelectorAll("#setup .acctrow")].map((r) => [r.querySelector("canvas.avatar") !== null, r.textContent])),
    [[true, "Steve"]],
  );

  await page.close();
});

test("the colour step saves the colour and draws the card again; the last step finishes", async () => {
  const page = await openSetup();
  await page.evaluate(() => showSetup(1));
  await page.locator('#setup .swatches [data-color="green"]').click();
  await page.waitForFunction(() => $('#setup .swatches [aria-pressed="true"]')?.dataset.color === "green");
  assert.equal(await page.evaluate(() => __bridge.calls.filter((c) => c.cmd === "save_settings").at(-1).args.settings.color), "green");
  assert.equal(await page.locator("#setup .preview").getAttribute("aria-label"), "Vorschau");
  // The preview paints the page's current scene.
  const preview = await page.evaluate(() => ({
    image: getComputedStyle($("#setup .preview")).backgroundImage,
    scene: getComputedStyle(document.documentElement).getPropertyValue("--scene"),
    // Its laid-out height: the card may still be scaling in, which a client rectangle would measure.
    height: $("#setup .preview").offsetHeight,
  }));
  const sceneFile = /art\/hero-[\w-]+\.svg/.exec(preview.scene)?.[0];
  assert.ok(sceneFile, preview.scene);
  assert.ok(preview.image.includes(sceneFile), `${preview.image} shows ${sceneFile}`);
  assert.ok(preview.height >= 120);

  await page.evaluate(() => setupGo(3));
  await page.locator('#setup button:text-is("Los geht\'s")').click();
  await page.waitForFunction(() => $("#setup").hidden);
  assert.equal(await page.evaluate(() => [$("#setup").childElementCount, state.settings.setup_done].join()), "0,true");
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("skipping at the first step saves setup_done and closes; a refused save keeps the setup open", async () => {
  const page = await openSetup({ settings: { setup_done: false } });
  await page.evaluate(() => {
    window.__views = 0;
    window.viewHome = (el) => (__views++, el.append(h("p", null, "home")));
  });
  await page.locator('#setup button:text-is("Überspringen")').click();
  await page.waitForFunction(() => $("#setup").classList.contains("leaving") || $("#setup").hidden);
  await page.waitForFunction(() => $("#setup").hidden && !$("#setup").classList.contains("leaving"));
  const r = await page.evaluate(() => ({
    sent: __bridge.calls.filter((c) => c.cmd === "save_settings").map((c) => c.args.settings.setup_done),
    done: state.settings.setup_done,
    views: __views,
  }));
  assert.deepEqual(r, { sent: [true], done: true, views: 1 });
  await page.close();

  const refused = await openSetup({ settings: { setup_done: false }, answers: { save_settings: { error: "disk full" } } });
  await refused.locator('#setup button:text-is("Überspringen")').click();
  await refused.waitForSelector("#toast .toast.error");
  assert.deepEqual(await refused.evaluate(() => [$("#setup").hidden, $("#setup").classList.contains("leaving"), state.settings.setup_done]), [false, false, false]);
  await refused.close();
});

test("choosing English at the first step redraws the card and the navigation bar at once", async () => {
  const page = await openSetup();
  await page.locator('#setup button.lang:text-is("English")').click();
  await page.waitForFunction(() => $("#setup .setup-body h2").textContent === "Welcome to Quillmarsh Launcher");
  const r = await card(page);
  assert.deepEqual([r.skip, r.nav, r.label], [["Skip"], ["Next"], "Setup"]);
  assert.deepEqual(
    await page.evaluate(() => ({
      pressed: [...document.querySelectorAll("#setup .lang")].map((b) => `${b.textContent}:${b.getAttribute("aria-pressed")}`),
      nav: [...document.querySelectorAll("#nav .lbl")].map((s) => s.textContent),
      sent: __bridge.calls.filter((c) => c.cmd === "save_settings").at(-1).args.settings.language,
    })),
    { pressed: ["Deutsch:false", "English:true"], nav: ["Home", "Library", "Discover", "Screenshots", "Options"], sent: "en" },
  );
  await page.close();
});

test("the accounts step signs in and shows the new account; the options view opens the setup again at the first step", async () => {
  const page = await openSetup({
    answers: {
      list_accounts: { ok: [] },
      ms_login: { ok: { uuid: "u1", name: "Steve" } },
      check_update: { ok: null },
    },
  });
  await page.evaluate(() => showSetup(2));
  await page.waitForFunction(() => $("#setup .setup-body h2")?.textContent === "Minecraft-Konten");
  assert.equal(await page.locator("#setup .setup-body p.dim").first().textContent(), "Noch kein Konto angemeldet.");
  await page.evaluate(() => {
    __bridge.set("list_accounts", { ok: [{ uuid: "u1", name: "Steve", skin: null }] });
    __bridge.set("get_settings", { ok: { ...state.settings, active_account: "u1" } });
    __bridge.set("player_info", { ok: { signed_in: true, name: "Steve", skin: null, slim: false, skin_error: null } });
  });
  await page.locator('#setup button:text-is("Microsoft-Konto hinzufügen")').click();
  await page.waitForSelector("#setup .acctrow");
  assert.equal(await page.locator("#setup .acctrow").textContent(), "Steve");
  assert.equal(await page.evaluate(() => $("#nav .acct").title), "Konto: Steve");

  await page.evaluate(() => finishSetup());
  await page.waitForFunction(() => $("#setup").hidden);
  await page.evaluate(() => go("settings"));
  await page.locator('#view button:text-is("Einrichtung wiederholen")').click();
  await page.waitForFunction(() => $("#setup .setup-body h2")?.textContent === "Willkommen bei Quillmarsh Launcher");
  assert.equal(await page.evaluate(() => [state.setupStep, $("#setup .setup-card").classList.contains("enter")].join()), "0,true");
  await page.close();
});
