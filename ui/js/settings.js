// The options view and the screenshots view. Every control saves its key at
// once through saveSettings; there is no save button.

// Key, label (translated where a swatch is built) and the swatch's background.
const COLORS = [
  ["auto", "Automatisch", "conic-gradient(#3f7ae0, #f08a1c, #e0453a, #f2c94c, #3f7ae0)"],
  ["blue", "Blau", "#3f7ae0"],
  ["green", "Grün", "#4fb948"],
  ["red", "Rot", "#e0503c"],
  ["gold", "Gold", "#e0a91f"],
  ["purple", "Lila", "#9a62e0"],
];
// Each language under its own name, the same in both.
const LANGUAGES = [
  ["de", "Deutsch"],
  ["en", "English"],
];

// How a switch reads its key: on unless false, on only when true, or as stored.
const ON_UNLESS_FALSE = (v) => v !== false;
const ON_WHEN_TRUE = (v) => v === true;
const AS_STORED = (v) => v === true;

function settingOf(key) {
  return (state.settings ?? {})[key];
}

// Saves one change; a failure has shown its toast and leaves the control as the user set it.
async function saveKey(patch, after) {
  try {
    await saveSettings(patch);
  } catch {
    return false;
  }
  after?.();
  return true;
}

// Saving applies the settings to the page (theme included); these draw what depends on them.
const redraw = () => render();
const redrawAll = () => {
  renderNav();
  render();
};
const dropVersions = () => {
  versionList = null;
};

// `restore`: a refused save puts the box back to the stored state.
function switchRow(label, key, read, { hint, after, restore, value = settingOf(key), save = (on) => ({ [key]: on }) } = {}) {
  const box = h("input", {
    type: "checkbox",
    checked: read(value),
    "data-key": key,
    onchange: async () => {
      if (!(await saveKey(save(box.checked), after)) && restore) box.checked = read(settingOf(key));
    },
  });
  return h(
    "label",
    { class: "toggle setting" },
    box,
    h("span", { class: "grow" }, h("span", null, label), hint && h("span", { class: "hint" }, hint)),
  );
}

function fieldRow(label, input) {
  return h("label", { class: "setting field-row" }, h("span", null, label), input);
}

function numberRow(label, key, min, max, step) {
  const input = h("input", {
    type: "number",
    class: "field",
    min,
    max,
    step,
    value: String(settingOf(key) ?? ""),
    "data-key": key,
    onchange: () => {
      if (Number.isNaN(input.valueAsNumber)) return; // nothing to save in an empty field
      // The native side clamps; the field keeps what was typed until the view is drawn again.
      saveKey({ [key]: Math.max(0, Math.round(input.valueAsNumber)) });
    },
  });
  return fieldRow(label, input);
}

function textRow(label, key, { placeholder, empty = "", type = "text" } = {}) {
  const input = h("input", {
    type,
    class: "field",
    placeholder,
    value: settingOf(key) ?? "",
    autocomplete: "off",
    spellcheck: "false",
    "data-key": key,
    onchange: () => saveKey({ [key]: input.value === "" ? empty : input.value }),
  });
  return fieldRow(label, input);
}

function dropdownRow(label, key, options, value, { hint, toValue = (k) => k, ddLabel = label } = {}) {
  const dd = dropdown({ options, value, label: ddLabel, onChange: (k) => saveKey({ [key]: toValue(k) }) });
  dd.dataset.key = key;
  return h("div", { class: "setting field-row" }, h("span", null, label), dd, hint && h("span", { class: "hint" }, hint));
}

function swatches(current, pick) {
  return h(
    "div",
    { class: "swatches" },
    COLORS.map(([key, label, background]) =>
      h("button", {
        type: "button",
        title: tr(label),
        "aria-label": tr(label),
        "aria-pressed": String(key === current),
        "data-color": key,
        style: `background: ${background}`,
        onclick: () => pick(key),
      }),
    ),
  );
}

function languageButtons(current, pick, cls = () => null) {
  return LANGUAGES.map(([key, label]) =>
    h("button", { type: "button", class: cls(key === current), "aria-pressed": String(key === current), lang: key, onclick: () => pick(key) }, label),
  );
}

