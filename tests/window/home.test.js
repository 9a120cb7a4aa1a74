// The home banner and the dialogs in the real launcher window, signed in at
// the stand-ins and with the test game running: the player's figure shows
// after every redraw of the home view, and the keyboard stays inside an open
// dialog, so a Return meant for it never reaches the page beneath.

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { startLauncher, startServer } = require("./driver.js");
const { decodePng } = require("./png.js");

const STEP = { timeout: 400_000 }; // a deadline for failures only; a loaded machine may need much of it

let services;
let app;
const work = fs.mkdtempSync(path.join(os.tmpdir(), "qm-home-"));

before(async () => {
  const exe = process.env.QM_STANDINS || path.resolve(__dirname, "../../build/tests/qm_standins");
  services = await startServer(exe, path.join(work, "services"), "inherit");
  services.server.stdin.write("release\n"); // no asset object is held back
  app = await startLauncher({
    settings: { animations: false },
    env: { QUILLMARSH_ENDPOINTS: services.endpoints, QUILLMARSH_TEST_CA: services.ca },
    tag: "home",
  });
});

after(async () => {
  await app?.stop();
  if (services) {
    const ended = new Promise((resolve) => services.server.once("exit", resolve));
    services.server.stdin.end();
    await ended;
  }
  fs.rmSync(work, { recursive: true, force: true });
});

const press = (...names) => app.press(...names);

// Where the focus is: the layer it is in and the element's label.
function focused() {
  return app.exec(() => {
    const el = document.activeElement;
    const where = el.closest("#modal") ? "modal" : el.closest("#view") ? "view" : "page";
    return where + ":" + (el.getAttribute("aria-label") || (el.matches(".dialog, #view") ? el.id || "dialog" : el.textContent.trim()));
  });
}

// Gives the focus to the button of `scope` with this text, as a Tab walk would.
async function focusButton(scope, text) {
  const found = await app.exec(
    (s, t) => {
      const el = [...document.querySelectorAll(s + " button")].find((b) => b.textContent.trim() === t && !b.disabled);
      el?.focus();
      return Boolean(el) && document.activeElement === el;
    },
    scope,
    text,
  );
  assert.ok(found, `no button "${text}" in ${scope}`);
}

// How much of the figure's canvas the screen shows: the share of its pixels
// that change when the canvas is hidden. A figure drawn shows on about a third
// of its box; one the window does not paint changes nothing.
async function figureShare() {
  await app.painted();
  const rect = await app.exec(() => {
    const r = document.querySelector("#view .hero .skincanvas").getBoundingClientRect();
    const k = window.devicePixelRatio || 1;
    return { x: Math.round(r.x * k), y: Math.round(r.y * k), w: Math.round(r.width * k), h: Math.round(r.height * k) };
  });
  const shot = async () => decodePng(Buffer.from(await app.cmd("GET", "/screenshot"), "base64"));
  const shown = await shot();
  await app.exec(() => (document.querySelector("#view .hero .skincanvas").style.visibility = "hidden"));
  await app.painted();
  const hidden = await shot();
  await app.exec(() => (document.querySelector("#view .hero .skincanvas").style.visibility = ""));
  let changed = 0;
  const { width, channels } = shown;
  for (let y = rect.y; y < rect.y + rect.h; y++) {
    for (let x = rect.x; x < rect.x + rect.w; x++) {
      const at = (y * width + x) * channels;
      let diff = 0;
      for (let c = 0; c < 3; c++) diff += Math.abs(shown.pixels[at + c] - hidden.pixels[at + c]);
      if (diff > 24) changed++;
    }
  }
  return changed / (rect.w * rect.h);
}

// Runs `redraw` in the page and waits until the home view was drawn anew, with its figure.
async function redrawHome(redraw) {
  await app.waitFor(() => document.querySelector('#view[data-route="home"] .hero .skincanvas'));
  await app.exec(() => document.querySelector("#view .hero").setAttribute("data-old", ""));
  await app.execAsync(redraw);
  await app.waitFor(() => {
    const hero = document.querySelector('#view[data-route="home"] .hero');
    return hero && !hero.hasAttribute("data-old") && hero.querySelector(".skincanvas");
  });
}

