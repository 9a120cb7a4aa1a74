// The banner landscapes, 120 by 40 cells: one land under the seasons and
// the times of day, and three event scenes.

const { Pixels, mix } = require("./pixels.js");

const W = 120;
const H = 40;

const SKIES = {
  day: ["#4f8fdc", "#5c9ae2", "#6aa6e8", "#79b2ee", "#8abff2", "#9ccbf5", "#afd6f7", "#c2e1f9"],
  dusk: ["#2f2660", "#45307a", "#633a86", "#874488", "#ad5082", "#d26474", "#ee8062", "#f9a457"],
  night: ["#070b22", "#0a1029", "#0d1531", "#111b3a", "#152143", "#1a284d", "#1f2f56", "#25375f"],
};

// Heights of the rolling land for x, from a few waves.
function ridge(base, waves) {
  return (x) => Math.round(base + waves.reduce((sum, [amp, len, phase]) => sum + amp * Math.sin((x + phase) / len), 0));
}
const BACK = ridge(25, [[2.4, 9, 3], [1.3, 4.5, 11]]);
const FRONT = ridge(30, [[2.6, 13, 40], [1.2, 5, 7]]);

const LANDS = {
  none: { back: "#4f9a45", front: "#5cae4a", top: "#7cc95e", earth: "#7a5535", earthDots: ["#6a4a2e", "#8a6440"] },
  spring: { back: "#5aa84c", front: "#68bb52", top: "#8fd66a", earth: "#7a5535", earthDots: ["#6a4a2e", "#8a6440"] },
  summer: { back: "#3f9440", front: "#4aa847", top: "#6cc454", earth: "#74502f", earthDots: ["#64442a", "#86603c"] },
  autumn: { back: "#a88a3a", front: "#b8913a", top: "#d4aa48", earth: "#6e4a2c", earthDots: ["#5e3f26", "#80583a"] },
  winter: { back: "#d8e4f4", front: "#eef4ff", top: "#ffffff", earth: "#b9c8e0", earthDots: ["#a8b9d4", "#c8d6ee"] },
};

// Darker land by time of day.
const DIM = { day: 0, dusk: 0.28, night: 0.55 };
const NIGHT_TINT = "#0a1030";

function sky(p, tod) {
  p.bands(SKIES[tod], H / 8);
}

function stars(p, count, colors = ["#ffffff", "#cfd8ff", "#fff2c0"], below = 22) {
  for (let i = 0; i < count; i++) p.px(Math.floor(p.rnd() * W), Math.floor(p.rnd() * below), p.pick(colors));
}

function cloud(p, x, y, color, shadeColor) {
  p.rect(x + 6, y - 1, 3, 1, color);
  p.rect(x + 2, y, 8, 1, color);
  p.rect(x, y + 1, 13, 2, color);
  p.rect(x + 1, y + 3, 11, 1, shadeColor);
}

function sun(p, x, y, r, core, glow) {
  p.disk(x, y, r + 1, glow);
  p.disk(x, y, r, core);
}

function moon(p, x, y, r, color, spots) {
  p.disk(x, y, r, color);
  for (const [dx, dy] of [[-1, -1], [1, 1], [-2, 1]]) if (r > 2) p.px(x + dx, y + dy, spots);
}

// The two ranges of hills and the earth under them.
function land(p, colors, dim) {
  const tint = (c) => mix(c, NIGHT_TINT, dim);
  for (let x = 0; x < W; x++) {
    const b = BACK(x);
    for (let y = b; y < H; y++) p.px(x, y, tint(colors.back));
  }
  for (let x = 0; x < W; x++) {
    const f = FRONT(x);
    p.px(x, f, tint(colors.top));
    p.px(x, f + 1, tint(colors.front));
    for (let y = f + 2; y < H; y++) p.px(x, y, y < f + 3 ? tint(colors.front) : tint(colors.earth));
  }
  p.speckle(0, 20, W, H - 20, tint(colors.earth), colors.earthDots.map(tint), 0.25);
  p.speckle(0, 18, W, 12, tint(colors.back), [tint(mix(colors.back, "#000000", 0.12))], 0.12);
}

