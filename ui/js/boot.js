// Keeps the main page in step with the native side: progress, the start and
// end of games, their output for the log view, crash hints, files dragged
// onto the window and the quiet update banner; then starts the page. Runs
// last, once.

const LOG_MAX_LINES = 3000;
const STICK_PX = 24; // a log this close to its end follows new lines
const UPDATE_CHECK_DELAY_MS = 3000;
const THEME_EVERY_MS = 5 * 60 * 1000;

// The native side's reasons for a skipped file, in the page's words.
const SKIP_REASONS = {
  "not a file": "keine Datei",
  "too large": "zu groß",
  "Vanilla loads no mods": "Vanilla lädt keine Mods",
  "create a world first": "erstelle zuerst eine Welt",
  "not a resource pack, shader or data pack": "kein Ressourcenpaket, Shader oder Datapack",
  "unsupported file type": "Dateityp nicht unterstützt",
  "already there": "schon vorhanden",
};

// Title and text of the crash dialog per cause.
const CRASH_TEXT = {
  java_too_old: [
    "Java ist zu alt",
    "Dieses Modpack braucht ein neueres Java. Lösche in den Optionen den eigenen Java-Pfad, dann lädt der Launcher das richtige Java selbst.",
  ],
  java_too_new: [
    "Java ist zu neu",
    "Dieses alte Spiel läuft nur mit Java 8. Lösche in den Optionen den eigenen Java-Pfad, dann nimmt der Launcher das passende Java.",
  ],
  out_of_memory: ["Zu wenig Arbeitsspeicher", "Dem Spiel ging der Speicher aus. Gib dem Modpack in den Einstellungen mehr RAM."],
  duplicate_mods: [
    "Ein Mod ist doppelt vorhanden",
    "Entferne die doppelte Datei im Mods-Tab. Meist ist es eine alte Version neben der neuen.",
  ],
  missing_dependency: [
    "Ein benötigter Mod fehlt",
    "Ein Mod braucht einen anderen Mod, der nicht installiert ist. Suche ihn unter „Hinzufügen“.",
  ],
  incompatible_mods: [
    "Mods vertragen sich nicht",
    "Mindestens zwei Mods passen nicht zusammen oder nicht zur Minecraft-Version. Prüfe im Mods-Tab, ob Updates da sind.",
  ],
  mod_conflict: [
    "Ein Mod stört einen anderen",
    "Zwei Mods greifen in dieselbe Stelle im Spiel ein. Deaktiviere den zuletzt hinzugefügten Mod, oder suche nach Updates.",
  ],
  graphics: ["Grafikproblem", "Das Spiel konnte kein Fenster mit der Grafikkarte öffnen. Aktualisiere den Grafiktreiber."],
  killed: [
    "Das System hat das Spiel beendet",
    "Meist war der Arbeitsspeicher voll. Verringere den RAM des Modpacks oder schließe andere Programme.",
  ],
};

let logQueue = [];
let logQueued = false;
let logChunks = []; // {node, count}: the text nodes of the log view
let logLines = 0;

// ---- game events ----

listen("progress", (e) => onProgress(e.payload));

listen("game-started", (e) => {
  state.running.add(e.payload);
  state.progress = null;
  refresh();
});

listen("game-exited", (e) => {
  const [id, code] = e.payload ?? [];
  state.busy.delete(id);
  state.running.delete(id);
  state.progress = null;
  if (code !== null && code !== undefined && code !== 0) toast(tr`Spiel beendet mit Code ${code}`, true);
  refresh();
});

// ---- log view ----

// Lines of the shown log wait for the next frame; the queue never holds more than the view keeps.
listen("game-log", (e) => {
  const [id, lines] = e.payload ?? [];
  if (id !== state.logId || !Array.isArray(lines)) return;
  const batch = lines.slice(-LOG_MAX_LINES);
  const excess = logQueue.length + batch.length - LOG_MAX_LINES;
  if (excess > 0) logQueue.splice(0, excess);
  for (const line of batch) logQueue.push(line);
  if (!logQueued) {
    logQueued = true;
    requestAnimationFrame(flushLog);
  }
});