test("the player's figure on the home banner shows after every redraw of the home view", STEP, async () => {
  await app.waitFor(() => document.querySelector('#view[data-route="home"] .hero .skincanvas'));
  const first = await figureShare();
  assert.ok(first > 0.15, `a new figure shows: ${first}`);
  const redraws = [
    ["refresh", () => refresh()],
    ["settings saved", () => saveSettings({ home_compact: false }).then(() => render())],
    ["back from another view", () => go("settings").then(() => go("home"))],
    ["end of the setup", async () => {
      showSetup(3);
      await new Promise((r) => requestAnimationFrame(r));
      await finishSetup();
    }],
  ];
  for (const [what, redraw] of redraws) {
    await redrawHome(redraw);
    const share = await figureShare();
    assert.ok(share > first * 0.8, `after ${what} the figure shows: ${share} of its box against ${first}`);
  }

  // A sign-in draws the home view with the player's own skin, then checks the skin again.
  const main = await app.cmd("GET", "/window");
  await app.exec(() => void addAccount());
  await app.switchToWindow((w) => w.url.includes("/oauth20_authorize.srf"));
  await app.waitFor(() => document.querySelector("#accept"));
  await app.click("#accept").catch((err) => {
    // The window closes as soon as it has caught the redirect.
    if (!/no such window|no such element|stale/.test(err.message)) throw err;
  });
  await app.cmd("POST", "/window", { handle: main });
  await app.waitFor(() => document.querySelector('#view[data-route="home"] .hero h1')?.textContent === "Steve");
  await redrawHome(() => refresh());
  const signedIn = await figureShare();
  assert.ok(signedIn > first * 0.8, `after the sign-in the figure shows: ${signedIn} of its box against ${first}`);
  await app.screenshot("home-figure");
});

test("the keyboard stays inside an open dialog: Return and Tab never reach the page beneath", STEP, async () => {
  await app.waitFor(() => state.settings?.active_account); // signed in by the test before
  const game = await app.call("create_instance", { name: "Fokus", mcVersion: "1.17.1", loader: "fabric" });
  const spare = await app.call("create_instance", { name: "Zweites", mcVersion: "1.17.1", loader: "vanilla" });
  await app.execAsync((a) => saveSettings({ extra_jvm_args: a }), `-Dqm.wait=${path.join(work, "never")}`);

  // The delete dialog: the focus goes round inside it and back to its button.
  await app.execAsync(async () => {
    await go("library");
    await refresh(); // the instances made through the bridge, past the page's cache
  });
  const card = `#view .card[data-id="${spare.id}"]`;
  await app.waitFor((c) => document.querySelector(c + " .del"), card);
  await focusButton(card, "✕");
  await press("Return");
  await app.waitFor(() => document.querySelector("#modal .dialog h2")?.textContent.endsWith("löschen?"));
  assert.equal(await focused(), "modal:dialog", "the delete dialog takes the focus");
  const round = [];
  for (const key of ["Tab", "Tab", "Tab", "Shift+Tab", "Shift+Tab"]) {
    await press(key);
    round.push(await focused());
  }
  assert.deepEqual(round, ["modal:Schließen", "modal:Endgültig löschen", "modal:Schließen", "modal:Endgültig löschen", "modal:Schließen"]);
  await press("Escape");
  await app.waitFor(() => document.querySelector("#modal").hidden);
  assert.equal(await focused(), "view:✕", "the focus is back on the delete button");
  assert.ok((await app.call("list_instances")).some((i) => i.id === spare.id), "nothing was deleted");

  // With the game running: Return on "Weiteres Fenster", then Tab and Return
  // close the question and leave the game running.
  await app.click(`#view .card[data-id="${game.id}"]`);
  await app.waitFor(() => document.querySelector('#view[data-route="instance"] .pagehead .btn.xl')?.textContent === "Spielen");
  await app.click("#view .pagehead .btn.xl");
  await app.waitFor(() => document.querySelector("#view .pagehead .btn.xl")?.textContent === "Beenden");
  assert.ok((await app.call("running_instances")).includes(game.id), "the game runs");
  await focusButton("#view .pagehead", "Weiteres Fenster");
  await press("Return");
  await app.waitFor(() => document.querySelector("#modal .dialog h2")?.textContent === "Weiteres Fenster starten?");
  assert.equal(await focused(), "modal:dialog", "the question takes the focus");
  await press("Tab");
  assert.equal(await focused(), "modal:Schließen", "Tab stays in the question");
  await press("Return");
  await app.waitFor(() => document.querySelector("#modal").hidden);
  assert.equal(await focused(), "view:Weiteres Fenster", "the focus is back on its button");
  assert.ok((await app.call("running_instances")).includes(game.id), "the game still runs");
  await app.screenshot("home-focus");

  await app.click("#view .pagehead .btn.xl");
  await app.waitFor(() => document.querySelector("#view .pagehead .btn.xl")?.textContent === "Spielen");
});