function roundTree(p, x, ground, crown, light, trunk, r = 3) {
  p.rect(x, ground - 3, 1, 3, trunk);
  p.disk(x, ground - 4 - r + 1, r, crown);
  p.px(x - 1, ground - 5 - r + 2, light);
  p.px(x - 2, ground - 4 - r + 2, light);
}

function firTree(p, x, ground, green, snow) {
  p.rect(x, ground - 2, 1, 2, "#4a3220");
  for (let row = 0; row < 8; row++) {
    const half = Math.floor((row + 1) / 2) + (row > 4 ? 1 : 0);
    p.rect(x - half, ground - 10 + row, half * 2 + 1, 1, green);
    if (snow && row % 3 === 0) p.rect(x - half, ground - 10 + row, half * 2 + 1, 1, snow);
  }
}

function bareTree(p, x, ground, color) {
  p.rect(x, ground - 9, 1, 9, color);
  for (const [dx, dy, len, dir] of [[0, -8, 3, -1], [0, -6, 3, 1], [0, -4, 2, -1], [0, -9, 2, 1]]) {
    for (let i = 1; i <= len; i++) p.px(x + dir * i, ground + dy - Math.floor(i / 2), color);
  }
}

const TREE_XS = [9, 22, 47, 71, 93, 108];

function seasonScene(season, tod) {
  const p = new Pixels(W, H, 1000 + season.length * 31 + tod.length);
  const dim = DIM[tod];
  const t = (c) => mix(c, NIGHT_TINT, dim);
  sky(p, tod);
  const big = season !== "none";
  if (tod === "night") {
    stars(p, big ? 46 : 38);
    moon(p, 100, 7, big ? 4 : 3, "#f2f0dc", "#cfcbb4");
  } else if (tod === "day") {
    sun(p, 100, big ? 6 : 7, big ? 4 : 2, "#fff4a0", "#ffe15a");
  } else {
    sun(p, 86, 24, big ? 6 : 4, "#ffd36a", "#ffb04a");
  }
  const cloudColor = tod === "day" ? ["#ffffff", "#dceaf8"] : tod === "dusk" ? ["#f4a0b8", "#c77894"] : ["#5a6078", "#444a62"];
  cloud(p, 14, 6, ...cloudColor);
  cloud(p, 52, 10, ...cloudColor);
  if (season !== "winter") cloud(p, 76, 4, ...cloudColor);

  land(p, LANDS[season], dim);

  const on = (x) => FRONT(x);
  if (season === "winter") {
    for (const x of TREE_XS) firTree(p, x, on(x) + 1, t("#2e5a3e"), t("#f4f8ff"));
    for (let i = 0; i < 30; i++) p.px(Math.floor(p.rnd() * W), Math.floor(p.rnd() * 24), t("#ffffff"));
  } else {
    const crowns = {
      none: [["#3e8a3a", "#5fb24e"]],
      spring: [["#f2a6c8", "#ffd8ea"], ["#fbeaf2", "#ffffff"]],
      summer: [["#2f7a34", "#4aa447"]],
      autumn: [["#e0a020", "#f6cf50"], ["#d8642a", "#f09048"], ["#b83224", "#de5a3c"]],
    }[season];
    TREE_XS.forEach((x, i) => {
      const [crown, light] = crowns[i % crowns.length];
      roundTree(p, x, on(x) + 1, t(crown), t(light), t("#5a3a22"), season === "summer" ? 4 : 3);
    });
    if (season === "spring") {
      for (let x = 2; x < W; x += 3 + Math.floor(p.rnd() * 4)) p.px(x, on(x) + Math.floor(p.rnd() * 2), t(p.pick(["#ff8ab8", "#fff27a", "#ffffff"])));
    }
    if (season === "summer") {
      for (let x = 4; x < W; x += 5 + Math.floor(p.rnd() * 5)) {
        p.rect(x, on(x) - 1, 1, 2, t("#3f8a30"));
        p.px(x, on(x) - 2, t("#ffd838"));
      }
    }
    if (season === "autumn") {
      for (let i = 0; i < 22; i++) p.px(Math.floor(p.rnd() * W), 8 + Math.floor(p.rnd() * 18), t(p.pick(["#e0a020", "#d8642a", "#b83224"])));
    }
  }
  return p;
}

