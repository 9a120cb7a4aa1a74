// Creating an instance: the picture picker and the plain picker, importing a
// pack file and the list of files to fetch by hand. Also the launcher's own
// drop-down control and the pixel scenes drawn for versions without a picture.

const VERSION_GROUPS = [
  ["release", "Releases"],
  ["snapshot", "Snapshots"],
  ["experimental", "Experimentell"],
  ["aprilfools", "Aprilscherze"],
];

// Release family: [title (a name, the same in both languages), description, scene theme].
const FAMILY_INFO = {
  "26.3": ["Minecraft 26.3", "Das dritte Update 2026, im neuen Jahresschema von Mojang.", "future"],
  "26.2": ["Minecraft 26.2", "Das zweite Update 2026, im neuen Jahresschema von Mojang.", "future"],
  "26.1": ["Minecraft 26.1", "Das erste Update 2026 und der Start des neuen Jahresschemas.", "future"],
  "1.21": ["Tricky Trials", "Prüfungskammern, Windladungen und Kupfer in allen Formen.", "trial"],
  "1.20": ["Trails & Tales", "Kirschhaine, Bambus, Kamele und Archäologie.", "cherry"],
  "1.19": ["The Wild", "Mangrovensümpfe, die Tiefen Dunkelheit und der Warden.", "wild"],
  "1.18": ["Caves & Cliffs II", "Höhere Berge, tiefere Höhlen und eine neue Weltgenerierung.", "mountain"],
  "1.17": ["Caves & Cliffs I", "Amethyst, Kupfer, Axolotl und Ziegen.", "amethyst"],
  "1.16": ["Nether Update", "Karmesin- und Wirrwälder, Piglins und Netherit.", "nether"],
  "1.15": ["Buzzy Bees", "Bienen, Honig und Bienenstöcke.", "honey"],
  "1.14": ["Village & Pillage", "Neue Dörfer, Plünderer und Armbrüste.", "village"],
  "1.13": ["Update Aquatic", "Ozeane, Schildkröten, Delfine und Seetang.", "ocean"],
  "1.12": ["World of Color", "Beton, glasierte Keramik und Papageien.", "color"],
  "1.11": ["Exploration Update", "Waldanwesen, Totems und Shulkerkisten.", "classic"],
  "1.10": ["Frostburn Update", "Magmablöcke, Eisbären und Nether-Warzenblöcke.", "classic"],
  "1.9": ["Combat Update", "Schild, Elytren und das neue Kampfsystem.", "classic"],
  "1.8": ["Bountiful Update", "Der Klassiker für PvP und viele Server.", "classic"],
  "1.7": ["The Update that Changed the World", "Neue Biome und eine neue Weltgenerierung.", "classic"],
  "1.6": ["Horse Update", "Pferde, Esel, Namensschilder und Ressourcenpakete.", "classic"],
  "1.5": ["Redstone Update", "Trichter, Spender, Komparatoren und Redstone-Blöcke.", "classic"],
  "1.4": ["Pretty Scary Update", "Wither, Hexen, Fledermäuse und Kommandoblöcke.", "classic"],
  "1.3": ["Minecraft 1.3", "Dorfbewohner handeln mit Smaragden, dazu Einzelspieler im LAN.", "classic"],
  "1.2": ["Minecraft 1.2", "Dschungel, Ozelots und ein neues Weltformat.", "classic"],
  "1.1": ["Minecraft 1.1", "Superflache Welten und neue Sprachen.", "classic"],
  "1.0": ["Adventure Update", "Die erste Vollversion: Ende, Enderdrache und Brauen.", "classic"],
};

// Families with a picture among the page's own files.
const BUNDLED_FAMILIES = ["1.6", "1.7", "1.8", "1.9", "1.10", "1.11", "1.12"];

// Loader key: [display name, hint], in the order the pickers offer them. The
// descriptions and hints are texts of the interface, translated where shown.
const LOADER_INFO = {
  vanilla: ["Vanilla", "Ohne Mods, so wie Mojang es baut."],
  fabric: ["Fabric", "Leicht und schnell, viele moderne Mods."],
  quilt: ["Quilt", "Fabric-kompatibel, offen entwickelt."],
  forge: ["Forge", "Der Klassiker für große Modpacks."],
  neoforge: ["NeoForge", "Der Nachfolger von Forge für neue Versionen."],
};

const CARD_PAGE = 24; // version cards added at a time
const CARD_PAGE_MARGIN = 300; // px from the grid's end that adds the next cards
const PICTURE_WAIT_MS = 1500;
const SIMPLE_PICKER_LIMIT = 80;
const INSTANCE_NAME_MAX = 60;
const ART_W = 64;
const ART_H = 36;