// Appends the queued lines as one text node and drops the oldest nodes beyond
// the limit, so the log's text is never rebuilt or read back.
function flushLog() {
  logQueued = false;
  const lines = logQueue;
  logQueue = [];
  const el = state.logEl;
  if (!el || !el.isConnected || !lines.length) return;
  const stick = el.scrollTop + el.clientHeight >= el.scrollHeight - STICK_PX;
  appendLogChunk(el, lines);
  while (logLines > LOG_MAX_LINES && logChunks.length > 1) {
    const oldest = logChunks.shift();
    oldest.node.remove();
    logLines -= oldest.count;
    const first = logChunks[0].node;
    if (first.data.startsWith("\n")) first.deleteData(0, 1); // no empty line at the top
  }
  if (state.logEmpty) state.logEmpty.hidden = true;
  if (stick) el.scrollTop = el.scrollHeight;
}

function appendLogChunk(el, lines) {
  const node = document.createTextNode((logChunks.length ? "\n" : "") + lines.join("\n"));
  el.append(node);
  logChunks.push({ node, count: lines.length });
  logLines += lines.length;
}

// A fresh log view (the console tab): queue and chunks emptied, `lines` as the first chunk.
function resetLogView(el, lines) {
  logQueue = [];
  logChunks = [];
  logLines = 0;
  el.replaceChildren();
  if (lines.length) appendLogChunk(el, lines);
}

// ---- dropped files ----

function dropCard() {
  return h(
    "div",
    { class: "dropcard" },
    h("strong", null, tr("Zum Hinzufügen loslassen")),
    h("span", { class: "small dim" }, tr(".jar, .zip oder .mrpack")),
  );
}

const dropzone = h("div", { id: "dropzone", hidden: true }, dropCard());
document.body.append(dropzone);

listen("drag-enter", () => {
  dropzone.replaceChildren(dropCard()); // in the language of the moment
  dropzone.hidden = false;
});
listen("drag-leave", () => {
  dropzone.hidden = true;
});
listen("drag-drop", (e) => {
  dropzone.hidden = true;
  handleDrop(e.payload?.paths ?? []);
});

// On an open instance every file goes to it; elsewhere only packs are taken, as new instances.
async function handleDrop(paths) {
  if (!paths.length) return;
  if (state.route === "instance" && state.instanceId) {
    const id = state.instanceId;
    let answer;
    try {
      answer = await call("add_files", { id, paths });
    } catch {
      return; // its toast has shown
    }
    const added = answer?.added ?? [];
    const skipped = answer?.skipped ?? [];
    if (added.length) toast(tr(added.length + (added.length === 1 ? " Datei hinzugefügt" : " Dateien hinzugefügt")));
    if (skipped.length) {
      const reasons = skipped
        .slice(0, 2)
        .map(([name, reason]) => name + ": " + (Object.hasOwn(SKIP_REASONS, reason) ? tr(SKIP_REASONS[reason]) : reason));
      toast(reasons.join(" · "), !added.length);
    }
    if (added.length) {
      if (added.some((file) => file.kind === "mod")) state.identified.delete(id);
      state.tabRefresh?.();
    }
    return;
  }
  const packs = paths.filter((p) => p.toLowerCase().endsWith(".mrpack"));
  if (!packs.length) {
    toast(tr("Öffne ein Modpack, um Dateien hinzuzufügen"));
    return;
  }
  toast(tr("Import läuft …"));
  for (const path of packs) {
    let result;
    try {
      result = await call("import_pack_file", { path });
    } catch {
      continue; // its toast has shown; the next pack follows
    }
    toast(tr`„${result.instance.name}“ importiert`);
    packResultDialog(result);
  }
  refresh();
}

// ---- crash dialog ----

function crashTab(kind) {
  return kind.includes("mod") || kind === "missing_dependency" ? "content" : "settings";
}

listen("game-crashed", (e) => {
  const [id, hint] = e.payload ?? [];
  if (state.settings?.crash_help === false || !hint || !Object.hasOwn(CRASH_TEXT, hint.kind)) return;
  const [title, text] = CRASH_TEXT[hint.kind];
  const inst = state.instances.find((i) => i.id === id); // gone when it was deleted
  const toInstance = (tab) => {
    closeModal();
    if (inst) openInstance(inst, tab);
  };
  openModal(
    h(
      "div",
      { class: "dialog block crash" },
      h("h2", null, tr(title)),
      h("p", { class: "dim" }, tr(text)),
      hint.subject && h("p", { class: "small inl" }, tr("Genannt wird:"), h("strong", null, hint.subject)),
      h(
        "div",
        { class: "row", style: "margin-top: 18px; flex-wrap: wrap" },
        h("button", { class: "btn primary", onclick: () => toInstance(crashTab(hint.kind)) }, tr("Zum Modpack")),
        h("button", { class: "btn", onclick: () => toInstance("console") }, tr("Konsole ansehen")),
        h("button", { class: "btn", onclick: closeModal }, tr("Schließen")),
      ),
    ),
  );
});

