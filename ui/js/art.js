// Small pictures and texts the views share: loader cubes, logos and tags, when
// an instance was last played and for how long, the running note, the
// preparation progress bars, and the player's turnable figure drawn from a
// skin on a plain 2D canvas.

const CUBE_COLORS = {
  vanilla: "#68c154",
  fabric: "#e3d3a1",
  quilt: "#a46fe0",
  forge: "#e08a5c",
  neoforge: "#f2c94c",
  stone: "#8d96a8",
};

// The three visible faces of a cube in a 32 by 32 box.
const FACES = {
  top: "16,2 30,9 16,16 2,9",
  left: "2,9 16,16 16,30 2,23",
  right: "30,9 16,16 16,30 30,23",
};

// A "#rrggbb" colour with each channel multiplied by `factor`.
function shade(hex, factor) {
  const channel = (i) => {
    const v = Math.min(255, Math.max(0, Math.round(parseInt(hex.slice(i, i + 2), 16) * factor)));
    return v.toString(16).padStart(2, "0");
  };
  return "#" + channel(1) + channel(3) + channel(5);
}

function svgEl(tag, attrs) {
  const el = document.createElementNS(SVG_NS, tag);
  for (const [key, value] of Object.entries(attrs)) el.setAttribute(key, value);
  return el;
}

// The loader as an isometric block; vanilla is a grass block.
function cube(loader, size = "") {
  const base = CUBE_COLORS[loader] ?? CUBE_COLORS.stone;
  const grass = loader === "vanilla";
  const svg = svgEl("svg", {
    class: size ? `cube ${size}` : "cube",
    viewBox: "0 0 32 32",
    "shape-rendering": "crispEdges",
    "aria-hidden": "true",
  });
  const face = (points, fill) => svg.append(svgEl("polygon", { points, fill }));
  face(FACES.top, base);
  face(FACES.left, grass ? "#8a5f3a" : shade(base, 0.8));
  face(FACES.right, grass ? "#6d4a2c" : shade(base, 0.62));
  if (grass) {
    face("2,9 16,16 16,20 2,13", shade(base, 0.82));
    face("30,9 16,16 16,20 30,13", shade(base, 0.64));
  }
  svg.append(svgEl("polyline", { points: "3,9.4 16,3 29,9.4", fill: "none", stroke: shade(base, 1.22), "stroke-width": "1" }));
  const outline = shade(grass ? "#4a6f3a" : base, 0.38);
  for (const points of Object.values(FACES)) {
    svg.append(svgEl("polygon", { points, fill: "none", stroke: outline, "stroke-width": "1", "stroke-linejoin": "miter" }));
  }
  return svg;
}

let progressQueued = false; // a frame is booked for the progress bars

// When an instance was last played, from Unix seconds. Whole minutes, so
// that half a minute ago is still "just now".
function ago(secs) {
  if (!secs) return "Noch nie gespielt";
  const m = Math.max(0, Math.floor((Date.now() / 1000 - secs) / 60));
  if (m < 1) return "Gerade eben gespielt";
  if (m < 60) return "Zuletzt vor " + m + " Min.";
  if (m < 1440) return "Zuletzt vor " + Math.round(m / 60) + " Std.";
  return "Zuletzt vor " + Math.round(m / 1440) + " Tagen";
}

// How long an instance was played, or "" when that is nothing or not shown.
function fmtPlaytime(secs) {
  if (!secs || state.settings?.show_playtime === false) return "";
  if (secs < 60) return "unter 1 Min. gespielt";
  const m = Math.floor(secs / 60);
  if (m < 60) return m + " Min. gespielt";
  const hours = Math.floor(m / 60);
  if (hours >= 100) return hours + " Std." + " gespielt";
  return hours + " Std. " + (m % 60) + " Min." + " gespielt";
}

