// The home banner in the real launcher window, at the stand-ins: the player's
// figure shows after every redraw of the home view.

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { startLauncher, startServer } = require("./driver.js");
const { decodePng } = require("./png.js");

const STEP = { timeout: 240_000 };

let services;
let app;
const work = fs.mkdtempSync(path.join(os.tmpdir(), "qm-home-"));

before(async () => {
  const exe = process.env.QM_STANDINS || path.resolve(__dirname, "../../build/tests/qm_standins");
  services = await startServer(exe, path.join(work, "services"), "inherit");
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
