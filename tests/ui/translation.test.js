// The translation table and tr(), loaded from ui/i18n.js as the page loads
// it; the scripts' German literals against the table; and the sweep of ui/
// for anything that parses markup into the page.

const { test } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");
const { UI } = require("./harness.js");

function loadI18n() {
  const ctx = vm.createContext({});
  vm.runInContext(fs.readFileSync(path.join(UI, "i18n.js"), "utf8"), ctx);
  return vm.runInContext("({ EN, PATTERNS, tr, lang: (l) => { LANG = l; } })", ctx);
}

const i18n = loadI18n();
function trIn(lang, text) {
  i18n.lang(lang);
  return i18n.tr(text);
}

test("tr: entries, surrounding white space, patterns and texts without either", () => {
  const cases = [
    ["Start", "Home"],
    ["  Suche  ", "  Search  "],
    ["Zuletzt vor 5 Min.", "Last played 5 min ago"],
    ["„Mein Pack“ installiert", "“Mein Pack” installed"],
    ["Sodium installiert", "Sodium installed"],
    ["Gruppe für 1 Eintrag", "Group for 1 entry"],
    ["Gruppe für 3 Einträge", "Group for 3 entries"],
    ["1 Instanz bereit", "1 instance ready"],
    ["4 Instanzen bereit", "4 instances ready"],
    ["  von Jeb", "  by Jeb"],
    ["Version 1.2 ist verfügbar (du hast 1.1).", "Version 1.2 is available (you have 1.1)."],
    ["Zeigt nur Mods für Minecraft 1.21 mit Fabric. Benötigte Mods werden automatisch mitinstalliert.",
      "Only shows mods for Minecraft 1.21 with Fabric. Required mods are installed automatically."],
    ["Zeigt nur Mods für Minecraft 1.21 mit Fabric. Benötigte Mods werden automatisch mitinstalliert. CurseForge schaltest du in den Einstellungen mit deinem API-Key frei.",
      "Only shows mods for Minecraft 1.21 with Fabric. Required mods are installed automatically. You unlock CurseForge in the options with your API key."],
    ["3 Abhängigkeiten · 1 installiert", "3 dependencies · 1 installed"],
    ["Weiteres Fenster (2 offen)", "Another window (2 open)"],
    ["Lizenz: MIT", "License: MIT"],
    ["Discord Application ID must contain 17–20 digits", "Discord Application ID must contain 17–20 digits"],
    ["login required", "login required"],
    ["Ein ganz neuer Satz ohne Eintrag", "Ein ganz neuer Satz ohne Eintrag"],
    ["", ""],
  ];
  for (const [german, english] of cases) {
    assert.equal(trIn("en", german), english, german);
    assert.equal(trIn("de", german), german, `${german} stays German in German mode`);
  }
  assert.equal(trIn("en", 0), 0, "a value that is not a text comes back as it is");
  assert.equal(trIn("en", "constructor"), "constructor", "only the table's own entries count");
});

test("a sentence with values: each name comes back as given, never read as part of the sentence; numbers are read", () => {
  const { tr } = i18n;
  const cases = [
    [(n) => tr`„${n}“ löschen?`, "Welten", "Delete “Welten”?", "„Welten“ löschen?"],
    [(n) => tr`${n} installiert`, "Einstellungen", "Einstellungen installed", "Einstellungen installiert"],
    // Joined into the sentence, these names would match another pattern first.
    [(n) => tr`${n} installiert`, "„Sodium“", "„Sodium“ installed", "„Sodium“ installiert"],
    [(n) => tr`${n} installiert`, "3 Abhängigkeiten · 1", "3 Abhängigkeiten · 1 installed", "3 Abhängigkeiten · 1 installiert"],
    [(n) => tr`Gruppe: ${n}`, "Konto: Steve", "Group: Konto: Steve", "Gruppe: Konto: Steve"],
    [(n) => tr`  von ${n}`, "von Neumann", "  by von Neumann", "  von von Neumann"],
    [(n) => tr`Weiteres Fenster (${n} offen)`, 3, "Another window (3 open)", "Weiteres Fenster (3 offen)"],
    [(n) => tr`${n} und ${2} benötigte Mods installiert`, "\ue001", "\ue001 and 2 required mods installed", "\ue001 und 2 benötigte Mods installiert"],
  ];
  for (const [sentence, value, english, german] of cases) {
    i18n.lang("en");
    assert.equal(sentence(value), english, english);
    i18n.lang("de");
    assert.equal(sentence(value), german, german);
  }
});