// Both texts in one line; translated here, since the joined text has no entry.
function metaLine(inst) {
  return [ago(inst.last_played), fmtPlaytime(inst.playtime_secs)]
    .filter(Boolean)
    .map((text) => tr(text))
    .join(" · ");
}

function loaderLogo(loader, size = 14) {
  if (loader === "vanilla") {
    const grass = cube("vanilla");
    grass.style.width = grass.style.height = size + "px";
    return grass;
  }
  const ext = loader === "forge" ? ".jpg" : ".png";
  return h("img", { class: "lico-tag", src: "art/loader-" + loader + ext, alt: "", width: size, height: size });
}

function loaderName(loader) {
  return (typeof LOADER_INFO === "object" && LOADER_INFO[loader]?.[0]) || loader;
}

// The version tag and the loader tag of an instance.
function tags(inst) {
  return h(
    "div",
    { class: "row" },
    h("span", { class: "tag" }, inst.mc_version),
    h("span", { class: "tag accent loadertag" }, loaderLogo(inst.loader), loaderName(inst.loader)),
  );
}

// A busy instance: "Minecraft läuft" once its game runs, else the preparation's bar.
function statusLine(inst) {
  if (state.running.has(inst.id)) {
    return h("div", { class: "small", style: "color: var(--accent-hi)" }, tr("Minecraft läuft"));
  }
  return progressBar();
}

function progressBar() {
  return h(
    "div",
    { class: "prog" },
    h("div", { class: "small dim", "data-progress-text": true }, tr("Bereite vor …")),
    h("div", { class: "bar" }, h("i", { "data-progress-fill": true, style: "width: 0%" })),
  );
}

// Progress reports may come many times a second; the bars follow once per frame.
function onProgress(progress) {
  state.progress = progress;
  if (progressQueued) return;
  progressQueued = true;
  requestAnimationFrame(applyProgress);
}

// Patches the bars already on the page; nothing is rebuilt.
function applyProgress() {
  progressQueued = false;
  const p = state.progress;
  if (!p) return;
  const percent = p.total ? Math.round((100 * p.done) / p.total) + "%" : "0%";
  for (const text of document.querySelectorAll("[data-progress-text]")) {
    text.textContent = p.stage + " " + p.done + "/" + p.total;
  }
  for (const fill of document.querySelectorAll("[data-progress-fill]")) fill.style.width = percent;
  const installFill = state.installBar?.firstElementChild;
  if (installFill) installFill.style.width = percent;
}

// ---------- the player's figure ----------

// For each face of a box with half extents x, y, z: where the texture's
// top-left, top-right and bottom-left pixels go, and the outward normal
// (x to the viewer's right, y down, z towards the viewer).
const FACE_GEOMETRY = {
  front: [[-1, -1, 1], [1, -1, 1], [-1, 1, 1], [0, 0, 1]],
  back: [[1, -1, -1], [-1, -1, -1], [1, 1, -1], [0, 0, -1]],
  right: [[-1, -1, -1], [-1, -1, 1], [-1, 1, -1], [-1, 0, 0]],
  left: [[1, -1, 1], [1, -1, -1], [1, 1, 1], [1, 0, 0]],
  top: [[-1, -1, -1], [1, -1, -1], [-1, -1, 1], [0, -1, 0]],
  bottom: [[-1, 1, 1], [1, 1, 1], [-1, 1, -1], [0, 1, 0]],
};

const LIGHT = (() => {
  const [x, y, z] = [-0.3, -0.75, 0.6];
  const length = Math.hypot(x, y, z);
  return [x / length, y / length, z / length];
})();

const SHADES = [1, 0.9, 0.8, 0.7, 0.6];

const FIGURE_W = 230;
const FIGURE_H = 310;
const FIGURE_SCALE = 8.4; // screen pixels per skin pixel
const START_YAW = -24;
const PITCH_MIN = -35;
const PITCH_MAX = 25;
const SPIN_MS = 750;
const HOP_PX = 22;
const CLICK_MOVE_PX = 6;
const CLICK_MS = 350;
const REDRAW_FRAMES = 600; // how long a figure waits to be put back on the page

