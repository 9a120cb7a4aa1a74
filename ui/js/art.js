// Small pictures the views share: the loader cubes.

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
