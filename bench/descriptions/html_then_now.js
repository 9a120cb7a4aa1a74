// HTML descriptions as catalogues send them (German, with headings,
// paragraphs of bold words, links and emphasis, lists, tables, pictures and
// styled spans), drawn by the renderer of an earlier commit and by ours, side
// by side in the real window (Xvfb, WebKitGTK), alternating, each sample on a
// page loaded anew, so that its scripts run as cold as a first description
// after a start. Prints, per size, the median of each and their ratio: parse
// (the text into a tree), walk (that tree into the renderer's), place (the
// page's nodes) and the whole, from the project page's start until two frames
// after it is built. A page's time swings by tens of milliseconds from one
// sample to the next (a collection of garbage, a timer of the page's own), so
// the medians take 21 rounds unless told otherwise, and the spread of each
// (its middle half) is printed beside them.
//
//   node bench/descriptions/html_then_now.js [--then REV] [--rounds N] [--sizes 5000,30000,...]
//
// REV defaults to ea8feff, the last commit whose renderer handed every text to
// the engine's own reader (any commit will do: --then main shows what the
// working tree changes of it). Run it
// pinned to two cores (scripts/bench description_then_now does). It needs
// build/app/quillmarsh and build/tests/qm_window_server; the window talks to
// loopback only.

const { execFileSync } = require("node:child_process");
const path = require("node:path");
const { startLauncher } = require("../../tests/window/driver.js");
const { drawDescription } = require("../../tests/window/project_page.js");

const ROOT = path.resolve(__dirname, "../..");

// A German description of about `size` characters.
function germanHtml(size) {
  const words = (
    "Dieses Mod fügt neue Blöcke, Gegenstände und Kreaturen hinzu – „Erweiterungen“ für Welten, Biome und Strukturen; " +
    "größere Höhlen, schönere Dörfer sowie über hundert Rezepte … Konfiguration für Server und Client ist möglich"
  ).split(" ");
  let k = 0;
  const say = (n) => Array.from({ length: n }, () => words[(k = (k * 7 + 3) % words.length)]).join(" ");
  let text = "";
  for (let i = 1; text.length < size; i++) {
    const parts = [
      `<h2>Abschnitt ${i}: ${say(3)}</h2>`,
      `<p>${say(20)} <strong>${say(3)}</strong> ${say(15)} <a href="https://www.curseforge.com/minecraft/mc-mods/x${i}" rel="noopener nofollow">${say(2)}</a> ${say(10)} <em>${say(2)}</em>.</p>`,
      `<ul>\n<li>${say(8)}</li>\n<li>${say(6)} <strong>${say(2)}</strong></li>\n<li>${say(9)}</li>\n</ul>`,
    ];
    if (i % 3 === 0) parts.push(`<table border="1"><tbody><tr><td>${say(3)}</td><td>${say(4)}</td></tr><tr><td>${say(2)}</td><td>${say(5)}</td></tr></tbody></table>`);
    if (i % 2 === 0) parts.push(`<p><img src="https://media.forgecdn.net/attachments/${i}/screenshot.png" alt="${say(2)}" width="600" height="338"></p>`);
    parts.push(`<p style="text-align: center;"><span style="font-size: 14px;">${say(12)}</span><br>${say(7)}</p>`);
    text += (text ? "\n" : "") + parts.join("\n");
  }
  return text.slice(0, size);
}

// The earlier renderer, run in the page inside a function of its own: its
// names stay its own, and `then` answers the steps of its renderHtml. A
// commit's renderer is all in ui/js/shared.js (up to the reader's arrival),
// or in ui/js/description/, whose scripts are taken in the page's order
// (the page's other scripts, which stay, serve both).
function thenRenderer(rev) {
  const show = (file) => execFileSync("git", ["show", `${rev}:${file}`], { cwd: ROOT, encoding: "utf8", maxBuffer: 1 << 24 });
  const page = show("ui/index.html");
  const description = [...page.matchAll(/src="(js\/description\/[^"]+)"/g)].map((m) => m[1]);
  if (description.length) {
    const source = description.map((file) => show(`ui/${file}`)).join("\n");
    return `function () {
${source}
window.__then = {
  renderHtml,
  parse: (text) => htmlBody(text.slice(0, HTML_LIMIT)),
  walk: (body) => (body ? htmlNodes(body, [], pieceCount()) : []),
  place: (tree) => placeTree(tree, true),
};
}`;
  }
  const source = show("ui/js/shared.js");
  if (!source.includes("function renderHtml") || !source.includes("function withoutComments")) {
    throw new Error(`${rev}: its ui/js/shared.js holds no renderer of the shape this benchmark knows`);
  }
  return `function () {
${source}
window.__then = {
  renderHtml,
  parse: (text) => new DOMParser().parseFromString(renamed(withoutComments(text.slice(0, HTML_LIMIT))), "text/html").body,
  walk: (body) => htmlNodes(body, [], pieceCount()),
  place: (tree) => placeTree(tree, true),
};
}`;
}