// Page-lifetime caches.
let versionList = null; // pending or settled answer of minecraft_versions
let versionImages = null; // pending or settled picture index
const artUrls = new Map(); // family -> promise of its drawn scene's object URL
let closeOpenDropdown = null; // closes the one open drop-down list

// ---------- version list and pictures ----------

function loadVersions() {
  if (!versionList) {
    const pending = invoke("minecraft_versions").catch((err) => {
      if (versionList === pending) versionList = null; // asked again next time
      throw err;
    });
    versionList = pending;
  }
  return versionList;
}

function emptyPictureIndex() {
  return { byId: new Map(), byFamily: new Map() };
}

function pictureIndex(pairs) {
  const index = emptyPictureIndex();
  for (const [id, url] of pairs) {
    index.byId.set(id, url);
    const family = familyOf(id);
    if (/^\d+\.\d+(\.\d+)?$/.test(id) && !index.byFamily.has(family)) index.byFamily.set(family, url);
  }
  return index;
}

function loadVersionImages() {
  if (!versionImages) {
    const pending = invoke("version_images").then(pictureIndex, () => {
      if (versionImages === pending) versionImages = null; // asked again next time; no message
      return emptyPictureIndex();
    });
    versionImages = pending;
  }
  return versionImages;
}

function familyOf(id) {
  return id.split(".").slice(0, 2).join(".");
}

function bundledImage(family) {
  return BUNDLED_FAMILIES.includes(family) ? `art/ver-${family}.webp` : undefined;
}

function pictureFor(entry, index) {
  if (entry.category === "aprilfools") return undefined;
  const lead = /^\d+\.\d+/.exec(entry.id);
  return index.byId.get(entry.id) ?? (lead ? index.byFamily.get(lead[0]) : undefined);
}

function familyInfo(family) {
  return FAMILY_INFO[family] ?? ["Minecraft " + family, "Neue Version von Mojang.", "future"];
}

// ---------- drawn scenes ----------

