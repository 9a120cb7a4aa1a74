// Every text on a banner picture (the home banner and an instance's head)
// is readable on every scene the banner can show: the contrast between the
// text's colour and each pixel behind it is at least 4.5:1, measured in the
// real window at the largest and the smallest size, in the colours the
// scenes choose and, at the smallest size, in every colour the user can
// choose. The scene comes from the page's clock, set here for each of the
// eighteen pictures; the effects stand still (animations off), so the pixels
// are those of one moment each time.

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { startLauncher } = require("./driver.js");
const { decodePng, solidPng } = require("./png.js");

const STEP = { timeout: 600_000 }; // a deadline for failures only
const MIN_CONTRAST = 4.5;
// Each size with the colour settings it is measured in.
const SIZES = [
  [1920, 1080, ["auto"]],
  [860, 560, ["auto", "green", "red", "gold", "purple"]], // the window's smallest size (app/shell/ui/config.hpp)
];
// Each picture with a local date and time that shows it; the last three with
// the seasons and events switched off.
const SCENES = [
  ["spring-day", [2025, 4, 15, 12, 0]],
  ["spring-dusk", [2025, 4, 15, 6, 0]],
  ["spring-night", [2025, 4, 15, 23, 0]],
  ["summer-day", [2025, 7, 15, 12, 0]],
  ["summer-dusk", [2025, 7, 15, 18, 30]],
  ["summer-night", [2025, 7, 15, 2, 0]],
  ["autumn-day", [2025, 9, 20, 12, 0]],
  ["autumn-dusk", [2025, 9, 20, 19, 0]],
  ["autumn-night", [2025, 9, 20, 22, 0]],
  ["winter-day", [2025, 2, 1, 12, 0]],
  ["winter-dusk", [2025, 2, 1, 7, 0]],
  ["winter-night", [2025, 2, 1, 21, 0]],
  ["halloween", [2025, 10, 28, 21, 0]],
  ["christmas", [2025, 12, 10, 12, 0]],
  ["newyear", [2025, 12, 30, 23, 0]],
  ["day", [2025, 7, 1, 12, 0], false],
  ["dusk", [2025, 7, 1, 6, 0], false],
  ["night", [2025, 7, 1, 23, 0], false],
];
// The banners with every text they can hold: signed out (the sign-in button)
// and signed in with a skin that failed to load; an instance with its own
// icon (white, the hardest to read a hint over), idle (the play button, and
// the hint a pointer over the icon shows) and running (another window, the
// stop button).
const BANNERS = [
  ["home, signed out", ".hero", { player: { signed_in: false, name: "", skin: null, slim: false, skin_error: null } }],
  ["home, signed in", ".hero", { player: { signed_in: true, name: "Steve", skin: null, slim: false, skin_error: "HTTP 503" } }],
  ["instance", ".pagehead.scene", { instance: "alpha", hint: true }],
  ["instance, running", ".pagehead.scene", { instance: "alpha", running: true }],
];

let app;
before(async () => {
  app = await startLauncher({
    settings: { animations: false },
    instances: [{ id: "alpha", name: "Kirschhain", mc_version: "1.17.1", loader: "fabric", last_played: Math.floor(Date.now() / 1000) - 7200, playtime_secs: 5400 }],
    screen: "1920x1200",
    tag: "banner",
  });
  const icon = path.join(app.home, "icon.png");
  fs.writeFileSync(icon, solidPng(16, 16, [255, 255, 255]));
  await app.call("set_instance_icon", { id: "alpha", path: icon });
});
after(async () => {
  await app?.stop();
});

// Runs in the page: the clock stands at the given local time, and the theme
// is applied from it; answers the scene picture the banners show.
async function showScene([year, month, day, hour, minute], seasonal, color) {
  const Real = window.RealDate ?? (window.RealDate = Date);
  const at = new Real(year, month - 1, day, hour, minute).getTime();
  window.Date = class extends Real {
    constructor(...args) {
      super(...(args.length ? args : [at]));
    }
    static now() {
      return at;
    }
  };
  state.settings = { ...state.settings, seasonal, color };
  applyTheme();
  clearTimeout(lightningTimer); // no flash while the pixels are read
  await sceneImage.decode();
  return getComputedStyle(document.documentElement).getPropertyValue("--scene").trim();
}