function section(title, ...kids) {
  return h("section", { class: "block setting-card" }, h("h2", null, title), kids);
}

// The active player and the account button follow a change of accounts.
function followAccount() {
  loadPlayer()
    .then(() => updateAccountButton())
    .catch(() => {}); // its toast has shown the error
}

async function accountsSection() {
  const accounts = await listAccounts();
  const active = settingOf("active_account");
  const rows = accounts.map((a) =>
    h(
      "div",
      { class: "acctrow", "data-uuid": a.uuid },
      h("span", { class: "grow" }, document.createTextNode(a.name)),
      a.uuid === active
        ? h("span", { class: "tag accent" }, tr("aktiv"))
        : h("button", { type: "button", class: "btn small", onclick: () => saveKey({ active_account: a.uuid }, () => (render(), followAccount())) }, tr("Nutzen")),
      h("button", { type: "button", class: "btn small danger", onclick: () => removeAccount(a.uuid) }, tr("Entfernen")),
    ),
  );
  return section(
    tr("Konto"),
    rows.length ? h("div", { class: "acctlist" }, rows) : h("p", { class: "small dim" }, tr("Nicht angemeldet. Melde dich mit Microsoft an, um zu spielen.")),
    h("div", { class: "row" }, h("button", { type: "button", class: "btn primary", onclick: () => addAccount() }, tr("Mit Microsoft anmelden"))),
  );
}

async function removeAccount(uuid) {
  accountsCache = null;
  try {
    await call("remove_account", { uuid });
    state.settings = await call("get_settings");
  } catch {
    return;
  }
  render();
  followAccount();
}

function updateError(text) {
  if (text.includes("no release has been published yet")) return tr("Es ist noch keine Version veröffentlicht.");
  // Only a download that failed its check; a release without a checksum is an ordinary failure.
  if (text.includes("checksum mismatch")) return tr("Die Datei ist beschädigt angekommen. Das Update wurde verworfen, deine Version ist unverändert.");
  return tr`Updates sind gerade nicht erreichbar. ${text}`;
}

async function updateSection() {
  const version = await appVersion();
  const status = h("p", { class: "update-status" });
  const buttons = h("div", { class: "row" });
  const note = h("p", { class: "small dim" });
  const button = (label, onclick, primary = false) =>
    h("button", { type: "button", class: primary ? "btn primary" : "btn", onclick }, label);
  const busy = (label) => h("button", { type: "button", class: "btn", disabled: true }, label);
  const show = (text, ...kids) => {
    status.textContent = text;
    buttons.replaceChildren(...kids.filter(Boolean));
  };

  async function check() {
    show(tr("Suche …"), busy(tr("Suche …")));
    note.textContent = "";
    let info;
    try {
      info = await invoke("check_update");
    } catch (err) {
      show(updateError(errorText(err)), button(tr("Erneut versuchen"), check));
      return;
    }
    if (!info) {
      show(tr`Du hast die neueste Version (${version}).`, button(tr("Erneut suchen"), check));
      return;
    }
    note.textContent = info.notes ?? "";
    const offer = tr`Version ${info.version} ist verfügbar (du hast ${version}).`;
    if (info.can_apply) {
      show(offer, button(tr("Jetzt aktualisieren"), () => apply(info), true));
      return;
    }
    show(offer, info.download_url && button(tr("Herunterladen"), () => openUrl(info.download_url), true), button(tr("Erneut suchen"), check));
    const manual = tr("Dieser Launcher läuft nicht als AppImage und kann sich nicht selbst ersetzen. Installiere die neue Datei von Hand.");
    note.textContent = note.textContent ? note.textContent + " " + manual : manual;
  }

  async function apply(info) {
    show(tr`Lade Version ${info.version} und prüfe sie …`, busy(tr("Aktualisiere …")));
    try {
      await invoke("apply_update");
    } catch (err) {
      show(updateError(errorText(err)), button(tr("Erneut versuchen"), () => apply(info)));
      return;
    }
    show(
      tr`Version ${info.version} ist installiert. Starte den Launcher neu, um sie zu nutzen.`,
      button(tr("Jetzt neu starten"), () => call("restart_app").catch(() => {}), true), // a failure has shown its toast
      button(tr("Später"), () => show(tr("Neustart ausstehend. Die neue Version läuft beim nächsten Start."))),
    );
  }

  show(tr`Du hast Version ${version}.`, button(tr("Nach Updates suchen"), check, true));
  return section(
    tr("Updates"),
    status,
    buttons,
    note,
    switchRow(tr("Beim Start automatisch nach Updates suchen"), "auto_update_check", ON_UNLESS_FALSE),
  );
}