// 32-bit FNV-1a over the first UTF-16 unit of each code point.
function hashStr(text) {
  let hash = 2166136261;
  for (const ch of text) {
    hash ^= ch.charCodeAt(0);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return hash >>> 0;
}

// mulberry32: numbers from 0 up to 1.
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

function rgb(hex) {
  return [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
}

// Drawing primitives over a 64 by 36 canvas and one random sequence.
function painter(ctx, rnd) {
  const p = {
    rnd,
    px(x, y, w, h, color) {
      ctx.fillStyle = color;
      ctx.fillRect(Math.round(x), Math.round(y), w, h);
    },
    sky(from, to, rows = ART_H) {
      const a = rgb(from);
      const b = rgb(to);
      for (let y = 0; y < rows; y++) {
        const t = Math.floor((y / rows) * 6) / 6;
        const c = a.map((v, i) => Math.round(v + (b[i] - v) * t));
        p.px(0, y, ART_W, 1, `rgb(${c.join(",")})`);
      }
    },
    disk(cx, cy, r, color) {
      for (let dy = -r; dy <= r; dy++) {
        for (let dx = -r; dx <= r; dx++) if (dx * dx + dy * dy <= r * r + r / 2) p.px(cx + dx, cy + dy, 1, 1, color);
      }
    },
    noise(x, y, w, h, colors, chance = 1) {
      for (let yy = y; yy < y + h; yy++) {
        for (let xx = x; xx < x + w; xx++) {
          if (rnd() < chance) p.px(xx, yy, 1, 1, colors[Math.floor(rnd() * colors.length)]);
        }
      }
    },
    // Random single pixels: x across the picture, y from `top` to `bottom`.
    specks(count, color, bottom, top = 0) {
      for (let i = 0; i < count; i++) {
        const x = rnd() * ART_W;
        const y = top + rnd() * (bottom - top);
        p.px(x, y, 1, 1, typeof color === "function" ? color() : color);
      }
    },
  };
  return p;
}

const THEMES = {
  trial(p) {
    p.sky("#12323a", "#c9743a");
    for (let row = 0, y = 18; y < ART_H; row++, y += 6) {
      for (let x = row % 2 ? -3 : 0; x < ART_W; x += 6) {
        const r = p.rnd();
        p.px(x, y, 6, 6, r < 0.55 ? "#8c8f87" : r < 0.8 ? "#7a7d76" : r < 0.92 ? "#d9784a" : "#3fb59a");
        p.px(x, y, 6, 1, "#00000030");
        p.px(x, y, 1, 6, "#00000030");
      }
    }
    p.px(26, 6, 12, 10, "#14110f");
    p.px(28, 8, 8, 8, "#3a2c20");
    p.px(30, 10, 4, 2, "#9fe4ff");
    p.specks(9, "#9fe4ff", 16);
  },
  cherry(p) {
    p.sky("#f9d7e6", "#fff4f0", 22);
    p.px(0, 22, ART_W, 3, "#7ec850");
    p.px(0, 25, ART_W, ART_H - 25, "#5faa3a");
    p.px(31, 16, 4, 16, "#7a4f33");
    p.px(30, 30, 6, 2, "#5a3a24");
    for (const [x, y, r] of [[22, 12, 8], [34, 8, 9], [44, 13, 8], [33, 15, 7]]) p.disk(x, y, r, "#f4a6c4");
    for (const [x, y, r] of [[26, 10, 4], [38, 9, 5], [46, 14, 3]]) p.disk(x, y, r, "#fbd0e0");
    p.specks(18, "#f9b8d0", 34, 10);
  },
  wild(p) {
    p.sky("#0f2a1c", "#2f5d3a", 24);
    p.px(0, 24, ART_W, 3, "#2c4a3c");
    p.px(0, 27, ART_W, ART_H - 27, "#0b1620");
    p.noise(0, 28, ART_W, 8, ["#0b1620", "#10283a", "#19e0d2"], 0.3);
    for (const x of [8, 20, 34, 48, 58]) {
      p.px(x, 8, 2, 20, "#5b3a22");
      for (let i = 0; i <= 4; i++) {
        p.px(x - i, 26 + i / 2, 1, 2, "#5b3a22");
        p.px(x + 2 + i, 26 + i / 2, 1, 2, "#5b3a22");
      }
      p.disk(x + 1, 8, 5, "#2f7a3a");
    }
    p.specks(10, "#7ffff0", 35, 29);
  },
  mountain(p) {
    p.sky("#7ec0f0", "#dff0ff", 24);
    p.px(0, 28, ART_W, 8, "#4b4f57");
    p.noise(0, 28, ART_W, 8, ["#3d4048", "#5a5f69"], 0.5);
    p.px(26, 28, 12, 8, "#0c0d10");
    for (const [cx, top, half] of [[18, 6, 22], [44, 3, 26], [58, 12, 14]]) {
      const height = 28 - top;
      for (let y = top; y < 28; y++) {
        const w = (half * (y - top)) / height;
        p.px(cx - w, y, Math.round(2 * w) + 1, 1, y - top < height * 0.28 ? "#f4f8ff" : "#7d848f");
      }
    }
  },
  amethyst(p) {
    p.sky("#241040", "#5b2d86");
    p.px(0, 26, ART_W, 10, "#2a1a3a");
    p.noise(0, 26, ART_W, 10, ["#3a2550", "#1e1230"], 0.5);
    for (const [x, height] of [[8, 12], [14, 8], [26, 16], [34, 9], [46, 14], [54, 10]]) {
      for (let y = 0; y < height; y++) {
        const w = Math.max(1, Math.round(3 - (y / height) * 2.5));
        p.px(x - w, 28 - y, 2 * w + 1, 1, y % 5 === 0 ? "#e6c2ff" : "#a56bd6");
      }
      p.px(x - 1, 28 - height, 1, 1, "#ffffff");
    }
    p.specks(12, "#d9a8ff", 24);
  },
  nether(p) {
    p.sky("#2a0808", "#7a1a12");
    p.px(0, 24, ART_W, 12, "#5a1c1c");
    p.noise(0, 24, ART_W, 12, ["#4a1414", "#6e2424", "#3a0f0f"], 0.6);
    p.px(0, 30, ART_W, 3, "#ff7a1a");
    p.noise(0, 30, ART_W, 3, ["#ffc94a", "#ff5a0a"], 0.5);
    for (const [x, cap] of [[12, "#b8282a"], [28, "#1fa89a"], [46, "#b8282a"], [56, "#1fa89a"]]) {
      p.px(x, 12, 2, 14, "#4a2230");
      p.disk(x + 1, 11, 5, cap);
    }
    p.specks(14, "#ff9a3a", 24);
  },
  honey(p) {
    p.sky("#f2b01e", "#ffd96a");
    for (let row = 0; row < 7; row++) {
      for (let col = 0; col < 12; col++) {
        const x = col * 6 - (row % 2 ? 3 : 0);
        const y = row * 5;
        p.px(x + 1, y, 4, 1, "#d98a0a");
        p.px(x, y + 1, 6, 3, "#e89a14");
        p.px(x + 1, y + 4, 4, 1, "#d98a0a");
        p.px(x + 1, y + 1, 2, 1, "#ffe08a");
      }
    }
    p.px(40, 12, 7, 4, "#ffd21e");
    p.px(42, 12, 1, 4, "#1c1408");
    p.px(45, 12, 1, 4, "#1c1408");
    p.px(41, 10, 3, 2, "#e8f6ff");
    p.px(46, 13, 2, 1, "#1c1408");
  },
  village(p) {
    p.sky("#f08a3a", "#6a3a8a", 24);
    p.disk(48, 18, 5, "#ffd98a");
    p.px(0, 24, ART_W, 12, "#5f9a3c");
    for (const [x, width, wall] of [[6, 14, "#8a6a44"], [26, 12, "#9a9a96"], [44, 16, "#8a6a44"]]) {
      p.px(x, 16, width, 12, wall);
      for (let i = 0; i < 6; i++) p.px(x + i, 15 - i, width - 2 * i, 1, "#5a2e22");
      p.px(x + Math.floor(width / 2) - 1, 22, 3, 6, "#3a2414");
      p.px(x + 2, 18, 3, 3, "#ffd25a");
    }
  },
  ocean(p) {
    p.sky("#2a7fd0", "#0c2f6a");
    p.px(0, 28, ART_W, 8, "#d8c88a");
    p.noise(0, 28, ART_W, 8, ["#c4b478", "#e6d89a"], 0.4);
    for (let i = 0; i < 6; i++) p.px(8 + 11 * i, 0, 2, 14, "#7fc0ff40");
    for (const x of [6, 18, 40, 54]) {
      for (let y = 14; y <= 27; y++) p.px(x + Math.round(Math.sin(y / 2 + x) * 1.2), y, 1, 1, "#2fa04a");
    }
    p.px(28, 22, 7, 4, "#3a9a4a");
    p.px(30, 20, 3, 2, "#2a7a38");
    p.px(34, 23, 3, 2, "#78c070");
    p.px(27, 25, 2, 1, "#78c070");
  },
  color(p) {
    const wool = ["#f9fafa", "#f08a14", "#c64fbd", "#3ab3da", "#f8c627", "#70b919", "#ed8dac", "#16a3a0", "#8932b8", "#3c44aa", "#b02e26", "#5e7c16"];
    for (let y = 0; y < ART_H; y += 6) {
      for (let x = 0; x < ART_W; x += 6) {
        p.px(x, y, 6, 6, wool[Math.floor(p.rnd() * wool.length)]);
        p.px(x, y, 6, 1, "#ffffff30");
        p.px(x, y + 5, 6, 1, "#00000030");
      }
    }
    p.disk(48, 10, 4, "#ffffff55");
  },
  classic(p, family) {
    p.sky(["#7ec8f0", "#8ad0e8", "#9ad8f4", "#78bce6"][hashStr(family) % 4], "#e6f6ff", 22);
    p.px(0, 22, ART_W, 3, "#5faa3a");
    p.px(0, 25, ART_W, ART_H - 25, "#7a5a3a");
    p.noise(0, 25, ART_W, ART_H - 25, ["#6e4e30", "#85643f", "#5e4228"], 0.6);
    p.px(46, 4, 7, 7, "#fff2a8");
    p.px(48, 6, 3, 3, "#ffe35a");
    for (const [x, y] of [[8, 6], [24, 10], [34, 4]]) {
      p.px(x, y, 9, 3, "#ffffff");
      p.px(x + 2, y - 1, 5, 1, "#ffffff");
    }
  },
  future(p) {
    p.sky("#0b0f2a", "#3a2a7a");
    p.px(0, 26, ART_W, 10, "#1a1d3a");
    p.noise(0, 26, ART_W, 10, ["#242850", "#14172e"], 0.6);
    for (const [x, height, color] of [[10, 10, "#55e0c0"], [22, 15, "#7a9cff"], [38, 12, "#c78aff"], [52, 9, "#55e0c0"]]) {
      p.px(x, 26 - height, 5, height, color);
      p.px(x, 26 - height, 5, 1, "#ffffff90");
      p.px(x + 4, 26 - height, 1, height, "#00000030");
    }
    p.specks(26, () => (p.rnd() < 0.3 ? "#ffd98a" : "#cfd8ff"), 24);
  },
};

// The family's scene on a new 64 by 36 canvas; the same family always gives the same pixels.
function drawArtRaw(family) {
  const canvas = document.createElement("canvas");
  canvas.width = ART_W;
  canvas.height = ART_H;
  const p = painter(canvas.getContext("2d"), seeded(hashStr(family)));
  THEMES[familyInfo(family)[2]](p, family);
  return canvas;
}

function artUrl(family) {
  if (!artUrls.has(family)) {
    const url = new Promise((resolve, reject) =>
      drawArtRaw(family).toBlob((blob) => (blob ? resolve(URL.createObjectURL(blob)) : reject(new Error("scene not drawn")))),
    );
    artUrls.set(family, url);
  }
  return artUrls.get(family);
}

function drawArt(family) {
  const img = h("img", { class: "vart", alt: "" });
  artUrl(family).then(
    (url) => (img.src = url),
    () => {}, // a canvas that cannot be encoded leaves the card's own surface
  );
  return img;
}

// ---------- drop-down ----------

// The launcher's own drop-down: options are [key, label, thumb?] where thumb
// makes a fresh thumbnail element; labels and the control's `label` are shown
// as given. `el.value` reads and sets the key (setting it never calls onChange).
function dropdown({ options, value, onChange, label }) {
  let current = value;
  let menu = null;
  let detach = null;
  const text = h("span", { class: "dd-label" });
  const btn = h(
    "button",
    { type: "button", class: "dd-btn", "aria-haspopup": "listbox", "aria-expanded": "false", "aria-label": label },
    text,
    h("span", { class: "dd-chev", "aria-hidden": "true" }),
  );
  const el = h("div", { class: "dd" }, btn);
  const shown = () => options.find(([key]) => key === current) ?? options[0];

  function paint() {
    const option = shown();
    text.textContent = option ? String(option[1]) : "";
    btn.querySelector(".dd-thumb")?.remove();
    if (option?.[2]) {
      const thumb = option[2]();
      thumb.classList.add("dd-thumb");
      btn.prepend(thumb);
    }
  }

  function close() {
    if (!menu) return;
    menu.remove();
    menu = null;
    detach();
    el.classList.remove("open");
    btn.setAttribute("aria-expanded", "false");
    if (closeOpenDropdown === close) closeOpenDropdown = null;
  }

  function choose(key) {
    close();
    btn.focus();
    if (key === current) return;
    current = key;
    paint();
    onChange?.(key);
  }

  function onKey(e) {
    if (!menu) return;
    const items = [...menu.querySelectorAll(".menu-item")];
    const at = items.indexOf(document.activeElement);
    let next = null;
    if (e.key === "Escape") {
      e.stopPropagation(); // a dialog around the control stays open
      close();
      btn.focus();
    } else if (isTabKey(e)) {
      // Tab leaves an open list as it leaves the closed control: the list
      // closes and the key goes on from the button, to the next control (or
      // the one before with Shift), inside a dialog round the dialog.
      close();
      btn.focus({ preventScroll: true });
    } else if (e.key === "ArrowDown") next = Math.min(items.length - 1, at + 1);
    else if (e.key === "ArrowUp") next = Math.max(0, at - 1);
    else if (e.key === "Home") next = 0;
    else if (e.key === "End") next = items.length - 1;
    if (next !== null) {
      e.preventDefault();
      items[next]?.focus();
    }
  }

  function place() {
    const r = btn.getBoundingClientRect();
    Object.assign(menu.style, { position: "fixed", right: "auto", width: "auto", minWidth: `${r.width}px` });
    const below = window.innerHeight - r.bottom - 12;
    const opensBelow = below >= Math.min(menu.offsetHeight, 220);
    // The list stays inside the window: its height is capped by the side it opens on.
    menu.style.maxHeight = `${Math.max(160, opensBelow ? below : r.top - 20)}px`;
    const mh = menu.offsetHeight;
    menu.style.left = `${Math.max(8, Math.min(r.left, window.innerWidth - menu.offsetWidth - 8))}px`;
    menu.style.top = `${opensBelow ? r.bottom + 6 : Math.max(8, r.top - mh - 6)}px`;
  }

  function open() {
    closeOpenDropdown?.();
    const picked = shown()?.[0];
    menu = h(
      "div",
      { class: "menu dd-menu", role: "listbox", "aria-label": label, onkeydown: onKey },
      options.map(([key, name, thumb]) => {
        const on = key === picked;
        return h(
          "button",
          { type: "button", class: on ? "menu-item on" : "menu-item", role: "option", "aria-selected": String(on), onclick: () => choose(key) },
          thumb && thumb(),
          h("span", { class: "grow" }, String(name)),
          on && icon("check"),
        );
      }),
    );
    document.body.append(menu);
    place();
    el.classList.add("open");
    btn.setAttribute("aria-expanded", "true");
    const focus = menu.querySelector(".menu-item.on") ?? menu.querySelector(".menu-item");
    focus?.focus();
    focus?.scrollIntoView({ block: "nearest" });
    // A press anywhere else closes the list, seen before any other handler.
    const outside = (e) => {
      if (!menu?.contains(e.target) && !el.contains(e.target)) close();
    };
    document.addEventListener("pointerdown", outside, true);
    window.addEventListener("resize", close);
    detach = () => {
      document.removeEventListener("pointerdown", outside, true);
      window.removeEventListener("resize", close);
    };
    closeOpenDropdown = close;
  }

  btn.addEventListener("click", () => (menu ? close() : open()));
  el.addEventListener("keydown", onKey);
  Object.defineProperty(el, "value", {
    get: () => current,
    set: (key) => {
      current = key;
      paint();
    },
  });
  paint();
  return el;
}

// ---------- creating an instance ----------

function labelled(label, control) {
  return h("label", { class: "vfield" }, h("span", { class: "small dim" }, label), control);
}

function nameField() {
  // The name it suggests is the interface's, in its language; the name given is the user's.
  return h("input", { type: "text", class: "field", maxlength: INSTANCE_NAME_MAX, value: tr("Mein Modpack"), "aria-label": tr("Name") });
}

function loaderPicture(loader) {
  if (loader === "vanilla") return cube("vanilla", "sm");
  const file = `art/loader-${loader}.${loader === "forge" ? "jpg" : "png"}`;
  return h("img", { class: "lico", src: file, alt: "", width: 34, height: 34 });
}

function waitFor(ms, value) {
  return new Promise((done) => setTimeout(() => done(value), ms));
}

async function createDialog() {
  let list;
  try {
    list = await loadVersions();
  } catch (err) {
    toast(errorText(err), true);
    return;
  }
  if (state.settings?.version_picker === "simple") {
    createDialogSimple(list);
    return;
  }
  const picturesOn = state.settings?.version_pictures !== false;
  // The pictures get 1500 ms; a slower answer still fills the cache for later.
  const index = picturesOn ? await Promise.race([loadVersionImages(), waitFor(PICTURE_WAIT_MS, emptyPictureIndex())]) : emptyPictureIndex();
  const picker = versionPicker(list, index, picturesOn);
  openModal(picker.dialog);
  picker.opened();
}

function versionPicker(list, index, picturesOn) {
  const groups = VERSION_GROUPS.filter(([key]) => list.some((e) => e.category === key));
  const releases = list.filter((e) => e.category === "release");
  const families = [...new Set(releases.map((e) => familyOf(e.id)))];
  const sel = { group: "release", family: "", version: "", loader: "fabric" };
  const cards = new Map(); // group -> { keys, nodes }

  const grid = h("div", { class: "vgrid" });
  const info = h("div", { class: "vinfo sunk" });
  const warning = h(
    "p",
    { class: "small", style: "color: #ffd35a", hidden: true },
    tr("Snapshots, Experimente und Aprilscherze laufen nur ohne Loader und sind nicht für Spielstände gedacht, die du behalten willst."),
  );
  const chips = h("div", { class: "vchips" });
  const loaders = h("div", { class: "vloaders" });
  const subField = h("div", { class: "vfield" }, h("span", { class: "small dim" }, tr("Unterversion")), chips);
  const loaderField = h("div", { class: "vfield" }, h("span", { class: "small dim" }, tr("Loader")), loaders);
  const name = nameField();
  const create = h("button", { type: "button", class: "btn primary xl", onclick: () => submit() });

  function photo(url, fallback) {
    const img = h("img", { class: "vart photo", src: url, alt: "", loading: "lazy", decoding: "async", referrerpolicy: "no-referrer" });
    img.addEventListener("error", () => img.replaceWith(drawArt(fallback)), { once: true });
    return img;
  }

  function card(key, small, picture, scene, label, ...kids) {
    return h(
      "div",
      {
        class: small ? "vcard small" : "vcard",
        "data-key": key,
        role: "button",
        tabindex: "0",
        "aria-label": label,
        "aria-pressed": "false",
        onclick: () => pick(key),
        onkeydown: (e) => {
          if (e.key === "Enter" || e.key === " ") {
            e.preventDefault();
            pick(key);
          }
        },
      },
      picture ? photo(picture, scene) : drawArt(scene),
      h("div", { class: "vshade" }),
      kids,
    );
  }

  function releaseCard(family) {
    const title = FAMILY_INFO[family]?.[0];
    const picture = picturesOn ? (index.byFamily.get(family) ?? bundledImage(family)) : undefined;
    return card(
      family,
      false,
      picture,
      family,
      title ? `${family} ${title}` : family,
      h("span", { class: "vnum" }, family),
      h("span", { class: "vname" }, title ?? ""),
    );
  }

  function versionCard(entry) {
    const picture = picturesOn ? pictureFor(entry, index) : undefined;
    return card(entry.id, true, picture, "1.8", entry.id, h("span", { class: "vnum small" }, entry.id));
  }

  function groupEntries() {
    return list.filter((e) => e.category === sel.group);
  }

  function groupCards() {
    if (!cards.has(sel.group)) {
      const keys = sel.group === "release" ? families : groupEntries().map((e) => e.id);
      cards.set(sel.group, { keys, nodes: [] });
    }
    return cards.get(sel.group);
  }

  // Release families come all at once, the other groups 24 cards at a time.
  function addCards() {
    const set = groupCards();
    const from = set.nodes.length;
    const upTo = sel.group === "release" ? set.keys.length : Math.min(set.keys.length, from + CARD_PAGE);
    const entries = sel.group === "release" ? null : groupEntries();
    const fresh = [];
    for (let i = from; i < upTo; i++) fresh.push(entries ? versionCard(entries[i]) : releaseCard(set.keys[i]));
    set.nodes.push(...fresh);
    return fresh;
  }

  function checkSelection() {
    if (sel.group === "release") {
      if (!families.includes(sel.family)) sel.family = families[0] ?? "";
      const ofFamily = releases.filter((e) => familyOf(e.id) === sel.family);
      if (!ofFamily.some((e) => e.id === sel.version)) sel.version = ofFamily[0]?.id ?? "";
    } else {
      const ids = groupEntries().map((e) => e.id);
      if (!ids.includes(sel.version)) sel.version = ids[0] ?? "";
    }
  }

  function fill() {
    const set = groupCards();
    if (!set.nodes.length) addCards();
    grid.replaceChildren(...set.nodes);
    grid.scrollTop = 0;
    checkSelection();
    paint();
  }

  function pick(key) {
    if (sel.group === "release") {
      sel.family = key;
      sel.version = releases.find((e) => familyOf(e.id) === key)?.id ?? "";
    } else sel.version = key;
    paint();
  }

  function paint() {
    const release = sel.group === "release";
    const chosen = release ? sel.family : sel.version;
    for (const node of grid.children) {
      const on = node.dataset.key === chosen;
      node.setAttribute("aria-pressed", String(on));
      node.classList.toggle("on", on);
    }
    if (release) {
      const [title, description] = familyInfo(sel.family);
      info.replaceChildren(h("h3", null, title), h("p", { class: "small dim" }, tr(description)));
      chips.replaceChildren(
        ...releases
          .filter((e) => familyOf(e.id) === sel.family)
          .map((e) => {
            const on = e.id === sel.version;
            return h(
              "button",
              { type: "button", class: on ? "vchip on" : "vchip", "aria-pressed": String(on), onclick: () => ((sel.version = e.id), paint()) },
              e.id,
            );
          }),
      );
      loaders.replaceChildren(
        ...Object.entries(LOADER_INFO).map(([key, [label, hint]]) => {
          const on = key === sel.loader;
          return h(
            "button",
            { type: "button", class: on ? "vloader on" : "vloader", "aria-pressed": String(on), "data-loader": key, onclick: () => ((sel.loader = key), paint()) },
            loaderPicture(key),
            h("span", { class: "vl-name" }, label),
            h("span", { class: "vl-hint" }, tr(hint)),
          );
        }),
      );
    } else {
      info.replaceChildren(h("h3", null, "Minecraft " + sel.version));
    }
    subField.hidden = !release;
    loaderField.hidden = !release;
    warning.hidden = release;
    const badge = release ? `${sel.version} · ${LOADER_INFO[sel.loader][0]}` : sel.version;
    create.replaceChildren(h("span", null, tr("Erstellen")), h("span", { class: "count" }, badge));
  }

  async function submit() {
    create.disabled = true;
    try {
      await call("create_instance", {
        name: name.value,
        mcVersion: sel.version,
        loader: sel.group === "release" ? sel.loader : "vanilla",
      });
    } catch {
      create.disabled = false; // the toast has shown the error; the dialog stays
      return;
    }
    closeModal();
    refresh();
  }

  grid.addEventListener("scroll", () => {
    if (sel.group === "release") return;
    if (grid.scrollTop + grid.clientHeight < grid.scrollHeight - CARD_PAGE_MARGIN) return;
    grid.append(...addCards());
    paint();
  });

  const switcher =
    groups.length > 1 &&
    segmented(
      groups.map(([key, label]) => [key, tr(label)]),
      sel.group,
      (key) => {
        sel.group = key;
        fill();
      },
    );
  const dialog = h(
    "div",
    { class: "dialog block fancy vpick" },
    h(
      "div",
      { class: "vtop" },
      h("div", { class: "grow" }, h("h2", null, tr("Neues Modpack")), h("p", { class: "small dim" }, tr("Wähle eine Minecraft-Version"))),
      switcher,
    ),
    h("div", { class: "vbody" }, grid, h("div", { class: "vside" }, labelled(tr("Name"), name), info, warning, subField, loaderField, h("div", { class: "vfoot" }, create))),
  );
  fill();
  return {
    dialog,
    opened() {
      name.focus();
      name.select();
    },
  };
}

function createDialogSimple(list) {
  const entries = list.slice(0, SIMPLE_PICKER_LIMIT);
  const name = nameField();
  const version = dropdown({ options: entries.map((e) => [e.id, e.id]), value: entries[0]?.id, label: tr("Minecraft-Version") });
  const loader = dropdown({ options: Object.keys(LOADER_INFO).map((key) => [key, key]), value: "vanilla", label: tr("Loader") });
  const create = async () => {
    try {
      await call("create_instance", { name: name.value, mcVersion: version.value, loader: loader.value });
    } catch {
      return; // the toast has shown the error; the dialog stays
    }
    closeModal();
    refresh();
  };
  openModal(
    h(
      "div",
      { class: "dialog block" },
      h("h2", null, tr("Neues Modpack")),
      labelled(tr("Name"), name),
      labelled(tr("Minecraft-Version"), version),
      labelled(tr("Loader"), loader),
      h("div", { class: "vfoot" }, h("button", { type: "button", class: "btn primary", onclick: create }, tr("Erstellen"))),
    ),
  );
  name.focus();
  name.select();
}

// ---------- import and files to fetch by hand ----------

async function importFile() {
  let path;
  try {
    path = await call("pick_pack_file");
  } catch {
    return;
  }
  if (!path) return; // the dialog was cancelled
  toast(tr("Import läuft …"));
  let result;
  try {
    result = await call("import_pack_file", { path });
  } catch {
    return;
  }
  toast(tr`„${result.instance.name}“ importiert`);
  packResultDialog(result);
  refresh();
}

// What a pack install or import leaves to the user, from its answer: the
// files to fetch by hand, and the files of the pack that were not written
// because an earlier file of the pack had taken their place. Nothing when
// there is neither.
function packResultDialog(result) {
  const manual = result?.manual ?? [];
  const skipped = result?.skipped ?? [];
  if (!manual.length && !skipped.length) return;
  // A heading, what it means, and the list.
  const part = (title, text, list) => [h("h2", null, title), h("p", { class: "dim" }, text), list];
  openModal(
    h(
      "div",
      { class: "dialog block" },
      manual.length > 0 &&
        part(
          tr("Manuelle Downloads nötig"),
          tr(
            "CurseForge erlaubt keinem Launcher, diese Dateien herunterzuladen. Lade sie auf der CurseForge-Website herunter und lege sie in den Mods-Ordner der Instanz.",
          ),
          h("ul", { class: "manual" }, manual.map((f) => h("li", null, f.name))),
        ),
      skipped.length > 0 &&
        part(
          tr("Nicht übernommene Dateien"),
          tr(
            "Diese Dateien des Modpacks landen an derselben Stelle wie eine Datei, die im Modpack vor ihnen steht. Übernommen wurde die erste; die genannten findest du nur im Modpack selbst.",
          ),
          h(
            "ul",
            { class: "manual skipped" },
            skipped.map((s) =>
              h("li", null, s.name, h("span", { class: "dim" }, s.kept === s.name ? tr(" – gleicher Name weiter vorn") : [tr(" – Stelle belegt von "), s.kept])),
            ),
          ),
        ),
      h("div", { class: "vfoot" }, h("button", { type: "button", class: "btn primary", onclick: closeModal }, tr("Schließen"))),
    ),
  );
}
