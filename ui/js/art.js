// Small pictures and texts the views share: loader cubes, logos and tags, when
// an instance was last played and for how long, the running note and the
// preparation progress bars.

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
    return h("div", { class: "small", style: "color: var(--accent-hi)" }, "Minecraft läuft");
  }
  return progressBar();
}

function progressBar() {
  return h(
    "div",
    { class: "prog" },
    h("div", { class: "small dim", "data-progress-text": true }, "Bereite vor …"),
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