function moduleSwitch(label, name) {
  const modules = settingOf("modules") ?? {};
  return switchRow(label, "modules", AS_STORED, {
    value: modules[name],
    save: (on) => ({ modules: { ...(settingOf("modules") ?? {}), [name]: on } }),
  });
}

function appearanceSection() {
  const color = settingOf("color") || "auto";
  const language = settingOf("language") || "de";
  return section(
    tr("Aussehen"),
    h("div", { class: "setting" }, h("span", null, tr("Farbe")), swatches(color, (key) => saveKey({ color: key }, redraw))),
    h("p", { class: "hint" }, tr("Die Landschaft folgt dem Datum. Automatisch ist Blau, zu Halloween, Weihnachten und Silvester mit passenden Farben.")),
    h(
      "div",
      { class: "setting" },
      h("span", null, tr("Sprache")),
      h("div", { class: "seg" }, languageButtons(language, (key) => saveKey({ language: key }, redrawAll))),
    ),
    switchRow(tr("Landschaft in den Bannern"), "scene", ON_UNLESS_FALSE, { after: redraw }),
    switchRow(tr("Jahreszeiten und Events (Halloween, Weihnachten, Silvester …)"), "seasonal", ON_UNLESS_FALSE, { after: redraw }),
    switchRow(tr("Bewegte Effekte (Schnee, Feuerwerk, Blitze)"), "effects", ON_UNLESS_FALSE, { after: redraw }),
    switchRow(tr("3D-Figur auf der Startseite"), "skin_figure", ON_UNLESS_FALSE, { after: redraw }),
    switchRow(tr("Spielzeit anzeigen"), "show_playtime", ON_UNLESS_FALSE, { after: redraw }),
    dropdownRow(
      tr("Versionsauswahl bei „Neues Modpack“"),
      "version_picker",
      [
        ["fancy", tr("Mit Bildern (schön)")],
        ["simple", tr("Einfache Liste")],
      ],
      settingOf("version_picker") || "fancy",
      { ddLabel: tr("Versionsauswahl") },
    ),
    switchRow(tr("Snapshots und Pre-Releases anbieten"), "show_snapshots", ON_WHEN_TRUE, { after: dropVersions }),
    switchRow(tr("Experimentelle Versionen anbieten"), "show_experimental", ON_WHEN_TRUE, { after: dropVersions }),
    switchRow(tr("Aprilscherz-Versionen anbieten"), "show_april_fools", ON_WHEN_TRUE, { after: dropVersions }),
    numberRow(tr("Pixelgröße (1–4)"), "pixel_scale", 1, 4, 1),
    switchRow(tr("Animationen"), "animations", AS_STORED),
    switchRow(tr("Kompakte Listen"), "compact_lists", AS_STORED),
    h("div", { class: "row" }, h("button", { type: "button", class: "btn", onclick: () => showSetup(0) }, tr("Einrichtung wiederholen"))),
  );
}

