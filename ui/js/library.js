// The library view and what the instance views share: the instance card, the
// play and stop button, starting a game, another window of a running game,
// the export choice, the delete dialog and two small formatters. In the interface an instance is called "Modpack".

const LOADERS = ["vanilla", "fabric", "quilt", "forge", "neoforge"];

state.extra = new Map(); // instance id -> extra game windows running

async function viewLibrary(page) {
  const list = await listInstances();
  state.instances = list;
  page.append(
    h(
      "div",
      { class: "head" },
      h("h1", null, tr("Bibliothek")),
      h(
        "div",
        { class: "row" },
        h("button", { class: "btn", onclick: () => importFile() }, tr("Modpack importieren")),
        h("button", { class: "btn primary", onclick: () => createDialog() }, tr("Neues Modpack")),
      ),
    ),
  );
  if (!list.length) {
    page.append(
      h(
        "div",
        { class: "empty block" },
        h("p", null, tr("Noch keine Instanzen.")),
        h(
          "div",
          { class: "row", style: "justify-content: center; margin-top: 14px" },
          h("button", { class: "btn primary", onclick: () => createDialog() }, tr("Neues Modpack")),
          h("button", { class: "btn", onclick: () => go("discover") }, tr("Modpacks entdecken")),
        ),
      ),
    );
    return;
  }
  page.append(h("div", { class: "grid" }, list.map(instanceCard)));
}

function instanceCard(inst) {
  const busy = state.busy.has(inst.id);
  const open = () => openInstance(inst, "content");
  const playtime = fmtPlaytime(inst.playtime_secs);
  return h(
    "article",
    {
      class: "block card",
      tabindex: "0",
      role: "link",
      "aria-label": inst.name,
      "data-id": inst.id,
      onclick: open,
      onkeydown: (e) => {
        if (e.key === "Enter" && e.target === e.currentTarget) open();
      },
    },
    h(
      "div",
      { class: "top" },
      instIcon(inst),
      h(
        "div",
        { class: "grow" },
        h("div", { class: "title", title: inst.name }, inst.name),
        tags(inst),
        h("div", { class: "small dim" }, tr(ago(inst.last_played))),
        playtime && h("div", { class: "small dim" }, tr(playtime)),
      ),
    ),
    busy && statusLine(inst),
    h(
      "div",
      { class: "actions", onclick: (e) => e.stopPropagation() },
      playBtn(inst, busy),
      h(
        "button",
        { class: "btn danger del", title: tr("Löschen"), disabled: busy, onclick: () => confirmDelete(inst) },
        "✕",
      ),
    ),
  );
}

// While busy a stop button ("Beenden" once the game runs, "Abbrechen" while it
// is prepared); it turns back into "Spielen" when "game-exited" arrives.
// `wrap`, when given, runs the start: wrap(() => play(inst)).
function playBtn(inst, busy, size = "", wrap = null) {
  const sized = (cls) => (size ? cls + " " + size : cls);
  if (busy) {
    return h(
      "button",
      {
        class: sized("btn danger"),
        title: tr("Abbrechen bzw. Spiel beenden"),
        onclick: () => call("stop_instance", { id: inst.id }).catch(() => {}), // its toast has shown
      },
      tr(state.running.has(inst.id) ? "Beenden" : "Abbrechen"),
    );
  }
  const start = () => play(inst);
  return h("button", { class: sized("btn primary"), onclick: wrap ? () => wrap(start) : start }, tr("Spielen"));
}

// Starts the instance's game; its start and end arrive as events.
async function play(inst, join = null) {
  if (state.player?.signed_in !== true) {
    loginPrompt();
    return;
  }
  state.busy.add(inst.id);
  state.progress = null;
  render();
  try {
    const answer = await invoke("launch_instance", { id: inst.id, join });
    if (answer === "join-unsupported") {
      toast(tr("Direktes Beitreten geht mit dieser Minecraft-Version nicht. Das Modpack startet normal."));
    }
  } catch (err) {
    state.busy.delete(inst.id);
    const text = errorText(err);
    if (text.includes("login required")) {
      await loadPlayer().catch(() => {}); // its toast has shown
      renderNav();
      loginPrompt();
    } else {
      toast(text, true);
    }
    render();
  }
}

