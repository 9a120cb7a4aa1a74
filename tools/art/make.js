#!/usr/bin/env node
// Draws every picture of the front end into ui/ (run from anywhere):
//   node tools/art/make.js            write the pictures
//   node tools/art/make.js --preview  also write 8x enlargements to build/art-preview/
// Vector pictures are written as SVG text. Raster pictures are encoded by
// Debian's Chromium (the one the browser tests use) through playwright-core,
// so PNG, JPEG and WebP need no other tool.

const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { landscapes } = require("./landscapes.js");
const { effects } = require("./effects.js");
const { rasters } = require("./rasters.js");

const ROOT = path.resolve(__dirname, "../..");
const UI = path.join(ROOT, "ui");
const PREVIEW = path.join(ROOT, "build", "art-preview");

async function encodeAll(jobs) {
  const { chromium } = require(path.join(ROOT, "node_modules", "playwright-core"));
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), "qm-art-"));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"],
  });
  try {
    const page = await context.newPage();
    const out = [];
    for (const { width, height, data, type, quality } of jobs) {
      const url = await page.evaluate(
        ([width, height, bytes, type, quality]) => {
          const canvas = document.createElement("canvas");
          canvas.width = width;
          canvas.height = height;
          const ctx = canvas.getContext("2d");
          const raw = Uint8ClampedArray.from(atob(bytes), (c) => c.charCodeAt(0));
          ctx.putImageData(new ImageData(raw, width, height), 0, 0);
          return canvas.toDataURL(type, quality);
        },
        [width, height, data.toString("base64"), type, quality],
      );
      if (!url.startsWith(`data:${type};`)) throw new Error(`the browser cannot write ${type}`);
      out.push(Buffer.from(url.split(",")[1], "base64"));
    }
    return out;
  } finally {
    await context.close();
    fs.rmSync(userDataDir, { recursive: true, force: true });
  }
}

const TYPES = { ".png": "image/png", ".jpg": "image/jpeg", ".webp": "image/webp" };

async function main() {
  const preview = process.argv.includes("--preview");
  const vectors = { ...landscapes(), ...effects() };
  for (const [name, pic] of Object.entries(vectors)) {
    fs.writeFileSync(path.join(UI, "art", name), typeof pic === "string" ? pic : pic.svg());
  }
  const raster = rasters();
  const jobs = Object.entries(raster).map(([name, { pixels, scale = 1, quality }]) => ({
    ...pixels.rgba(scale),
    type: TYPES[path.extname(name)],
    quality,
  }));
  if (preview) {
    fs.mkdirSync(PREVIEW, { recursive: true });
    for (const [name, pic] of Object.entries(vectors)) {
      if (typeof pic !== "string") jobs.push({ ...pic.rgba(8), type: "image/png", preview: name });
    }
    for (const [name, { pixels, scale = 1 }] of Object.entries(raster)) {
      jobs.push({ ...pixels.rgba(scale), type: "image/png", preview: path.basename(name) });
    }
  }
  const files = await encodeAll(jobs);
  const names = Object.keys(raster);
  files.forEach((bytes, i) => {
    const job = jobs[i];
    if (job.preview) fs.writeFileSync(path.join(PREVIEW, job.preview.replace(/\.\w+$/, ".png")), bytes);
    else fs.writeFileSync(path.join(UI, names[i]), bytes);
  });
  for (const name of [...Object.keys(vectors).map((n) => "art/" + n), ...names]) {
    console.log(String(fs.statSync(path.join(UI, name)).size).padStart(7), name);
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