function gameSection() {
  return section(
    tr("Spiel"),
    numberRow(tr("Standard-Arbeitsspeicher (MB)"), "default_memory_mb", 512, 65536, 256),
    textRow(tr("Java-Pfad"), "java_path", { placeholder: tr("automatisch"), empty: null }),
    textRow(tr("Zusätzliche JVM-Argumente"), "extra_jvm_args"),
    numberRow(tr("Parallele Downloads"), "parallel_downloads", 1, 32, 1),
    dropdownRow(
      tr("Nach dem Start des Spiels"),
      "after_start",
      [
        ["keep", tr("Launcher offen lassen")],
        ["minimize", tr("Launcher minimieren")],
        ["close", tr("Launcher schließen")],
      ],
      settingOf("after_start") || "keep",
      {
        hint: tr("Das Spiel läuft auch bei geschlossenem Launcher weiter. Beim nächsten Öffnen erkennt er es wieder. Mit eigenem Konsolenfenster wird nur minimiert."),
      },
    ),
    switchRow(tr("Konsole nach dem Start in einem eigenen Fenster öffnen"), "console_window", AS_STORED),
    switchRow(tr("Weiteres Fenster eines laufenden Modpacks erlauben"), "multi_start", AS_STORED, {
      hint: tr("Zeigt „Weiteres Fenster“, solange ein Modpack läuft."),
    }),
    switchRow(tr("Absturz-Hilfe anzeigen"), "crash_help", AS_STORED, {
      hint: tr("Erklärt in einfachen Worten, warum das Spiel abgestürzt ist, wenn der Launcher die Ursache erkennt."),
    }),
    switchRow(tr("Gruppen im Mods-Tab anbieten"), "content_groups", AS_STORED),
    switchRow(tr("Gruppen als Ordner zeigen"), "groups_as_folders", AS_STORED, {
      hint: tr("Aus: eine einfache Liste, die Gruppe steht als Tag an jedem Eintrag."),
    }),
    switchRow(tr("Mod-Updates im Mods-Tab anbieten"), "mod_updates", AS_STORED, {
      hint: tr("Zeigt die Schaltfläche „Nach Updates suchen“. Es wird nie von selbst gesucht."),
    }),
    switchRow(tr("Nach der Update-Suche nur Mods mit Update zeigen"), "mod_updates_autofilter", AS_STORED),
    switchRow(tr("Minecraft-Einstellungen zwischen Modpacks teilen"), "sync_options", AS_STORED, {
      hint: tr("Sichtfeld, Steuerung und Serverliste einmal einstellen. Jedes Modpack kann einzeln aussteigen."),
    }),
  );
}

function noticesSection() {
  return section(
    tr("Hinweise und Bildnachweis"),
    h("p", { class: "small", style: "font-weight: 700" }, "NOT AN OFFICIAL MINECRAFT PRODUCT. NOT APPROVED BY OR ASSOCIATED WITH MOJANG OR MICROSOFT."),
    h(
      "p",
      { class: "small dim" },
      tr(
        "Quillmarsh Launcher ist ein inoffizieller Launcher von holmvex. Minecraft ist eine Marke von Mojang AB / Microsoft. Verantwortlich für den Launcher ist holmvex, nicht Mojang oder Microsoft; Impressum und Support-Kontakt stehen auf der Website von holmvex.",
      ),
    ),
    h(
      "p",
      { class: "small dim" },
      tr(
        "Versionsbilder ab 1.13 von Mojang (aus dem öffentlichen Feed des offiziellen Launchers). Die Bilder von 1.6 bis 1.12, die Szenen, der Standard-Skin und die Loader-Zeichen sind eigene Zeichnungen; die Loader-Namen Fabric, Quilt, Forge (Minecraft Forge) und NeoForge (NeoForged) dienen nur dazu, den Loader zu kennzeichnen. Schrift Rubik unter der SIL Open Font License. Alle Rechte liegen bei ihren Inhabern.",
      ),
    ),
    switchRow(tr("Versionsbilder anzeigen"), "version_pictures", AS_STORED, {
      hint: tr("Aus: einfache gemalte Bilder, und beim Öffnen von „Neues Modpack“ wird nichts bei Mojang geladen."),
    }),
  );
}

function supportSection() {
  return section(
    tr("Unterstützen"),
    h(
      "p",
      { class: "small dim" },
      tr("Quillmarsh ist kostenlos und ohne Werbung. Wenn er dir gefällt, kannst du die Arbeit über eine Spendenseite unterstützen. Das ist freiwillig."),
    ),
    h(
      "div",
      { class: "row" },
      h("button", { type: "button", class: "btn", onclick: () => openUrl(DONATE_URL) }, icon("heart"), tr("Quillmarsh unterstützen (Spendenseite)")),
    ),
  );
}