test("every entry has an English text without an address, and every pattern is anchored", () => {
  assert.ok(Object.keys(i18n.EN).length >= 407);
  assert.ok(i18n.PATTERNS.length >= 48);
  for (const [german, english] of Object.entries(i18n.EN)) {
    assert.equal(typeof english, "string", german);
    assert.ok(english.length > 0, german);
    assert.doesNotMatch(english, /https?:|www\.|@\w+\.\w/, `no address in the English of ${german}`);
    assert.doesNotMatch(german, /https?:|www\.|@\w+\.\w/, `no address in ${german}`);
  }
  // Every pattern is anchored at both ends.
  for (const [re] of i18n.PATTERNS) assert.match(re.source, /^\^.*\$$/, re.source);
});

// String literals and the static parts of template literals of a script.
function literals(source) {
  const out = [];
  let i = 0;
  let prev = "";
  const n = source.length;
  while (i < n) {
    const c = source[i];
    if (c === "/" && source[i + 1] === "/") {
      i = source.indexOf("\n", i);
      if (i < 0) break;
      continue;
    }
    if (c === "/" && source[i + 1] === "*") {
      i = source.indexOf("*/", i) + 2;
      continue;
    }
    if (c === '"' || c === "'") {
      let j = i + 1;
      let s = "";
      while (source[j] !== c) {
        if (source[j] === "\\") {
          const escape = /^\\(?:u\{[0-9a-fA-F]+\}|u[0-9a-fA-F]{4}|x[0-9a-fA-F]{2}|[^])/.exec(source.slice(j, j + 12))[0];
          s += escape.length > 2 ? String.fromCodePoint(parseInt(escape.slice(2).replace(/[{}]/g, ""), 16)) : JSON.parse(`"${escape}"`);
          j += escape.length;
        } else s += source[j++];
      }
      out.push(s);
      i = j + 1;
      prev = c;
      continue;
    }
    if (c === "`") {
      let j = i + 1;
      let s = "";
      const parts = [];
      while (source[j] !== "`") {
        if (source[j] === "$" && source[j + 1] === "{") {
          parts.push(s);
          s = "";
          let depth = 1;
          j += 2;
          while (depth) {
            if (source[j] === "{") depth++;
            if (source[j] === "}") depth--;
            j++;
          }
        } else s += source[j++];
      }
      parts.push(s);
      // A sentence with values in it reads as a whole, a sample value in each gap.
      out.push(parts.length > 1 && parts.some(looksLikeText) ? parts.join("7") : s);
      i = j + 1;
      prev = c;
      continue;
    }
    if (c === "/" && /[(,=:[!&|?{};]|^$/.test(prev)) {
      // a regular expression literal
      let j = i + 1;
      while (source[j] !== "/") j += source[j] === "\\" ? 2 : 1;
      i = j + 1;
      prev = "/";
      continue;
    }
    if (!/\s/.test(c)) prev = c;
    i++;
  }
  return out;
}

// Looks like a text a person reads: a capital or a German letter or sign,
// and not a path, a selector, an SVG path or a function name.
function looksLikeText(s) {
  if (!/[A-ZÄÖÜäöüß„“…–←↗♥]/.test(s)) return false;
  if (/:\/\/|^[\w-]+\.(png|svg|jpg|js|css|html)$/.test(s)) return false;
  if (/^[#.[]/.test(s) || /\[[\w-]+(=|\])/.test(s)) return false;
  if (/^M[\d\s.,MLHVCSQTAZmlhvcsqtaz-]+$/.test(s)) return false;
  if (/^[a-z]+[A-Z]\w*\(?$/.test(s)) return false;
  return true;
}

// Texts that read the same in both languages, and literals that look like
// text but are never shown.
const SAME_IN_BOTH = new Set([
  "Quillmarsh Launcher", "Beta", "Screenshots", "Updates", "Gold", "Releases", "Snapshots", "Name", "Loader", "Minecraft ",
  "Deutsch", "English", "Modrinth", "CurseForge", "Discord Rich Presence",
  "Vanilla", "Fabric", "Quilt", "Forge", "NeoForge",
  "NOT AN OFFICIAL MINECRAFT PRODUCT. NOT APPROVED BY OR ASSOCIATED WITH MOJANG OR MICROSOFT.",
  " GB", " MB", " KB", // units
  "← ", // before a modpack's own title
  // Titles of the release families, names of their own.
  "Minecraft 26.3", "Minecraft 26.2", "Minecraft 26.1", "Tricky Trials", "Trails & Tales", "The Wild", "Caves & Cliffs II",
  "Caves & Cliffs I", "Nether Update", "Buzzy Bees", "Village & Pillage", "Update Aquatic", "World of Color",
  "Exploration Update", "Frostburn Update", "Combat Update", "Bountiful Update", "The Update that Changed the World",
  "Horse Update", "Redstone Update", "Pretty Scary Update", "Minecraft 1.3", "Minecraft 1.2", "Minecraft 1.1", "Adventure Update",
]);
const NOT_SHOWN = new Set([
  "Escape", "Enter", "Tab", "ArrowDown", "ArrowUp", "Home", "End", // key names
  "Cancel", // the English cancel label the dialog layer removes
  "Vanilla loads no mods", // a reason as the native side names it, looked up for its German text
]);
// Sentences the scripts join from pieces and numbers or names: a piece found
// in one of them counts as translated when the whole sentence is.
const JOINED = [
  "Zuletzt vor 5 Min.",
  "Zuletzt vor 3 Std.",
  "Zuletzt vor 2 Tagen",
  "1 Std. 5 Min. gespielt",
  "100 Std. gespielt",
  "Weiteres Fenster (3 offen)",
  "„Steve“ exportieren",
  "„Steve“ löschen?",
  "„Steve“ importiert",
  "„Steve“ erstellt",
  "Version 1.2 ist verfügbar",
  "In Gruppe „Steve“ gelegt",
  "Gruppe für 1 Eintrag",
  "Zeigt nur Mods für Minecraft 1.21 mit Fabric. Beim Installieren fragen wir, ob benötigte Mods mitkommen sollen.",
  "Nichts gefunden für 1.21 mit Fabric.",
  "Dieser Mod braucht einen weiteren Mod, damit er läuft:",
  "Dieser Mod braucht 7 weitere Mods, damit er läuft:",
  "Mit Abhängigkeit installieren",
  "Auf Modrinth öffnen ↗",
];

test("every German text the scripts show changes in English mode", () => {
  const dir = path.join(UI, "js");
  const found = [];
  for (const file of fs.readdirSync(dir, { recursive: true }).filter((f) => f.endsWith(".js"))) {
    for (const s of literals(fs.readFileSync(path.join(dir, file), "utf8"))) {
      if (looksLikeText(s)) found.push([file, s]);
    }
  }
  assert.ok(found.some(([, s]) => s === "Hauptmenü"), "the literal scan finds the frame's texts");
  const untranslated = [];
  for (const [file, s] of found) {
    if (SAME_IN_BOTH.has(s) || NOT_SHOWN.has(s)) {
      assert.equal(trIn("en", s), s, `${s} is listed as unchanged`);
      continue;
    }
    if (i18n.EN[s] === s) continue; // an entry that reads the same in English
    // A fragment joined with a name or a number before the builder sees it.
    const forms = [s, s + "Steve", "Steve" + s, s + "7", "7" + s, ...JOINED.filter((j) => j.includes(s))];
    if (!forms.some((f) => trIn("en", f) !== f)) untranslated.push(`${file}: ${JSON.stringify(s)}`);
  }
  assert.deepEqual(untranslated, []);
});

test("nothing in ui/ parses markup into the page", () => {
  // Descriptions are read by the renderer's own HTML reader into a tree of
  // plain objects: not even a windowless document is parsed.
  const banned = /\b(innerHTML|outerHTML|insertAdjacentHTML|document\.write|createContextualFragment|DOMParser)\b/;
  const hits = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (/\.(js|html)$/.test(entry.name)) {
        fs.readFileSync(full, "utf8")
          .split("\n")
          .forEach((line, n) => {
            if (banned.test(line)) hits.push(`${path.relative(UI, full)}:${n + 1}: ${line.trim()}`);
          });
      }
    }
  };
  walk(UI);
  assert.deepEqual(hits, []);
  const html = fs.readFileSync(path.join(UI, "index.html"), "utf8");
  assert.doesNotMatch(html, /<script(?![^>]*\bsrc=)[^>]*>/, "no inline script");
  assert.doesNotMatch(html, /\son\w+=/, "no inline event handler");
});

test("the main page loads its scripts deferred, in the fixed order", () => {
  const html = fs.readFileSync(path.join(UI, "index.html"), "utf8");
  const scripts = [...html.matchAll(/<script ([^>]*)><\/script>/g)].map((m) => m[1]);
  const description = ["entities", "html_tokenizer", "html_open_elements", "html_formatting_list", "html_tree", "common", "text_cost", "place", "markdown", "html"].map((s) => `description/${s}`);
  const order = ["base", "player", "scene", "nav", "art", "home", "shared", ...description, "library", "versions", "instance", "content", "discover", "settings", "setup", "boot"];
  assert.deepEqual(scripts, ['defer src="i18n.js"', ...order.map((s) => `defer src="js/${s}.js"`)]);
  for (const s of order) assert.ok(fs.existsSync(path.join(UI, "js", `${s}.js`)), `${s}.js exists`);
});