// Loads the page anew (its scripts cold), with the earlier renderer beside
// ours when `then` is given; renderHtml is then the earlier one.
async function freshPage(app, then) {
  // The page being left is marked, so that the wait takes the new one only.
  await app
    .exec(() => {
      window.__left = true;
      location.reload();
    })
    .catch(() => {});
  await app.waitFor(() => !window.__left && document.readyState === "complete" && typeof renderHtml === "function" && document.querySelector("#nav .nav-item"));
  if (then) {
    await app.exec(then);
    await app.exec(() => {
      renderHtml = window.__then.renderHtml;
    });
  }
}

// The steps of one renderer on `text`, in a page of their own.
function steps(app, text, then) {
  return app.exec(
    (text, then) => {
      const r = then
        ? window.__then
        : {
            parse: (t) => htmlBody(t.slice(0, HTML_LIMIT)),
            walk: (body) => (body ? htmlNodes(body, [], pieceCount()) : []),
            place: (tree) => placeTree(tree, true),
          };
      const t0 = performance.now();
      const body = r.parse(text);
      const t1 = performance.now();
      const tree = r.walk(body);
      const t2 = performance.now();
      r.place(tree);
      const t3 = performance.now();
      return { parse: t1 - t0, walk: t2 - t1, place: t3 - t2 };
    },
    text,
    Boolean(then),
  );
}

// The value below which `share` of `list` lies (interpolated).
const quantile = (list, share) => {
  const sorted = [...list].sort((a, b) => a - b);
  const at = (sorted.length - 1) * share;
  const low = Math.floor(at);
  return sorted[low] + (sorted[Math.min(low + 1, sorted.length - 1)] - sorted[low]) * (at - low);
};
const median = (list) => quantile(list, 0.5);
const spread = (list) => `${quantile(list, 0.25).toFixed(0)}-${quantile(list, 0.75).toFixed(0)}`.padEnd(10);

async function main() {
  const args = process.argv.slice(2);
  const arg = (name, fallback) => (args.includes(name) ? args[args.indexOf(name) + 1] : fallback);
  const rev = arg("--then", "ea8feff");
  const rounds = Number(arg("--rounds", 21));
  const sizes = arg("--sizes", "5000,30000,60000,300000").split(",").map(Number);
  const then = thenRenderer(rev);
  const app = await startLauncher({ tag: "description-then-now", settings: { language: "de" } });
  const samples = {}; // size -> which -> step -> [ms]
  try {
    await app.setSize(860, 560);
    for (let round = 0; round < rounds; round++) {
      for (const size of sizes) {
        const text = germanHtml(size);
        // Alternating which goes first, so that neither always follows the other.
        const order = round % 2 ? ["now", "then"] : ["then", "now"];
        for (const which of order) {
          const code = which === "then" ? then : null;
          await freshPage(app, code);
          const split = await steps(app, text, code);
          await freshPage(app, code);
          const drawn = await drawDescription(app, `bench-${round}-${size}`, "html", [text, "", 0, ""]);
          const row = (((samples[size] ??= {})[which] ??= { parse: [], walk: [], place: [], whole: [] }));
          for (const step of ["parse", "walk", "place"]) row[step].push(split[step]);
          row.whole.push(drawn.ms);
        }
      }
      process.stderr.write(`round ${round + 1} of ${rounds}\n`);
    }
  } finally {
    await app.stop();
  }
  console.log(`HTML descriptions, ${rev} (then) and the working tree (now), medians of ${rounds} cold pages each, ms:`);
  console.log("   chars  step    then     now   now/then    middle half of then, of now");
  for (const size of sizes) {
    for (const step of ["parse", "walk", "place", "whole"]) {
      const a = median(samples[size].then[step]);
      const b = median(samples[size].now[step]);
      console.log(`${String(size).padStart(8)}  ${step.padEnd(5)} ${a.toFixed(0).padStart(6)}  ${b.toFixed(0).padStart(6)}  ${(b / a).toFixed(2).padStart(8)}    ${spread(samples[size].then[step])}    ${spread(samples[size].now[step])}`);
    }
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 2;
});
