// The effect pictures over the banners: a snow tile, four firework bursts
// and the corner cobwebs.

const { Pixels } = require("./pixels.js");

function line(p, x0, y0, x1, y1, color) {
  const steps = Math.max(Math.abs(x1 - x0), Math.abs(y1 - y0));
  for (let i = 0; i <= steps; i++) p.px(x0 + ((x1 - x0) * i) / steps, y0 + ((y1 - y0) * i) / steps, color);
}

// A 240 by 240 tile; nothing touches its edges, so the tiles meet unseen.
function snow() {
  const p = new Pixels(240, 240, 7);
  const taken = [];
  const free = (x, y, r) => taken.every(([a, b, s]) => Math.abs(a - x) > r + s + 6 || Math.abs(b - y) > r + s + 6);
  let flakes = 0;
  let dots = 0;
  while (flakes < 16 || dots < 26) {
    const big = flakes < 16;
    const r = big ? 5 : 2;
    const x = 8 + Math.floor(p.rnd() * 224);
    const y = 8 + Math.floor(p.rnd() * 224);
    if (!free(x, y, r)) continue;
    taken.push([x, y, r]);
    if (big) {
      p.rect(x - 4, y - 1, 9, 3, "#ffffff");
      p.rect(x - 1, y - 4, 3, 9, "#ffffff");
      p.rect(x - 1, y - 1, 3, 3, "#cfe3ff");
      flakes++;
    } else {
      p.rect(x - 1, y - 1, 3, 3, "#eef4ff");
      dots++;
    }
  }
  return p;
}

function firework(colors, seed) {
  const p = new Pixels(96, 96, seed);
  const [main, light, third] = colors;
  const rays = 12;
  for (let i = 0; i < rays; i++) {
    const a = (i / rays) * Math.PI * 2 + (seed % 7) * 0.05;
    const dot = (r, size, color) => {
      const x = Math.round(48 + Math.cos(a) * r - size / 2);
      const y = Math.round(48 + Math.sin(a) * r - size / 2);
      p.rect(x, y, size, size, color);
    };
    dot(12, 4, light);
    dot(22, 4, main);
    dot(31, 4, i % 2 ? main : third);
    dot(39, 2, third);
    if (i % 2) dot(44, 2, light);
  }
  for (let i = 0; i < 8; i++) {
    const a = (i / 8) * Math.PI * 2 + 0.2;
    p.rect(Math.round(48 + Math.cos(a) * 6 - 1), Math.round(48 + Math.sin(a) * 6 - 1), 2, 2, third);
  }
  return p;
}

// A web in the top-left corner: threads out of the corner and sagging rings.
function cobweb(mirror) {
  const p = new Pixels(24, 24, 3);
  const c = "#c9c1dd";
  const put = (x, y) => p.px(mirror ? 23 - x : x, y, c);
  const threads = [0, 0.33, 0.7, 1.05, Math.PI / 2].map((a) => [Math.cos(a), Math.sin(a)]);
  for (const [dx, dy] of threads) for (let r = 0; r < 24; r++) put(Math.round(dx * r), Math.round(dy * r));
  for (const r of [6, 12, 18]) {
    for (let i = 0; i < threads.length - 1; i++) {
      const [ax, ay] = threads[i].map((v) => v * r);
      const [bx, by] = threads[i + 1].map((v) => v * r * 0.94);
      const steps = 12;
      for (let s = 0; s <= steps; s++) {
        const t = s / steps;
        const sag = Math.sin(t * Math.PI) * r * 0.08;
        put(Math.round(ax + (bx - ax) * t - sag), Math.round(ay + (by - ay) * t - sag));
      }
    }
  }
  return p;
}

function effects() {
  return {
    "snow.svg": snow(),
    "fw-gold.svg": firework(["#ffd84a", "#fff3b0", "#ffb347"], 11),
    "fw-pink.svg": firework(["#ff4a9a", "#ffd1e8", "#ff7ac0"], 12),
    "fw-cyan.svg": firework(["#4ad8ff", "#d6f6ff", "#6aff7a"], 13),
    "fw-green.svg": firework(["#6aff7a", "#e0ffe4", "#4ad8ff"], 14),
    "cobweb.svg": cobweb(false).svg(' opacity=".55"'),
    "cobweb-r.svg": cobweb(true).svg(' opacity=".55"'),
  };
}

module.exports = { effects, line };
