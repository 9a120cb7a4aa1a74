// A small pixel canvas for the launcher's drawn pictures: cells of "#rrggbb"
// colours (or null for clear), a seeded random source so that every picture
// comes out the same each time, and writers for SVG (one path of unit rows
// per colour) and raw RGBA.

function seeded(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

class Pixels {
  constructor(w, h, seed = 1) {
    this.w = w;
    this.h = h;
    this.cells = new Array(w * h).fill(null);
    this.rnd = seeded(seed);
  }

  get(x, y) {
    if (x < 0 || y < 0 || x >= this.w || y >= this.h) return null;
    return this.cells[y * this.w + x];
  }

  px(x, y, color) {
    x = Math.round(x);
    y = Math.round(y);
    if (x < 0 || y < 0 || x >= this.w || y >= this.h) return;
    this.cells[y * this.w + x] = color;
  }

  rect(x, y, w, h, color) {
    for (let j = 0; j < h; j++) for (let i = 0; i < w; i++) this.px(x + i, y + j, color);
  }

  disk(cx, cy, r, color) {
    for (let y = Math.floor(cy - r); y <= Math.ceil(cy + r); y++) {
      for (let x = Math.floor(cx - r); x <= Math.ceil(cx + r); x++) {
        if ((x - cx) ** 2 + (y - cy) ** 2 <= r * r + 0.5) this.px(x, y, color);
      }
    }
  }

  // Horizontal bands of colour from the top, each `rows` high.
  bands(colors, rows) {
    colors.forEach((color, i) => this.rect(0, i * rows, this.w, rows, color));
  }

  pick(list) {
    return list[Math.floor(this.rnd() * list.length)];
  }

  // Replaces some cells of one colour inside a rectangle with others.
  speckle(x, y, w, h, from, colors, share) {
    for (let j = y; j < y + h; j++) {
      for (let i = x; i < x + w; i++) if (this.get(i, j) === from && this.rnd() < share) this.px(i, j, this.pick(colors));
    }
  }

  // One path per colour, each row of a colour one "h" run, the most used
  // colour first as a full rectangle under the rest.
  svg(extra = "") {
    const counts = new Map();
    for (const c of this.cells) if (c) counts.set(c, (counts.get(c) ?? 0) + 1);
    const fullCover = this.cells.every(Boolean);
    const base = fullCover ? [...counts].sort((a, b) => b[1] - a[1])[0][0] : null;
    const paths = new Map();
    for (let y = 0; y < this.h; y++) {
      let x = 0;
      while (x < this.w) {
        const c = this.cells[y * this.w + x];
        let end = x + 1;
        while (end < this.w && this.cells[y * this.w + end] === c) end++;
        if (c && c !== base) {
          if (!paths.has(c)) paths.set(c, []);
          paths.get(c).push(`M${x} ${y}h${end - x}v1h-${end - x}z`);
        }
        x = end;
      }
    }
    const parts = [];
    if (base) parts.push(`<rect width="${this.w}" height="${this.h}" fill="${base}"/>`);
    for (const [c, d] of paths) parts.push(`<path fill="${short(c)}" d="${d.join("")}"/>`);
    return (
      `<svg xmlns="http://www.w3.org/2000/svg" width="${this.w}" height="${this.h}" viewBox="0 0 ${this.w} ${this.h}" ` +
      `shape-rendering="crispEdges"${extra}>${parts.join("")}</svg>\n`
    );
  }

  // RGBA bytes, each cell `scale` by `scale` pixels.
  rgba(scale = 1) {
    const W = this.w * scale;
    const out = Buffer.alloc(W * this.h * scale * 4);
    for (let y = 0; y < this.h * scale; y++) {
      for (let x = 0; x < W; x++) {
        const c = this.cells[Math.floor(y / scale) * this.w + Math.floor(x / scale)];
        if (!c) continue;
        const o = (y * W + x) * 4;
        out[o] = parseInt(c.slice(1, 3), 16);
        out[o + 1] = parseInt(c.slice(3, 5), 16);
        out[o + 2] = parseInt(c.slice(5, 7), 16);
        out[o + 3] = c.length === 9 ? parseInt(c.slice(7, 9), 16) : 255;
      }
    }
    return { width: W, height: this.h * scale, data: out };
  }
}

// "#aabbcc" as "#abc" where that says the same.
function short(c) {
  return c.length === 7 && c[1] === c[2] && c[3] === c[4] && c[5] === c[6] ? "#" + c[1] + c[3] + c[5] : c;
}

function mix(a, b, t) {
  const ch = (c, i) => parseInt(c.slice(i, i + 2), 16);
  const v = (i) => Math.round(ch(a, i) + (ch(b, i) - ch(a, i)) * t).toString(16).padStart(2, "0");
  return "#" + v(1) + v(3) + v(5);
}

module.exports = { Pixels, seeded, mix };
