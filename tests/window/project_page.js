// A project's description on the launcher's project page, in the real window.

const fs = require("node:fs");
const { descendants } = require("./driver.js");
const { sampled } = require("../ui/timing.js");

// The processor time in milliseconds that the main threads of the
// launcher's processes and the X server have used so far. The page's
// scripts, its reading of HTML, its layout and the recording of its paint
// run on the web process's main thread, and a frozen window is that thread
// kept busy. The engine's helper threads (compiling, collecting, rasterising
// in software) are left out: on two cores shared with other work they take
// turns with it, and their sum grows with the machine's load.
function processorMs(app) {
  let ticks = 0;
  for (const pid of [app.x.pid, ...descendants(app.driver.pid)]) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/task/${pid}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      ticks += Number(fields[11]) + Number(fields[12]); // its time in user and in kernel mode
    } catch {
      // the process ended meanwhile
    }
  }
  return ticks * 10; // counted in hundredths of a second
}

// What `act` (a step in the page that answers its time on the page's clock
// as `ms`) costs: with `cpu`, the processor time of those main threads
// meanwhile, and `cost`, the lesser of the two. Other work on the machine
// stretches the time on the clock, not the processor time; a freeze keeps
// the engine's main thread busy and raises both.
async function costed(app, act) {
  const before = processorMs(app);
  const r = await act();
  r.cpu = processorMs(app) - before;
  r.cost = Math.min(r.ms, r.cpu);
  return r;
}

// `unit` `count` times, each copy's "{n}" replaced by its number from 0 (as
// drawDescription makes it in the page).
function repeated(unit, count) {
  return unit.includes("{n}") ? Array.from({ length: count }, (_, n) => unit.replaceAll("{n}", n)).join("") : unit.repeat(count);
}

// The description of `format` made in the page of [head, unit, count, tail]
// (only a few bytes cross the driver; the unit repeated as `repeated` does),
// shown on the project page of a project `id`, the first time as a
// catalogue's answer fills the page's cache:
// the time until it is drawn (two frames after the page is built, `ms` on
// the page's clock, with `cpu` and `cost` as costed() gives them), the text
// shown, and how many elements show it.
async function drawDescription(app, id, format, parts, first = true) {
  await app.execAsync(
    async (id, format, [head, unit, count, tail], first) => {
      const units = unit.includes("{n}") ? Array.from({ length: count }, (_, n) => unit.replaceAll("{n}", n)).join("") : unit.repeat(count);
      if (first) projCache.set("modrinth|" + id, { title: id, body: head + units + tail, body_format: format, downloads: 1, gallery: [], categories: [] });
      await go("home");
    },
    id,
    format,
    parts,
    first,
  );
  return costed(app, () =>
    app.execAsync(async (id) => {
      const started = performance.now();
      state.project = { source: "modrinth", id, hit: { title: id } };
      state.projectTab = "desc";
      await go("project");
      await new Promise((drawn) => requestAnimationFrame(() => requestAnimationFrame(drawn)));
      const ms = performance.now() - started;
      const md = document.querySelector('#view[data-route="project"] .md');
      return { ms, text: md?.textContent ?? null, elements: md ? md.querySelectorAll("*").length : 0 };
    }, id),
  );
}

// Scrolls the project page's description into sight at `stops` places
// spread evenly from its top to its end, as a reader jumping through it: the
// longest any of them took until drawn (two frames), `worst` on the page's
// clock and `cost` as costed() gives it.
async function scrollDescription(app, stops = 30) {
  let worst = 0;
  let cost = 0;
  for (let stop = 1; stop <= stops; stop++) {
    const r = await costed(app, () =>
      app.execAsync(
        async (stop, stops) => {
          const view = document.querySelector("#view");
          const started = performance.now();
          view.scrollTop = Math.round(((view.scrollHeight - view.clientHeight) * stop) / stops);
          await new Promise((drawn) => requestAnimationFrame(() => requestAnimationFrame(drawn)));
          return { ms: performance.now() - started };
        },
        stop,
        stops,
      ),
    );
    worst = Math.max(worst, r.ms);
    cost = Math.max(cost, r.cost);
  }
  return { worst, cost };
}

// drawDescription within `bound` milliseconds of cost (costed()), and with
// `stops`, every part of it scrolled into sight (scrollDescription) within
// it as well: a sample over it is measured again, a new visit to the project
// page with the cache as `first` says, and the case fails only when each
// sample is over it (tests/ui/timing.js). The last drawing, with `scrolled`
// (what its scrolling cost), `within` (whether it held) and `samples` (the
// times of each, for a message).
async function drawnWithin(app, bound, id, format, parts, first = true, stops = 0) {
  const over = (r) => r.cost >= bound || r.scrolled?.cost >= bound;
  const results = await sampled(async () => {
    const r = await drawDescription(app, id, format, parts, first);
    if (stops) r.scrolled = await scrollDescription(app, stops);
    return r;
  }, over);
  const times = (r) =>
    `drawn after ${r.ms.toFixed(0)} ms (${r.cpu} ms of processor time)` +
    (stops ? `, scrolled into sight within ${r.scrolled.worst.toFixed(0)} ms (a cost of ${r.scrolled.cost.toFixed(0)} ms)` : "");
  const last = results.at(-1);
  return { ...last, within: !over(last), samples: results.map(times).join("; ") };
}

module.exports = { drawDescription, scrollDescription, drawnWithin, repeated };