function halloween() {
  const p = new Pixels(W, H, 1031);
  p.bands(["#1c0f2e", "#24112f", "#2e1230", "#3a1430", "#46152c", "#521728", "#5e1824", "#6a1a20"], H / 8);
  stars(p, 30, ["#e8d8ff", "#ffffff"], 20);
  p.disk(88, 12, 8, "#f08a1c");
  p.disk(88, 12, 7, "#ffa63a");
  for (const [x, y] of [[85, 9], [86, 9], [91, 14], [92, 14], [87, 16], [84, 13], [90, 8]]) p.px(x, y, "#d8701a");
  for (const [x, y] of [[20, 8], [40, 5], [66, 9], [104, 20]]) {
    p.px(x, y, "#0c0610");
    p.rect(x - 2, y - 1, 2, 1, "#0c0610");
    p.rect(x + 1, y - 1, 2, 1, "#0c0610");
    p.px(x - 3, y, "#0c0610");
    p.px(x + 3, y, "#0c0610");
  }
  const earth = { back: "#3a1420", front: "#4a1824", top: "#5a1e28", earth: "#2a0e16", earthDots: ["#3a1420", "#220a12"] };
  land(p, earth, 0);
  for (const x of [12, 36, 100]) bareTree(p, x, FRONT(x) + 1, "#0c0610");
  // A dark house with lit windows.
  const hx = 58;
  const g = FRONT(hx + 5) + 1;
  p.rect(hx, g - 8, 12, 8, "#160a16");
  for (let i = 0; i < 4; i++) p.rect(hx - 1 + i, g - 9 - i, 14 - 2 * i, 1, "#0c0610");
  p.rect(hx + 2, g - 6, 2, 2, "#ffc850");
  p.rect(hx + 8, g - 6, 2, 2, "#ffc850");
  p.rect(hx + 5, g - 3, 2, 3, "#2a1420");
  for (const x of [26, 48, 78, 90]) {
    const y = FRONT(x) - 1;
    p.rect(x, y, 4, 3, "#f08a1c");
    p.px(x + 1, y - 1, "#3a6a20");
    p.px(x + 1, y + 1, "#ffe070");
    p.px(x + 2, y + 1, "#ffe070");
    p.px(x, y + 2, "#c86a10");
    p.px(x + 3, y + 2, "#c86a10");
  }
  return p;
}

function christmas() {
  const p = new Pixels(W, H, 1224);
  p.bands(["#060c22", "#08102a", "#0b1432", "#0e193a", "#111e42", "#15244a", "#192a52", "#1e315a"], H / 8);
  stars(p, 44);
  moon(p, 12, 6, 3, "#f2f0dc", "#cfcbb4");
  land(p, LANDS.winter, 0.18);
  const lights = ["#ff4a4a", "#ffd84a", "#4ad8ff", "#6aff7a"];
  for (const x of [8, 30, 84, 112]) {
    const g = FRONT(x) + 1;
    firTree(p, x, g, "#244a34", "#e8f0ff");
    for (let i = 0; i < 4; i++) p.px(x - 2 + i + (i % 2), g - 7 + i * 2, lights[(x + i) % 4]);
  }
  // The large tree with its star and presents.
  const tx = 60;
  const tg = FRONT(tx) + 1;
  p.rect(tx, tg - 2, 1, 2, "#4a3220");
  for (let row = 0; row < 15; row++) {
    const half = Math.floor(row / 2) + 1;
    p.rect(tx - half, tg - 17 + row, half * 2 + 1, 1, "#2a5a3a");
    if (row % 3 === 2) p.px(tx - half + ((row * 5) % (half * 2 + 1)), tg - 17 + row, lights[row % 4]);
  }
  p.px(tx, tg - 19, "#fff3a0");
  p.rect(tx - 1, tg - 18, 3, 1, "#ffd84a");
  p.px(tx, tg - 17, "#ffd84a");
  for (const [dx, w, c, ribbon] of [[-7, 3, "#d83a3a", "#ffd84a"], [3, 3, "#3a7ad8", "#ffffff"], [6, 2, "#4aa84a", "#ff4a4a"]]) {
    p.rect(tx + dx, tg - 2, w, 2, c);
    p.px(tx + dx + 1, tg - 2, ribbon);
    p.px(tx + dx + 1, tg - 3, ribbon);
  }
  // A snowman with a top hat and a red scarf.
  const sx = 44;
  const sg = FRONT(sx) + 1;
  p.disk(sx, sg - 3, 2.6, "#ffffff");
  p.disk(sx, sg - 7, 1.8, "#ffffff");
  p.rect(sx - 2, sg - 6, 5, 1, "#d83a3a");
  p.px(sx + 2, sg - 5, "#d83a3a");
  p.rect(sx - 2, sg - 9, 5, 1, "#141418");
  p.rect(sx - 1, sg - 12, 3, 3, "#141418");
  p.px(sx - 1, sg - 8, "#141418");
  p.px(sx + 1, sg - 8, "#141418");
  p.px(sx + 1, sg - 7, "#f08a1c");
  // The snowed-in cabin with lit windows.
  const cx = 94;
  const cg = FRONT(cx + 4) + 1;
  p.rect(cx, cg - 7, 11, 7, "#6a4028");
  for (let j = 0; j < 7; j += 2) p.rect(cx, cg - 7 + j, 11, 1, "#5a3420");
  for (let i = 0; i < 4; i++) p.rect(cx - 1 + i, cg - 8 - i, 13 - 2 * i, 1, "#f4f8ff");
  p.rect(cx + 2, cg - 5, 2, 2, "#ffd070");
  p.rect(cx + 7, cg - 5, 2, 2, "#ffd070");
  p.rect(cx - 1, cg - 1, 13, 1, "#ffffff");
  return p;
}