// Another window of a running instance, when the settings allow it.
function extraBtn(inst) {
  if (!state.running.has(inst.id) || state.settings?.multi_start === false) return null;
  const count = state.extra.get(inst.id) ?? 0;
  const button = h(
    "button",
    {
      class: "btn",
      title: tr("Startet das Modpack ein weiteres Mal, zum Beispiel für einen zweiten Spieler im LAN"),
      onclick: () => confirmExtra(inst, button),
    },
    count ? tr`Weiteres Fenster (${count + 1} offen)` : tr("Weiteres Fenster"),
  );
  return button;
}

function confirmExtra(inst, button) {
  const start = async () => {
    closeModal();
    button.disabled = true;
    try {
      await invoke("launch_instance", { id: inst.id, join: null, extra: true });
    } catch (err) {
      toast(errorText(err), true);
    }
    button.disabled = false;
  };
  openModal(
    h(
      "div",
      { class: "dialog block" },
      h("h2", null, tr("Weiteres Fenster starten?")),
      h(
        "p",
        { class: "dim" },
        tr(
          "Beide Fenster nutzen denselben Modpack-Ordner. Öffne darin nicht dieselbe Welt zweimal, sonst kann sie beschädigt werden. Mehr als vier Fenster gehen nicht. „Beenden“ schließt alle Fenster.",
        ),
      ),
      h(
        "div",
        { class: "row", style: "justify-content: flex-end; margin-top: 18px" },
        h("button", { class: "btn" }, tr("Abbrechen")),
        h("button", { class: "btn primary", onclick: start }, tr("Fenster starten")),
      ),
    ),
  );
}

// The count outlives the main game: extra windows may run on after it.
listen("extra-started", (e) => {
  state.extra.set(e.payload, (state.extra.get(e.payload) ?? 0) + 1);
  refresh();
});
listen("extra-exited", (e) => {
  state.extra.set(e.payload, Math.max(0, (state.extra.get(e.payload) ?? 1) - 1));
  refresh();
});

function exportChoice(inst) {
  const option = (format, title, text) =>
    h(
      "button",
      {
        class: "block exportopt",
        onclick: async () => {
          closeModal();
          let path;
          try {
            path = await call("export_instance", { id: inst.id, format });
          } catch {
            return; // its toast has shown
          }
          if (path) toast(tr`Gespeichert: ${path}`); // null: the save dialog was cancelled
        },
      },
      h("div", null, h("strong", null, title), h("div", { class: "small dim" }, text)),
    );
  openModal(
    h(
      "div",
      { class: "dialog block" },
      h("h2", null, tr`„${inst.name}“ exportieren`),
      h(
        "div",
        { class: "col" },
        option(
          "mrpack",
          tr("Modrinth-Modpack (.mrpack)"),
          tr("Zum Teilen. Mods von Modrinth werden verlinkt statt eingepackt, Einstellungen und andere Dateien sind dabei. Ohne Welten."),
        ),
        option("zip", tr("Sicherung (.zip)"), tr("Alles in einer Datei, auch Welten und Screenshots. Zum Sichern oder Umziehen.")),
      ),
      h("button", { class: "btn" }, tr("Abbrechen")),
    ),
  );
}

function confirmDelete(inst) {
  const remove = async () => {
    try {
      await call("delete_instance", { id: inst.id });
    } catch {
      return; // the toast shows and the dialog stays
    }
    closeModal();
    refresh();
  };
  openModal(
    h(
      "div",
      { class: "dialog block" },
      h("h2", null, tr`„${inst.name}“ löschen?`),
      h("p", { class: "dim" }, tr("Welten, Mods und Einstellungen dieser Instanz werden von der Festplatte gelöscht.")),
      h(
        "div",
        { class: "row", style: "justify-content: flex-end; margin-top: 18px" },
        h("button", { class: "btn" }, tr("Abbrechen")),
        h("button", { class: "btn danger", onclick: remove }, tr("Endgültig löschen")),
      ),
    ),
  );
}

function fmtMb(bytes) {
  if (bytes >= 1000000) return (bytes / 1000000).toFixed(1) + " MB";
  return Math.max(1, Math.round(bytes / 1000)) + " KB";
}

// A project's 52-pixel logo, or a stone block when it has none.
function logo(url) {
  if (!url) return h("div", { class: "logo ph" }, cube("stone", "sm"));
  return h("img", { class: "logo", src: url, width: 52, height: 52, loading: "lazy", referrerpolicy: "no-referrer", alt: "" });
}
