// Every picture the style sheet and the scripts name is among the page's own
// files and decodes at its size.

const { before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { launch, test, UI } = require("./harness.js");

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
});

const LANDSCAPES = [
  "day", "dusk", "night",
  ...["spring", "summer", "autumn", "winter"].flatMap((s) => ["day", "dusk", "night"].map((t) => `${s}-${t}`)),
  "halloween", "christmas", "newyear",
].map((name) => [`art/hero-${name}.svg`, 120, 40]);

const SIZES = [
  ["logo.png", 160, 108],
  ["art/chevron.svg", 8, 8],
  ["art/snow.svg", 240, 240],
  ...["gold", "pink", "cyan", "green"].map((c) => [`art/fw-${c}.svg`, 96, 96]),
  ["art/cobweb.svg", 24, 24],
  ["art/cobweb-r.svg", 24, 24],
  ["art/default-skin.png", 64, 64],
  ...["fabric.png", "quilt.png", "neoforge.png", "forge.jpg"].map((f) => [`art/loader-${f}`, 128, 128]),
  ...["1.6", "1.7", "1.8", "1.9", "1.10", "1.11", "1.12"].map((v) => [`art/ver-${v}.webp`, 320, 180]),
  ...LANDSCAPES,
];

test("every picture named by the style sheet and the scripts exists and decodes at its size", async () => {
  // The names as they stand in the sources: url("art/...") and "art/..." texts.
  const sources = ["style.css", ...fs.readdirSync(path.join(UI, "js"), { recursive: true }).filter((f) => f.endsWith(".js")).map((f) => "js/" + f)];
  const named = new Set();
  for (const file of sources) {
    const text = fs.readFileSync(path.join(UI, file), "utf8");
    for (const [, name] of text.matchAll(/["(](art\/[\w.-]+\.(?:svg|png|jpg|webp))["')]/g)) named.add(name);
  }
  const known = new Set(SIZES.map(([name]) => name));
  assert.deepEqual([...named].filter((name) => !known.has(name)), [], "named in a source but not listed here");

  const page = await browser.open();
  const got = await page.evaluate(async (names) => {
    const out = [];
    for (const name of names) {
      const img = new Image();
      img.src = name;
      try {
        await img.decode();
        out.push([name, img.naturalWidth, img.naturalHeight]);
      } catch {
        out.push([name, "does not decode"]);
      }
    }
    return out;
  }, SIZES.map(([name]) => name));
  assert.deepEqual(got, SIZES);
  await page.close();
});

test("the default skin fills every face of the base layer and leaves the second layer clear", async () => {
  const page = await browser.open();
  const got = await page.evaluate(async () => {
    const img = skinImage(DEFAULT_SKIN);
    await img.decode();
    const c = document.createElement("canvas");
    c.width = c.height = 64;
    const ctx = c.getContext("2d");
    ctx.drawImage(img, 0, 0);
    const alpha = (x, y) => ctx.getImageData(x, y, 1, 1).data[3];
    const holes = [];
    const painted = [];
    for (const part of skinParts(false, true)) {
      for (const [x, y, w, h] of Object.values(part.rects)) {
        for (let j = y; j < y + h; j++) {
          for (let i = x; i < x + w; i++) {
            if (!part.layer && alpha(i, j) !== 255) holes.push([part.name, i, j]);
            if (part.layer && alpha(i, j) !== 0) painted.push([part.name, i, j]);
          }
        }
      }
    }
    return { holes: holes.length, painted: painted.length };
  });
  assert.deepEqual(got, { holes: 0, painted: 0 });
  await page.close();
});