function newyear() {
  const p = new Pixels(W, H, 101);
  p.bands(["#120a2e", "#170c38", "#1d0f42", "#23124b", "#2a1654", "#311a5c", "#381e64", "#40236c"], H / 8);
  stars(p, 50, ["#ffffff", "#e8d8ff", "#fff2c0"], 26);
  p.rect(0, 36, W, 4, "#0a0818");
  // The skyline: blocks of dark buildings with lit windows.
  let x = 0;
  while (x < W) {
    const w = 5 + Math.floor(p.rnd() * 7);
    const top = 20 + Math.floor(p.rnd() * 12);
    const body = p.pick(["#141028", "#181432", "#1c1838"]);
    p.rect(x, top, w, 36 - top, body);
    for (let wy = top + 2; wy < 35; wy += 3) {
      for (let wx = x + 1; wx < x + w - 1; wx += 2) if (p.rnd() < 0.35) p.px(wx, wy, p.pick(["#ffd870", "#ffe8a0", "#f0b850"]));
    }
    x += w + (p.rnd() < 0.3 ? 1 : 0);
  }
  // The clock tower, its clock at twelve.
  const tx = 56;
  p.rect(tx, 12, 9, 28, "#100c22");
  p.rect(tx + 1, 8, 7, 4, "#100c22");
  for (let i = 0; i < 4; i++) p.rect(tx + 3 - i + 1, 4 + i, 1 + 2 * i - 1 + 1, 1, "#100c22");
  p.px(tx + 4, 2, "#ffd84a");
  p.px(tx + 4, 3, "#100c22");
  p.disk(tx + 4, 14, 3, "#f4e8c0");
  p.px(tx + 4, 14, "#2a2030");
  p.rect(tx + 4, 11, 1, 3, "#2a2030");
  for (let wy = 20; wy < 36; wy += 4) p.rect(tx + 3, wy, 3, 2, "#ffd870");
  return p;
}

function landscapes() {
  const out = {};
  for (const tod of ["day", "dusk", "night"]) out[`hero-${tod}.svg`] = seasonScene("none", tod);
  for (const season of ["spring", "summer", "autumn", "winter"]) {
    for (const tod of ["day", "dusk", "night"]) out[`hero-${season}-${tod}.svg`] = seasonScene(season, tod);
  }
  out["hero-halloween.svg"] = halloween();
  out["hero-christmas.svg"] = christmas();
  out["hero-newyear.svg"] = newyear();
  return out;
}

module.exports = { landscapes };