let skinSlot = null; // {key, el}: the one cached figure

// Texture rectangles [x, y, width, height] of a limb whose block starts at (x, y).
function armRects(x, y, aw) {
  return {
    right: [x, y + 4, 4, 12],
    front: [x + 4, y + 4, aw, 12],
    left: [x + 4 + aw, y + 4, 4, 12],
    back: [x + 8 + aw, y + 4, aw, 12],
    top: [x + 4, y, aw, 4],
    bottom: [x + 4 + aw, y, aw, 4],
  };
}

function legRects(x, y) {
  return {
    right: [x, y + 4, 4, 12],
    front: [x + 4, y + 4, 4, 12],
    left: [x + 8, y + 4, 4, 12],
    back: [x + 12, y + 4, 4, 12],
    top: [x + 4, y, 4, 4],
    bottom: [x + 8, y, 4, 4],
  };
}

function movedRects(rects, dx, dy) {
  return Object.fromEntries(Object.entries(rects).map(([face, [x, y, w, hgt]]) => [face, [x + dx, y + dy, w, hgt]]));
}

// The boxes of a figure: centre in eighths of a skin pixel, size in skin
// pixels, growth factor and the texture rectangle of each face. A 64-high
// skin has its own left limbs and a full second layer; an old 64 by 32 one
// reuses the right limbs and has only the hat.
function skinParts(slim, tall) {
  const aw = slim ? 3 : 4;
  const head = {
    right: [0, 8, 8, 8], front: [8, 8, 8, 8], left: [16, 8, 8, 8],
    back: [24, 8, 8, 8], top: [8, 0, 8, 8], bottom: [16, 0, 8, 8],
  };
  const body = {
    right: [16, 20, 4, 12], front: [20, 20, 8, 12], left: [28, 20, 4, 12],
    back: [32, 20, 8, 12], top: [20, 16, 8, 4], bottom: [28, 16, 8, 4],
  };
  const rightArm = armRects(40, 16, aw);
  const rightLeg = legRects(0, 16);
  const leftArm = tall ? armRects(32, 48, aw) : rightArm;
  const leftLeg = tall ? legRects(16, 48) : rightLeg;
  const base = [
    { name: "head", center: [0, -96, 0], size: [8, 8, 8], rects: head, layer: [32, 0], grow: 1.07 },
    { name: "body", center: [0, -16, 0], size: [8, 12, 4], rects: body, layer: [0, 16], grow: 1.05 },
    { name: "rightArm", center: [-32 - 4 * aw, -16, 0], size: [aw, 12, 4], rects: rightArm, layer: [0, 16], grow: 1.05 },
    { name: "leftArm", center: [32 + 4 * aw, -16, 0], size: [aw, 12, 4], rects: leftArm, layer: [16, 0], grow: 1.05 },
    { name: "rightLeg", center: [-16, 80, 0], size: [4, 12, 4], rects: rightLeg, layer: [0, 16], grow: 1.05 },
    { name: "leftLeg", center: [16, 80, 0], size: [4, 12, 4], rects: leftLeg, layer: [-16, 0], grow: 1.05 },
  ];
  const parts = base.map(({ name, center, size, rects }) => ({ name, layer: false, center, size, grow: 1, rects }));
  for (const { name, center, size, rects, layer, grow } of base) {
    if (!tall && name !== "head") continue;
    parts.push({ name, layer: true, center, size, grow, rects: movedRects(rects, layer[0], layer[1]) });
  }
  return parts;
}

// The figure of a skin; the same address and build give the same element
// back, so a redrawn home view keeps the figure as it was turned.
function skinFigure(url, slim) {
  const key = url + "|" + slim;
  if (skinSlot?.key === key) {
    skinSlot.el.redraw?.();
    return skinSlot.el;
  }
  skinSlot = { key, el: skinFigureNew(url, slim) };
  return skinSlot.el;
}

