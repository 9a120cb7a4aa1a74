// The raster pictures: the default skin, the logo, the loader marks and the
// pictures of the older version families.

const { Pixels, mix } = require("./pixels.js");
const { line } = require("./effects.js");

// ---------- default skin ----------

function skin() {
  const p = new Pixels(64, 64, 5);
  const HAIR = ["#5a3a1e", "#4a2f18", "#6a4524"];
  const SKIN = ["#e8b48c", "#dca47c"];
  const SHIRT = ["#3a6ed0", "#2f5eb8", "#4a7ede"];
  const PANTS = ["#4a5a80", "#3f4e72"];
  const SHOES = ["#2a2a30", "#1f1f24"];
  const fill = (x, y, w, h, colors) => {
    for (let j = 0; j < h; j++) for (let i = 0; i < w; i++) p.px(x + i, y + j, p.pick(colors));
  };
  // Head: hair on top and back, skin below the hairline on the sides and face.
  fill(8, 0, 8, 8, HAIR);
  fill(16, 0, 8, 8, SKIN);
  for (const x of [0, 8, 16, 24]) {
    fill(x, 8, 8, 8, SKIN);
    fill(x, 8, 8, x === 24 ? 8 : 2, HAIR);
  }
  fill(0, 10, 2, 2, HAIR);
  fill(22, 10, 2, 2, HAIR);
  p.px(8, 10, HAIR[0]);
  p.px(15, 10, HAIR[0]);
  for (const x of [9, 13]) {
    p.px(x, 12, "#ffffff");
    p.px(x + 1, 12, "#3a6ad8");
  }
  p.rect(11, 13, 2, 1, "#c48a64");
  p.rect(10, 14, 4, 1, "#a4624a");
  // Body: blue shirt with the small green square on the chest.
  fill(16, 16, 24, 16, SHIRT);
  p.rect(22, 22, 2, 2, "#4fb948");
  p.rect(20, 31, 8, 1, "#2a4e98");
  // Arms: short sleeves, then skin; the right arm at (40, 16), the left at (32, 48).
  for (const [x, y] of [[40, 16], [32, 48]]) {
    fill(x + 4, y, 4, 4, SHIRT);
    fill(x + 8, y, 4, 4, SKIN);
    fill(x, y + 4, 16, 12, SKIN);
    fill(x, y + 4, 16, 4, SHIRT);
  }
  // Legs: trousers and dark shoes; the right leg at (0, 16), the left at (16, 48).
  for (const [x, y] of [[0, 16], [16, 48]]) {
    fill(x + 4, y, 4, 4, PANTS);
    fill(x + 8, y, 4, 4, SHOES);
    fill(x, y + 4, 16, 12, PANTS);
    fill(x, y + 14, 16, 2, SHOES);
  }
  return p;
}

// ---------- letters ----------

const GLYPHS = {
  Q: ["01110", "10001", "10001", "10001", "10101", "10010", "01101"],
  L: ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
  F: ["11111", "10000", "10000", "11110", "10000", "10000", "10000"],
  N: ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
};

function glyph(p, letter, x, y, size, paint) {
  GLYPHS[letter].forEach((row, j) => {
    [...row].forEach((bit, i) => {
      if (bit === "1") paint(x + i * size, y + j * size, size, i, j);
    });
  });
}

// ---------- logo: Q in solid blue, L as a grass block ----------

function logo() {
  const p = new Pixels(160, 108, 9);
  const S = 12; // one letter cell
  const outline = "#0c1220";
  const blocks = [];
  glyph(p, "Q", 10, 12, S, (x, y) => blocks.push([x, y, "Q"]));
  glyph(p, "L", 86, 12, S, (x, y, _size, i, j) => blocks.push([x, y, "L", i, j]));
  for (const [x, y] of blocks) p.rect(x - 2, y - 2, S + 4, S + 4, outline);
  for (const [x, y, letter, , j] of blocks) {
    if (letter === "Q") {
      const filled = (dx, dy) => blocks.some(([bx, by]) => bx === x + dx * S && by === y + dy * S);
      p.rect(x, y, S, S, "#3f7ae0");
      if (!filled(0, -1)) p.rect(x, y, S, 2, "#7aa6ff");
      if (!filled(0, 1)) p.rect(x, y + S - 2, S, 2, "#234fa0");
      if (!filled(-1, 0)) p.rect(x, y, 2, S, "#5a8ef0");
    } else {
      for (let yy = 0; yy < S; yy++) {
        for (let xx = 0; xx < S; xx++) {
          const grassTop = j === 0 || (j === 6 && yy < 4);
          const grass = grassTop ? yy < 4 + ((xx * 7) % 3) : false;
          const color = grass ? p.pick(["#68c154", "#5aae48", "#7cd060"]) : p.pick(["#8a5f3a", "#7a5232", "#6d4a2c", "#9a6a42"]);
          p.rect(x + xx, y + yy, 1, 1, color);
        }
      }
    }
  }
  return p;
}

