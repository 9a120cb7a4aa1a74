// A project's description on the launcher's project page, in the real window.

// `unit` `count` times, each copy's "{n}" replaced by its number from 0 (as
// drawDescription makes it in the page).
function repeated(unit, count) {
  return unit.includes("{n}") ? Array.from({ length: count }, (_, n) => unit.replaceAll("{n}", n)).join("") : unit.repeat(count);
}

// The description of `format` made in the page of [head, unit, count, tail]
// (only a few bytes cross the driver; the unit repeated as `repeated` does),
// shown on the project page of a project `id`, the first time as a
// catalogue's answer fills the page's cache:
// the time until it is drawn (two frames after the page is built), the text
// shown, and how many elements show it.
function drawDescription(app, id, format, parts, first = true) {
  return app.execAsync(
    async (id, format, [head, unit, count, tail], first) => {
      const units = unit.includes("{n}") ? Array.from({ length: count }, (_, n) => unit.replaceAll("{n}", n)).join("") : unit.repeat(count);
      if (first) projCache.set("modrinth|" + id, { title: id, body: head + units + tail, body_format: format, downloads: 1, gallery: [], categories: [] });
      await go("home");
      const started = performance.now();
      state.project = { source: "modrinth", id, hit: { title: id } };
      state.projectTab = "desc";
      await go("project");
      await new Promise((drawn) => requestAnimationFrame(() => requestAnimationFrame(drawn)));
      const ms = performance.now() - started;
      const md = document.querySelector('#view[data-route="project"] .md');
      return { ms, text: md?.textContent ?? null, elements: md ? md.querySelectorAll("*").length : 0 };
    },
    id,
    format,
    parts,
    first,
  );
}

// Scrolls the project page's description into sight at `stops` places
// spread evenly from its top to its end, as a reader jumping through it: the
// longest any of them took until drawn (two frames).
function scrollDescription(app, stops = 30) {
  return app.execAsync(async (stops) => {
    const view = document.querySelector("#view");
    let worst = 0;
    for (let stop = 1; stop <= stops; stop++) {
      const started = performance.now();
      view.scrollTop = Math.round(((view.scrollHeight - view.clientHeight) * stop) / stops);
      await new Promise((drawn) => requestAnimationFrame(() => requestAnimationFrame(drawn)));
      worst = Math.max(worst, performance.now() - started);
    }
    return { worst };
  }, stops);
}

module.exports = { drawDescription, scrollDescription, repeated };
