// Start of the main page: reads the settings and the running games, builds the
// navigation bar and draws the first view. Runs last, once.

async function boot() {
  state.settings = await call("get_settings");
  applySettings();
  if (typeof loadPlayer === "function") await loadPlayer().catch(() => {}); // its toast has shown the error
  let running = [];
  try {
    running = await invoke("running_instances");
  } catch {
    running = []; // counts as no running game
  }
  for (const id of running) {
    state.busy.add(id);
    state.running.add(id);
  }
  renderNav();
  await render();
  new ResizeObserver(() => movePills(true)).observe($("#nav"));
  document.fonts.ready.then(() => movePills(true));
}

boot().catch((err) => console.error("boot:", err));