function homeSection() {
  const recent = [["0", tr("Nicht anzeigen")], ...["1", "2", "3", "4", "5", "6"].map((n) => [n, n])];
  return section(
    tr("Startseite"),
    dropdownRow(tr("Zuletzt gespielte Welten und Server"), "home_recent", recent, String(settingOf("home_recent") ?? 3), { toValue: Number }),
    switchRow(tr("Modpacks anzeigen"), "home_modpacks", ON_UNLESS_FALSE),
    switchRow(tr("Schnellaktionen anzeigen (Neues Modpack, Entdecken, Importieren)"), "home_actions", ON_WHEN_TRUE),
    switchRow(tr("Niedrigerer Banner"), "home_compact", ON_WHEN_TRUE),
    h("p", { class: "hint" }, tr("Die 3D-Figur und die Landschaft stellst du unter Aussehen ein.")),
  );
}

function discordSection() {
  if (!settingOf("discord_application_id")) return null;
  return section(
    "Discord Rich Presence",
    h(
      "p",
      { class: "hint" },
      tr(
        "Teilt nach dem Einschalten „Im Launcher“ oder „Spielt Minecraft“ mit deiner Discord-Desktop-App. Discord kann die Aktivität in deinem Profil anzeigen. Keine Konto-, Server-, Welt- oder Modpack-Namen.",
      ),
    ),
    // The native side refuses presence without a valid application id: the box shows what is stored.
    switchRow(tr("Aktivität mit Discord teilen"), "discord_presence", AS_STORED, {
      restore: true,
      hint: tr("Standardmäßig aus. Ausschalten entfernt die Anzeige. Discord muss lokal laufen; beim Schließen des Launchers endet die Anzeige, auch wenn Minecraft weiterläuft."),
    }),
  );
}

function sourcesSection() {
  return section(
    tr("Quellen"),
    switchRow("Modrinth", "modrinth_enabled", AS_STORED),
    switchRow("CurseForge", "curseforge_enabled", AS_STORED),
    switchRow(tr("CurseForge über den holmvex-Proxy"), "curseforge_proxy", AS_STORED, {
      hint: tr("Ohne eigenen Key gehen Suchen und deine IP-Adresse über den CurseForge-Proxy von holmvex an CurseForge. Aus: nur mit eigenem Key."),
    }),
    textRow(tr("Eigener CurseForge API-Key (optional)"), "curseforge_key", { placeholder: tr("leer lassen"), type: "password" }),
  );
}

async function viewSettings(page) {
  const [accounts, updates] = await Promise.all([accountsSection(), updateSection()]);
  page.append(
    h("div", { class: "head" }, h("h1", null, tr("Optionen"))),
    h(
      "div",
      { class: "settings-grid" },
      accounts,
      updates,
      section(tr("Module"), h("p", { class: "hint" }, tr("Blende aus, was du nicht brauchst.")), moduleSwitch(tr("Entdecken"), "discover"), moduleSwitch("Screenshots", "screenshots")),
      appearanceSection(),
      gameSection(),
      noticesSection(),
      supportSection(),
      homeSection(),
      discordSection(),
      sourcesSection(),
    ),
  );
}

// ---------- screenshots ----------

function shotUrl(shot) {
  return pUrl("shot", shot.instance_id, shot.file, shot.version);
}

function openShot(shot) {
  const full = h("img", { class: "full", src: shotUrl(shot) });
  full.alt = shot.file;
  openModal(
    h(
      "div",
      { class: "dialog wide block" },
      full,
      h(
        "div",
        { class: "row" },
        h("span", { class: "small dim grow" }, document.createTextNode(shot.instance_id + " · " + shot.file)),
        h("button", { type: "button", class: "btn", onclick: closeModal }, tr("Schließen")),
      ),
    ),
  );
}

async function viewShots(page) {
  const shots = await call("list_screenshots");
  page.append(h("div", { class: "head" }, h("h1", null, "Screenshots"), h("span", { class: "count" }, tr`${shots.length} Bilder`)));
  if (!shots.length) {
    page.append(h("div", { class: "block empty" }, tr("Noch keine Screenshots. Drücke F2 im Spiel.")));
    return;
  }
  page.append(
    h(
      "div",
      { class: "shots" },
      shots.map((shot) => {
        const button = h("button", { type: "button", class: "shot sunk", onclick: () => openShot(shot) }, h("img", { src: shotUrl(shot), loading: "lazy", alt: "" }));
        button.title = shot.file; // a file name, never translated
        return button;
      }),
    ),
  );
}
