// The content view of an instance. Not written yet.

// ---------------------------------------------------------------------------
// The worlds, console and settings tabs of the instance view.

const INSTANCE_FOLDERS = [
  ["mods", "Mods"],
  ["", "Modpack-Ordner"],
  ["resourcepacks", "Ressourcenpakete"],
  ["shaderpacks", "Shader"],
  ["saves", "Welten"],
  ["config", "Config"],
  ["logs", "Logs"],
];
const MEMORY_WARN_SHARE = 0.7; // of the machine's memory
const UNKNOWN_MEMORY_MB = 32768; // assumed for the slider when the machine does not say

// A world's size: one decimal of gigabytes above 10^9 bytes, else whole megabytes (at least 1).
function fmtWorldSize(bytes) {
  if (bytes > 1e9) return (bytes / 1e9).toFixed(1) + " GB";
  return Math.max(1, Math.round(bytes / 1e6)) + " MB";
}

async function worldsTab(el, inst) {
  const worlds = await call("list_worlds", { id: inst.id });
  if (!worlds.length) {
    el.append(h("div", { class: "empty block" }, "Noch keine Welten. Sie erscheinen, sobald du in diesem Modpack gespielt hast."));
    return;
  }
  el.append(
    h(
      "div",
      { class: "hitwrap" },
      worlds.map((w) =>
        h(
          "div",
          { class: "block vrow" },
          cube("vanilla", "sm"),
          h("div", { class: "grow" }, h("div", { class: "title" }, w.folder)),
          h("div", { class: "small dim" }, fmtWorldSize(w.size) + " · " + new Date(w.modified * 1000).toLocaleDateString()),
        ),
      ),
    ),
  );
}

// The game output the native side keeps, with live additions from the log feeding.
async function consoleTab(el, inst) {
  const lines = await call("get_log", { id: inst.id });
  const log = h("pre", { class: "log sunk", tabindex: "0", "aria-live": "off" });
  const empty = h("div", { class: "empty block", hidden: lines.length > 0 }, "Noch keine Ausgabe. Starte dieses Modpack.");
  resetLogView(log, lines);
  const clear = async () => {
    try {
      await call("clear_log", { id: inst.id });
    } catch {
      return; // its toast has shown
    }
    resetLogView(log, []);
    empty.hidden = false;
  };
  el.append(
    h(
      "div",
      { class: "row", style: "justify-content: flex-end; margin-bottom: 12px" },
      h("button", { class: "btn small", onclick: () => call("open_console", { id: inst.id }).catch(() => {}) }, "In eigenem Fenster öffnen"),
      h("button", { class: "btn small", onclick: clear }, "Leeren"),
    ),
    empty,
    log,
  );
  state.logEl = log;
  state.logEmpty = empty;
  requestAnimationFrame(() => (log.scrollTop = log.scrollHeight));
}

// The slider's top: 85 % of the machine's memory in steps of 512 MB, at least 2048 MB.
function memorySliderMax(totalMb) {
  return Math.max(2048, Math.floor(((totalMb || UNKNOWN_MEMORY_MB) * 0.85) / 512) * 512);
}

function fmtGb(mb) {
  return (mb % 1024 ? (mb / 1024).toFixed(1) : String(mb / 1024)) + " GB";
}

async function memoryCard(inst) {
  let total = 0;
  try {
    total = Number(await invoke("system_memory_mb")) || 0;
  } catch {
    total = 0; // unknown: no total shown, the slider assumes 32 GB
  }
  const max = memorySliderMax(total);
  const fallback = state.settings?.default_memory_mb ?? 4096;
  const box = h("input", { type: "checkbox", class: "toggle", checked: inst.memory_mb == null });
  const slider = h("input", {
    type: "range",
    min: 1024,
    max,
    step: 512,
    value: Math.min(max, inst.memory_mb ?? fallback),
    "aria-label": "Arbeitsspeicher",
  });
  const shown = h("span", { class: "memval" });
  const warning = h(
    "div",
    { class: "small", style: "color: #ffd35a" },
    "Das ist viel im Verhältnis zu deinem Arbeitsspeicher. Zu viel kann das Spiel ausbremsen.",
  );
  const paint = () => {
    const mb = box.checked ? fallback : Number(slider.value);
    shown.textContent = fmtGb(mb);
    slider.disabled = box.checked;
    warning.hidden = !(total && mb > total * MEMORY_WARN_SHARE);
  };
  let saved = { checked: box.checked, value: slider.value };
  const save = async () => {
    const mb = box.checked ? null : Number(slider.value);
    try {
      await call("set_instance_memory", { id: inst.id, mb });
    } catch {
      box.checked = saved.checked; // back to what is stored
      slider.value = saved.value;
      paint();
      return;
    }
    saved = { checked: box.checked, value: slider.value };
    inst.memory_mb = mb;
    toast("Gespeichert");
  };
  slider.addEventListener("input", paint);
  slider.addEventListener("change", save);
  box.addEventListener("change", () => {
    paint();
    save();
  });
  paint();
  return h(
    "div",
    { class: "block setting-card memory" },
    h(
      "div",
      { class: "split" },
      h(
        "div",
        null,
        h("h3", null, "Arbeitsspeicher"),
        h("p", { class: "small dim" }, "Wie viel RAM dieses Modpack höchstens nutzen darf. Große Modpacks brauchen mehr, aber mehr ist nicht automatisch schneller."),
      ),
      shown,
    ),
    slider,
    h("label", { class: "row pointer" }, box, h("span", null, "Standard verwenden"), h("span", { class: "count" }, fmtGb(fallback))),
    warning,
    total > 0 && h("div", { class: "small dim" }, h("span", null, "Dein Rechner hat"), " " + fmtGb(total)),
  );
}