function skinFigureNew(url, slim) {
  const wrap = h("div", { class: "skinwrap", "aria-hidden": "true" });
  const img = skinImage(url);
  if (img.complete && img.naturalWidth) setUpFigure(wrap, img, slim);
  else img.addEventListener("load", () => setUpFigure(wrap, img, slim), { once: true });
  return wrap;
}

// Copies of the skin darkened by each step of SHADES, only where it has pixels.
function shadedSkins(img) {
  return SHADES.map((brightness) => {
    const copy = document.createElement("canvas");
    copy.width = img.naturalWidth;
    copy.height = img.naturalHeight;
    const ctx = copy.getContext("2d");
    ctx.drawImage(img, 0, 0);
    if (brightness < 1) {
      ctx.globalCompositeOperation = "source-atop";
      ctx.fillStyle = `rgba(0, 0, 0, ${1 - brightness})`;
      ctx.fillRect(0, 0, copy.width, copy.height);
    }
    return copy;
  });
}

function setUpFigure(wrap, img, slim) {
  if (wrap.querySelector(".skincanvas")) return;
  const ratio = Math.min(2, window.devicePixelRatio || 1);
  const canvas = h("canvas", { class: "skincanvas", width: Math.round(FIGURE_W * ratio), height: Math.round(FIGURE_H * ratio) });
  wrap.append(h("div", { class: "shadow" }), canvas);
  const ctx = canvas.getContext("2d");
  const textures = shadedSkins(img);
  const boxes = skinParts(slim, img.naturalHeight >= 64).map((part) => ({
    center: part.center.map((v) => v / 8),
    half: part.size.map((v) => (v * part.grow) / 2),
    rects: part.rects,
  }));
  const pose = { yaw: START_YAW, pitch: 0, yawSpeed: 0, pitchSpeed: 0, hop: 0, spin: null, drag: null };
  let frameBooked = false;

  function draw() {
    const yaw = (pose.yaw * Math.PI) / 180;
    const pitch = (pose.pitch * Math.PI) / 180;
    const [cy, sy, cp, sp] = [Math.cos(yaw), Math.sin(yaw), Math.cos(pitch), Math.sin(pitch)];
    const turn = ([x, y, z]) => {
      const z1 = -x * sy + z * cy;
      return [x * cy + z * sy, y * cp - z1 * sp, y * sp + z1 * cp];
    };
    const faces = [];
    for (const box of boxes) {
      for (const [face, [c0, c1, c2, normal]] of Object.entries(FACE_GEOMETRY)) {
        const n = turn(normal);
        if (n[2] <= 0.001) continue;
        const corner = (c) => turn(c.map((sign, i) => box.center[i] + sign * box.half[i]));
        const corners = [corner(c0), corner(c1), corner(c2)];
        const mid = turn(box.center.map((v, i) => v + normal[i] * box.half[i]));
        const light = n[0] * LIGHT[0] + n[1] * LIGHT[1] + n[2] * LIGHT[2];
        const shadeIndex = Math.min(4, Math.max(0, Math.round((1 - Math.max(0, light)) * 3.2)));
        faces.push({ corners, depth: mid[2], shadeIndex, rect: box.rects[face] });
      }
    }
    faces.sort((a, b) => a.depth - b.depth);
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    ctx.imageSmoothingEnabled = false;
    const k = FIGURE_SCALE * ratio;
    const ox = (FIGURE_W / 2) * ratio;
    const oy = (FIGURE_H / 2 - 4) * ratio - pose.hop * ratio;
    for (const { corners: [p0, p1, p2], shadeIndex, rect: [sx, sy2, tw, th] } of faces) {
      ctx.setTransform(
        (k * (p1[0] - p0[0])) / tw,
        (k * (p1[1] - p0[1])) / tw,
        (k * (p2[0] - p0[0])) / th,
        (k * (p2[1] - p0[1])) / th,
        ox + k * p0[0],
        oy + k * p0[1],
      );
      ctx.drawImage(textures[shadeIndex], sx, sy2, tw, th, 0, 0, tw + 0.1, th + 0.1);
    }
    ctx.setTransform(1, 0, 0, 1, 0, 0);
  }

  const clampPitch = (p) => Math.min(PITCH_MAX, Math.max(PITCH_MIN, p));

  function frame() {
    frameBooked = false;
    if (pose.spin) {
      const p = Math.min(1, (performance.now() - pose.spin.start) / SPIN_MS);
      pose.yaw = pose.spin.from + 360 * (1 - (1 - p) ** 3);
      pose.hop = Math.sin(Math.PI * p) * HOP_PX;
      pose.pitch += (0 - pose.pitch) * 0.12;
      if (p >= 1) {
        pose.spin = null;
        pose.hop = 0;
      }
    } else if (!pose.drag) {
      pose.yaw += pose.yawSpeed;
      pose.pitch = clampPitch(pose.pitch + pose.pitchSpeed);
      pose.yawSpeed *= 0.93;
      pose.pitchSpeed *= 0.9;
      if (Math.abs(pose.yawSpeed) < 0.03 && Math.abs(pose.pitchSpeed) < 0.03) pose.yawSpeed = pose.pitchSpeed = 0;
    }
    draw();
    if (pose.spin || pose.drag || pose.yawSpeed || pose.pitchSpeed) bookFrame();
  }

  function bookFrame() {
    if (frameBooked) return;
    frameBooked = true;
    requestAnimationFrame(frame);
  }

  wrap.addEventListener("pointerdown", (e) => {
    if (!e.isPrimary || e.button !== 0) return;
    try {
      wrap.setPointerCapture(e.pointerId);
    } catch {
      // turning still works without the capture
    }
    pose.drag = { x: e.clientX, y: e.clientY, at: performance.now(), moved: 0 };
    pose.yawSpeed = pose.pitchSpeed = 0;
    pose.hop = 0;
    pose.spin = null;
    wrap.classList.add("grabbing");
    bookFrame();
  });
  wrap.addEventListener("pointermove", (e) => {
    const drag = pose.drag;
    if (!drag) return;
    const dx = e.clientX - drag.x;
    const dy = e.clientY - drag.y;
    drag.x = e.clientX;
    drag.y = e.clientY;
    drag.moved += Math.abs(dx) + Math.abs(dy);
    pose.yaw += dx * 0.8;
    pose.pitch = clampPitch(pose.pitch - dy * 0.4);
    pose.yawSpeed = dx * 0.8;
    pose.pitchSpeed = -dy * 0.4;
    bookFrame();
  });
  const release = () => {
    const drag = pose.drag;
    if (!drag) return;
    pose.drag = null;
    if (drag.moved < CLICK_MOVE_PX && performance.now() - drag.at < CLICK_MS) {
      pose.yawSpeed = pose.pitchSpeed = 0;
      pose.spin = { from: pose.yaw, start: performance.now() };
    }
    wrap.classList.remove("grabbing");
    bookFrame();
  };
  wrap.addEventListener("pointerup", release);
  wrap.addEventListener("pointercancel", release);

  // WebKitGTK shows a canvas that was moved into a newly drawn page blank
  // until it is drawn again: the figure draws itself once it is back on the
  // page (and gives up when it never comes back, or another figure took over).
  wrap.redraw = () => {
    let frames = 0;
    const whenShown = () => {
      if (wrap.isConnected) draw();
      else if (++frames < REDRAW_FRAMES && skinSlot?.el === wrap) requestAnimationFrame(whenShown);
    };
    requestAnimationFrame(whenShown);
  };
  draw();
}