// Runs in the page: draws the view that holds the banner.
async function showBanner({ player, instance, running, hint }) {
  state.busy.clear();
  state.running.clear();
  if (player) {
    state.player = player;
    state.route = "home";
  } else {
    state.player = { signed_in: true, name: "Steve", skin: null, slim: false, skin_error: null };
    if (running) {
      state.busy.add(instance);
      state.running.add(instance);
    }
    state.instanceId = instance;
    state.tab = "content";
    state.route = "instance";
  }
  await refresh(); // the list read anew: the icon set at the start shows
  if (hint) document.querySelector("#view .iconedit").style.opacity = "1"; // as under the pointer
}

// Runs in the page: the box of every line of text in the banner that shows,
// with the text's colour; then the texts are made clear, so that a
// screenshot shows what lies behind them.
function textBoxes(selector) {
  const banner = document.querySelector(selector);
  const shows = (el) => {
    for (let at = el; at && at !== banner; at = at.parentElement) {
      const style = getComputedStyle(at);
      if (style.visibility !== "visible" || Number(style.opacity) === 0) return false;
    }
    return true;
  };
  const boxes = [];
  const walker = document.createTreeWalker(banner, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!node.data.trim() || !shows(node.parentElement)) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    const color = getComputedStyle(node.parentElement).color;
    for (const r of range.getClientRects()) {
      if (r.width > 0 && r.height > 0) boxes.push({ text: node.data.trim(), color, x: r.x, y: r.y, w: r.width, h: r.height });
    }
  }
  const k = window.devicePixelRatio || 1;
  const clear = document.createElement("style");
  clear.id = "clear-texts";
  clear.textContent = `${selector} * { color: transparent !important; text-shadow: none !important; }`;
  document.head.append(clear);
  return { boxes, k };
}

const channel = (c) => {
  const v = c / 255;
  return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
};
const luminance = ([r, g, b]) => 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
const contrast = (a, b) => {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
};

// The lowest contrast of each text's colour against the pixels behind its
// box (a pixel in from each edge, where a neighbour's edge may bleed in).
function worstPerText(shot, boxes, k) {
  return boxes.map((box) => {
    const [r, g, b, a = 1] = box.color.match(/[\d.]+/g).map(Number);
    let worst = Infinity;
    const x0 = Math.ceil(box.x * k) + 1;
    const y0 = Math.ceil(box.y * k) + 1;
    const x1 = Math.min(shot.width, Math.floor((box.x + box.w) * k) - 1);
    const y1 = Math.min(shot.height, Math.floor((box.y + box.h) * k) - 1);
    for (let y = y0; y < y1; y++) {
      for (let x = x0; x < x1; x++) {
        const at = (y * shot.width + x) * shot.channels;
        const behind = [shot.pixels[at], shot.pixels[at + 1], shot.pixels[at + 2]];
        const text = [r, g, b].map((c, i) => a * c + (1 - a) * behind[i]);
        worst = Math.min(worst, contrast(text, behind));
      }
    }
    return { text: box.text, worst };
  });
}

test("every text on a banner picture reads at 4.5:1 or more on every scene, at the largest and the smallest size", STEP, async () => {
  const failures = [];
  const worstOfScene = new Map();
  for (const [width, height, colors] of SIZES) {
    await app.setSize(width, height);
    for (const [name, date, seasonal = true] of SCENES) {
      const key = `${name} ${width}×${height}`;
      for (const color of colors) {
        const scene = await app.execAsync(showScene, date, seasonal, color);
        assert.equal(scene, `url("art/hero-${name}.svg")`, "the clock chose the scene");
        for (const [banner, selector, view] of BANNERS) {
          await app.execAsync(showBanner, view);
          await app.waitFor((s) => document.querySelector(`#view ${s}`), selector);
          const { boxes, k } = await app.exec(textBoxes, selector);
          assert.ok(boxes.length >= 3, `${banner}: its texts were found`);
          const shot = decodePng(fs.readFileSync(await app.screenshot(`banner-${width}-${name}`)));
          await app.exec(() => document.getElementById("clear-texts").remove());
          for (const { text, worst } of worstPerText(shot, boxes, k)) {
            const where = `${key} ${banner}, ${color}: "${text}"`;
            if (!(worstOfScene.get(key)?.worst <= worst)) worstOfScene.set(key, { worst, where });
            if (worst < MIN_CONTRAST) failures.push(`${where} ${worst.toFixed(2)}:1`);
          }
        }
      }
    }
  }
  for (const { worst, where } of worstOfScene.values()) console.log(`# worst ${worst.toFixed(2)}:1 at ${where}`);
  assert.deepEqual(failures, []);
});