// ---------- loader marks ----------

// A rounded tile; a JPEG has no clear pixels, so there the corners take the
// colour of the launcher's surfaces.
function tile(p, base, opaque) {
  const dark = mix(base, "#000000", 0.45);
  for (let y = 0; y < 32; y++) {
    for (let x = 0; x < 32; x++) {
      const corner = (x < 2 || x > 29) && (y < 2 || y > 29) && !((x === 1 || x === 30) && (y === 1 || y === 30));
      if (corner) {
        if (opaque) p.px(x, y, "#20242c");
        continue;
      }
      const edge = x === 0 || y === 0 || x === 31 || y === 31 || ((x === 1 || x === 30) && (y === 1 || y === 30));
      p.px(x, y, edge ? dark : base);
    }
  }
}

// Each mark is 32 cells drawn 4 times larger: the loader's colour and a sign of its own.
function loaderMark(kind) {
  const p = new Pixels(32, 32, 21);
  const base = { fabric: "#e3d3a1", quilt: "#a46fe0", forge: "#e08a5c", neoforge: "#f2c94c" }[kind];
  const ink = mix(base, "#000000", 0.62);
  tile(p, base, kind === "forge");
  if (kind === "fabric") {
    // Woven threads behind an F.
    for (let i = -32; i < 32; i += 4) line(p, i + 2, 2, i + 29, 29, mix(base, "#ffffff", 0.35));
    glyph(p, "F", 6, 5, 3, (x, y, s) => p.rect(x + 2, y, s, s, ink));
  } else if (kind === "quilt") {
    // Four patches stitched together behind a Q.
    const patches = [mix(base, "#ffffff", 0.25), mix(base, "#000000", 0.15), mix(base, "#000000", 0.15), mix(base, "#ffffff", 0.25)];
    [[2, 2], [16, 2], [2, 16], [16, 16]].forEach(([x, y], i) => p.rect(x, y, 14, 14, patches[i]));
    for (let i = 3; i < 29; i += 2) {
      p.px(i, 15, mix(base, "#ffffff", 0.6));
      p.px(15, i, mix(base, "#ffffff", 0.6));
    }
    glyph(p, "Q", 8, 5, 3, (x, y, s) => p.rect(x, y, s, s, ink));
  } else {
    // An anvil; the newer loader adds a spark and stars.
    p.rect(6, 9, 20, 5, ink);
    p.rect(3, 9, 3, 2, ink);
    p.rect(10, 14, 12, 4, ink);
    p.rect(12, 18, 8, 4, ink);
    p.rect(8, 22, 16, 4, ink);
    p.rect(7, 9, 18, 1, mix(base, "#ffffff", 0.3));
    if (kind === "neoforge") {
      for (const [x, y] of [[24, 3], [23, 4], [25, 4], [24, 5], [24, 2], [24, 6], [22, 4], [26, 4]]) p.px(x, y, "#ffffff");
      for (const [x, y] of [[5, 4], [9, 27], [27, 20]]) p.px(x, y, mix(base, "#ffffff", 0.7));
    }
  }
  return p;
}

// ---------- version pictures, 80 by 45 cells shown 4 times larger ----------

function ground(p, top, grass, dirt) {
  p.rect(0, top, p.w, 2, grass);
  p.rect(0, top + 2, p.w, p.h - top - 2, dirt);
  p.speckle(0, top + 2, p.w, p.h - top - 2, dirt, [mix(dirt, "#000000", 0.15), mix(dirt, "#ffffff", 0.1)], 0.3);
}