// ---- update banner ----

// A quiet check: a banner only when a newer version exists; failures stay silent.
async function checkUpdate() {
  if (state.settings?.auto_update_check === false) return;
  let info;
  try {
    info = await invoke("check_update");
  } catch {
    return;
  }
  if (!info) return;
  const banner = h("div", { class: "toast update" });
  const buttonRow = (...buttons) => h("div", { class: "row", style: "margin-top: 8px" }, buttons);
  const apply = h(
    "button",
    {
      class: "btn small primary",
      onclick: async () => {
        apply.disabled = true;
        apply.textContent = tr("Lädt …");
        try {
          await invoke("apply_update");
        } catch (err) {
          toast(errorText(err), true);
          apply.disabled = false;
          apply.textContent = tr("Aktualisieren");
          return;
        }
        banner.replaceChildren(
          h("div", null, tr("Aktualisiert.")),
          buttonRow(h("button", { class: "btn small primary", onclick: () => call("restart_app").catch(() => {}) }, tr("Jetzt neu starten"))),
        );
      },
    },
    tr("Aktualisieren"),
  );
  const download = info.download_url && h("button", { class: "btn small primary", onclick: () => openUrl(info.download_url) }, tr("Herunterladen"));
  banner.append(
    h("div", null, tr`Version ${info.version} ist verfügbar`),
    buttonRow(info.can_apply ? apply : download, h("button", { class: "btn small", onclick: () => banner.remove() }, tr("Später"))),
  );
  $("#toast").append(banner);
}

// ---- start ----

// The answer of one of the commands the navigation bar is drawn from: the one
// the shell handed to this load of the page, if it did (only to the first
// load after the start, and only when it had it in time), or else asked for
// now; a failure shows the error toast of any call.
function startCall(cmd) {
  const given = window.__quillmarshStart;
  const answer = given && Object.hasOwn(given, cmd) ? given[cmd] : null;
  if (typeof answer !== "string") return call(cmd);
  if (answer[0] === "1") return Promise.resolve(JSON.parse(answer.slice(1)));
  const err = answer.slice(1);
  toast(errorText(err), true);
  return Promise.reject(err);
}

async function boot() {
  // Asked for at once rather than one after another. The bar is drawn as
  // soon as the settings and the player are in, at once when the shell handed
  // them to the page, so that the page's first frame holds the whole bar; the
  // running games (asked for only now, when the game events above are
  // listened to) are in before the view is.
  const runningAnswer = invoke("running_instances").then(
    (ids) => ids ?? [],
    () => [], // counts as no running game
  );
  const player = loadPlayer(startCall("player_info")).then(
    () => {},
    () => (state.player = null), // its toast has shown: the signed-out look
  );
  const [settings] = await Promise.all([startCall("get_settings"), player]);
  state.settings = settings;
  applySettings();
  renderNav();
  for (const id of await runningAnswer) {
    state.busy.add(id);
    state.running.add(id);
  }
  await render();
  refreshSkin();
  if (typeof loadVersions === "function") loadVersions().catch(() => {});
  if (state.settings.version_pictures !== false && typeof loadVersionImages === "function") loadVersionImages();
  await listAccounts().then(
    (accounts) => accounts.forEach((a) => skinImage(a.skin)),
    () => {}, // its toast has shown
  );
  if (state.player?.skin) skinImage(state.player.skin);
  if (state.settings.setup_done !== true && typeof showSetup === "function") showSetup();
  new ResizeObserver(() => movePills(true)).observe($("#nav"));
  document.fonts.ready.then(() => movePills(true));
  setInterval(() => {
    if (typeof applyTheme === "function") applyTheme();
  }, THEME_EVERY_MS);
  setTimeout(checkUpdate, UPDATE_CHECK_DELAY_MS);
}

// Settles once the page has started (tests wait for it).
const started = boot().catch((err) => console.error("boot:", err));