async function settingsTab(el, inst) {
  const memory = await memoryCard(inst);

  const duplicate = h(
    "button",
    {
      class: "btn",
      disabled: state.running.has(inst.id),
      onclick: async () => {
        duplicate.disabled = true;
        let copy;
        try {
          copy = await call("duplicate_instance", { id: inst.id });
        } catch {
          duplicate.disabled = false;
          return;
        }
        toast("„" + copy.name + "“ erstellt");
        state.instanceId = copy.id; // the copy's content tab, from a list read afresh
        state.tab = "content";
        refresh();
      },
    },
    "Duplizieren",
  );
  const copyCard = h(
    "div",
    { class: "block setting-card" },
    h("h3", null, "Kopieren und exportieren"),
    h("p", { class: "small dim" }, "Dupliziere das Modpack samt Mods, Welten und Einstellungen, oder speichere es als Datei zum Teilen oder Sichern."),
    h("div", { class: "row" }, duplicate, h("button", { class: "btn", onclick: () => exportChoice(inst) }, "Exportieren …")),
  );

  const folders = h(
    "div",
    { class: "block setting-card" },
    h("h3", null, "Ordner öffnen"),
    h("p", { class: "small dim" }, "Öffnet den Ordner dieses Modpacks im Dateimanager, zum Beispiel um Mods von Hand hineinzulegen."),
    h(
      "div",
      { class: "row", style: "flex-wrap: wrap" },
      INSTANCE_FOLDERS.map(([folder, label]) =>
        h("button", { class: "btn small", onclick: () => call("open_instance_folder", { id: inst.id, folder }).catch(() => {}) }, label),
      ),
    ),
  );

  el.append(h("div", { class: "settings-grid" }, memory, copyCard, folders, sharingCard(inst)));
}

// Sharing of the game's own options between instances.
function sharingCard(inst) {
  const toggle = h("input", { type: "checkbox", checked: inst.sync_settings !== false, "aria-label": "Einstellungen teilen" });
  toggle.addEventListener("change", async () => {
    const on = toggle.checked;
    try {
      await call("set_instance_sync", { id: inst.id, on });
    } catch {
      toggle.checked = !on;
      return;
    }
    inst.sync_settings = on;
    toast(on ? "Einstellungen werden geteilt" : "Dieses Modpack teilt keine Einstellungen mehr");
  });
  const direction = (dir, label) => {
    const button = h(
      "button",
      {
        class: "btn small",
        onclick: async () => {
          button.disabled = true;
          try {
            const changed = await call("sync_now", { id: inst.id, direction: dir });
            if (!changed?.length) toast("Schon aktuell");
            else toast(dir === "save" ? "Als gemeinsame Einstellungen gespeichert" : "Gemeinsame Einstellungen übernommen");
          } catch {
            // its toast has shown
          }
          button.disabled = false;
        },
      },
      label,
    );
    return button;
  };
  return h(
    "div",
    { class: "block setting-card" },
    h(
      "div",
      { class: "split" },
      h("h3", null, "Minecraft-Einstellungen teilen"),
      h("label", { class: "switch" }, toggle, h("span", { class: "knob" })),
    ),
    h("p", { class: "small dim" }, "Sichtfeld, Steuerung, Grafik und die Serverliste gelten für alle Modpacks, die mitmachen. Vor dem Start übernimmt dieses Modpack die gemeinsamen Werte, nach dem Beenden fließen seine Änderungen zurück."),
    h("p", { class: "small dim" }, "Nicht geteilt werden die aktiven Ressourcenpakete, die Spielversion und der zuletzt besuchte Server. Alte Versionen (bis 1.12) teilen nur untereinander, weil ihre Steuerung anders gespeichert wird."),
    state.settings?.sync_options === false &&
      h("div", { class: "small", style: "color: #ffd35a" }, "In den Optionen ist das Teilen insgesamt ausgeschaltet."),
    h(
      "div",
      { class: "row", style: "flex-wrap: wrap" },
      direction("save", "Meine Einstellungen als gemeinsame speichern"),
      direction("load", "Gemeinsame Einstellungen hier anwenden"),
    ),
  );
}