function skyBands(p, top, bottom, rows = 5) {
  const n = Math.ceil(p.h / rows);
  for (let i = 0; i < n; i++) p.rect(0, i * rows, p.w, rows, mix(top, bottom, i / (n - 1)));
}

function block(p, x, y, w, h, color) {
  p.rect(x, y, w, h, color);
  p.rect(x, y, w, 1, mix(color, "#ffffff", 0.25));
  p.rect(x, y + h - 1, w, 1, mix(color, "#000000", 0.25));
}

const VERSIONS = {
  // Horses on a meadow.
  "1.6"(p) {
    skyBands(p, "#6aa6e8", "#cfe6fa");
    ground(p, 32, "#5cae4a", "#7a5535");
    for (const [x, coat, mane] of [[14, "#8a5a34", "#3a2414"], [44, "#e8e0d0", "#a09080"]]) {
      p.rect(x, 24, 14, 6, coat);
      p.rect(x + 12, 18, 4, 8, coat);
      p.rect(x + 14, 16, 6, 4, coat);
      p.rect(x + 11, 17, 2, 8, mane);
      for (const lx of [x + 1, x + 4, x + 9, x + 12]) p.rect(lx, 30, 2, 4, mix(coat, "#000000", 0.2));
      p.rect(x - 2, 24, 2, 5, mane);
      p.px(x + 17, 17, "#141414");
    }
    p.rect(62, 30, 3, 2, "#f6e050");
  },
  // Badlands in bands of clay.
  "1.7"(p) {
    skyBands(p, "#7ab6ea", "#e8f2fa");
    const clay = ["#c86a3a", "#d8a070", "#b05030", "#e8c090", "#a04a2a", "#c87a4a"];
    for (const [x0, w, top] of [[0, 34, 14], [30, 26, 20], [52, 28, 10]]) {
      for (let y = top; y < 45; y++) p.rect(x0 + Math.max(0, (top + 6 - y) >> 1), y, w - Math.max(0, (top + 6 - y)), 1, clay[Math.floor((y - top) / 3) % clay.length]);
    }
    ground(p, 40, "#c8a860", "#b08048");
    for (const x of [10, 66]) p.rect(x, 36, 2, 4, "#4a8a3a");
  },
  // A stone temple in the sea at dusk.
  "1.8"(p) {
    skyBands(p, "#3a4a8a", "#f0a070");
    p.rect(0, 28, 80, 17, "#1f5a8a");
    for (let y = 29; y < 45; y += 3) for (let x = (y * 7) % 9; x < 80; x += 11) p.rect(x, y, 4, 1, "#3a7ab0");
    for (let i = 0; i < 4; i++) block(p, 22 + i * 4, 14 + i * 4, 36 - i * 8, 4, i % 2 ? "#5aa89a" : "#4a988a");
    p.rect(38, 10, 4, 4, "#6ab8aa");
    p.disk(66, 10, 4, "#ffd070");
  },
  // A shield and a winged glider over the outer islands.
  "1.9"(p) {
    skyBands(p, "#140c28", "#3a2a5a");
    for (let i = 0; i < 30; i++) p.px(Math.floor(p.rnd() * 80), Math.floor(p.rnd() * 30), "#e8e0ff");
    p.rect(0, 36, 80, 9, "#dcd8a0");
    p.speckle(0, 36, 80, 9, "#dcd8a0", ["#c8c490", "#ece8b8"], 0.3);
    block(p, 54, 14, 12, 22, "#a878b8");
    block(p, 52, 10, 16, 4, "#8a5a9a");
    p.rect(14, 12, 14, 16, "#8a6038");
    p.rect(15, 13, 12, 14, "#b08050");
    p.rect(20, 13, 2, 14, "#6a6a74");
    p.rect(15, 19, 12, 2, "#6a6a74");
    p.rect(15, 27, 12, 2, "#8a6038");
    p.rect(17, 29, 8, 2, "#8a6038");
    for (let i = 0; i < 8; i++) p.rect(34 + i, 8 + (i >> 1), 1, 6 - (i >> 1), "#8a8aa8");
    for (let i = 0; i < 8; i++) p.rect(42 + i, 8 + ((7 - i) >> 1), 1, 6 - ((7 - i) >> 1), "#8a8aa8");
  },
  // A polar bear on the ice and glowing magma.
  "1.10"(p) {
    skyBands(p, "#8ac0ee", "#eef6ff");
    p.rect(0, 30, 80, 15, "#d8eaf8");
    p.speckle(0, 30, 80, 15, "#d8eaf8", ["#c0d8f0", "#eaf4ff"], 0.25);
    p.rect(0, 38, 26, 7, "#4a1a14");
    for (let i = 0; i < 40; i++) p.px(Math.floor(p.rnd() * 26), 38 + Math.floor(p.rnd() * 7), p.pick(["#ff7a1a", "#ffc040", "#d8401a"]));
    const x = 40;
    p.rect(x, 20, 22, 10, "#f4f4f0");
    p.rect(x + 18, 16, 10, 9, "#f4f4f0");
    for (const lx of [x + 1, x + 6, x + 13, x + 18]) p.rect(lx, 30, 3, 4, "#e4e4dc");
    p.rect(x + 26, 19, 3, 3, "#e4e4dc");
    p.px(x + 27, 19, "#1a1a1a");
    p.px(x + 23, 18, "#1a1a1a");
    p.rect(x + 19, 15, 2, 2, "#e4e4dc");
  },
  // A dark wooden mansion in the forest.
  "1.11"(p) {
    skyBands(p, "#4a6a8a", "#a8c0d0");
    ground(p, 36, "#3a6a2a", "#4a3420");
    for (let x = 0; x < 80; x += 7) {
      p.rect(x + 2, 20, 2, 16, "#3a2818");
      p.disk(x + 3, 18, 5, p.pick(["#1f4a22", "#24542a", "#1a4020"]));
    }
    block(p, 22, 14, 36, 22, "#4a3020");
    for (let y = 16; y < 34; y += 6) for (let x = 25; x < 56; x += 6) p.rect(x, y, 3, 3, y === 22 && x === 37 ? "#ffd070" : "#c8b890");
    for (let i = 0; i < 6; i++) p.rect(20 + i * 2, 13 - i, 40 - i * 4, 1, "#2a1a12");
    p.rect(38, 30, 4, 6, "#2a1a12");
  },
  // Coloured blocks and a parrot.
  "1.12"(p) {
    const colors = ["#e8e8e8", "#f07a14", "#c64fbd", "#3ab3da", "#f8c627", "#70b919", "#ed8dac", "#16a3a0", "#8932b8", "#3c44aa", "#b02e26", "#5e7c16"];
    for (let y = 0; y < 45; y += 5) for (let x = 0; x < 80; x += 5) block(p, x, y, 5, 5, p.pick(colors));
    const x = 52;
    p.rect(x, 14, 8, 12, "#e02a20");
    p.rect(x + 1, 10, 7, 5, "#e02a20");
    p.rect(x + 7, 11, 3, 3, "#f0c020");
    p.rect(x + 8, 13, 2, 1, "#303030");
    p.px(x + 5, 11, "#ffffff");
    p.px(x + 5, 12, "#101010");
    p.rect(x - 1, 16, 3, 8, "#2a6ad8");
    p.rect(x + 1, 26, 5, 5, "#2a9a3a");
    p.rect(x - 2, 31, 14, 2, "#6a4a2a");
  },
};

function versionPicture(family) {
  const p = new Pixels(80, 45, family.length * 97 + family.charCodeAt(2));
  VERSIONS[family](p);
  return p;
}

function rasters() {
  const out = {
    "art/default-skin.png": { pixels: skin() },
    "logo.png": { pixels: logo() },
  };
  for (const kind of ["fabric", "quilt", "neoforge"]) out[`art/loader-${kind}.png`] = { pixels: loaderMark(kind), scale: 4 };
  out["art/loader-forge.jpg"] = { pixels: loaderMark("forge"), scale: 4, quality: 0.9 };
  for (const family of Object.keys(VERSIONS)) out[`art/ver-${family}.webp`] = { pixels: versionPicture(family), scale: 4, quality: 0.82 };
  return out;
}

module.exports = { rasters, skin };
