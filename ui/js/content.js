// The content of an instance: the installed list with its search, kinds,
// sorts, filters and groups, switching, removal and the mod update check;
// and the catalogue search that adds mods and packs, asking first whether a
// mod's required mods should come along.

// Tables of keys and texts of the interface, translated where they are shown.
const KINDS = [
  ["mod", "Mods"],
  ["resourcepack", "Ressourcenpakete"],
  ["shader", "Shader"],
  ["datapack", "Datapacks"],
];
const KIND_NAME = { mod: "Mod", resourcepack: "Ressourcenpaket", shader: "Shader", datapack: "Datapack" };
const SORT_LABELS = [
  ["name", "Name (A–Z)"],
  ["name-desc", "Name (Z–A)"],
  ["size", "Größe"],
  ["kind", "Typ"],
  ["active", "Aktive zuerst"],
];
const SORTS = {
  name: (a, b) => byTitle(a, b),
  "name-desc": (a, b) => byTitle(b, a),
  size: (a, b) => b.size - a.size || byTitle(a, b),
  kind: (a, b) => kindRank(a) - kindRank(b) || byTitle(a, b),
  active: (a, b) => Number(b.enabled) - Number(a.enabled) || byTitle(a, b),
};
const FILTER_LABELS = [
  ["all", "Alle Quellen"],
  ["missing", "Fehlt"],
  ["manual", "Selbst installiert"],
  ["pack", "Aus Modpack"],
  ["off", "Deaktiviert"],
  ["update", "Update verfügbar"],
];
const DEP_SLOTS = 3;
const GROUP_NAME_MAX = 40;
const CURSEFORGE_PROJECTS = "https://www.curseforge.com/projects/";
const MISSING_FOLDERS = { mod: "mods", shader: "shaderpacks" }; // everything else: "resourcepacks"

state.contentView = { kind: "all", sort: "name", q: "", filter: "all", open: new Set() };
state.missingSeen = new Set();
state.addKind = "mod";
state.modSource = "modrinth";
state.addWorld = null;
state.addQuery = null; // {id, kind, text}: the add panel's last search, shown again when it is drawn anew

const depCache = new Map(); // depKey -> pending or settled list of mod_dependencies
let depSlots = 0;
const depWaiting = [];
let addPanelSeq = 0;
let addSearchSeq = 0;

function baseFile(file) {
  return file.endsWith(".disabled") ? file.slice(0, -".disabled".length) : file;
}

function contentId(e) {
  return e.kind + "|" + (e.world ?? "") + "|" + baseFile(e.file);
}

function contentTitle(e) {
  return e.title || baseFile(e.file).replace(/\.(jar|zip)$/i, "");
}

function byTitle(a, b) {
  return contentTitle(a).toLowerCase().localeCompare(contentTitle(b).toLowerCase());
}

function kindRank(e) {
  return KINDS.findIndex(([kind]) => kind === e.kind);
}

// How an instance's content names a catalogue project.
function installedKey(item) {
  return item.source === "curseforge" ? "cf:" + item.id : String(item.id);
}

function settingOn(key) {
  return state.settings?.[key] !== false;
}

// The catalogues the user may search: Modrinth when switched on, CurseForge
// when switched on and reachable through a key of one's own or the proxy.
function catalogSources() {
  const s = state.settings ?? {};
  const out = [];
  if (s.modrinth_enabled === true) out.push("modrinth");
  if (s.curseforge_enabled === true && (Boolean(s.curseforge_key) || s.curseforge_proxy !== false)) out.push("curseforge");
  return out;
}

function compact(n) {
  return new Intl.NumberFormat(undefined, { notation: "compact" }).format(n ?? 0);
}

function skeleton(n = 4, height = 84) {
  return Array.from({ length: n }, () => h("div", { class: "skel", style: `height: ${height}px` }));
}

function emptyBlock(...kids) {
  return h("div", { class: "empty block" }, kids);
}

// ---------- the installed content ----------

async function contentInstalled(el, inst, ctx) {
  const entries = await call("list_content", { id: inst.id });
  if (!entries.length) {
    el.append(
      emptyBlock(
        h("p", null, h("strong", null, tr("Noch kein Inhalt in diesem Modpack."))),
        h("p", null, tr("Füge Mods, Ressourcenpakete, Shader oder Datapacks hinzu, oder ziehe Dateien einfach hierher.")),
        h("button", { class: "btn primary", onclick: () => ctx.go("add") }, tr("Inhalt hinzufügen")),
      ),
    );
    return;
  }
  const view = state.contentView;
  const hasMissing = () => entries.some((e) => e.missing);
  if (hasMissing() && !state.missingSeen.has(inst.id)) {
    state.missingSeen.add(inst.id);
    view.filter = "missing";
  }
  const groupsOn = settingOn("content_groups");
  const groups = groupsOn ? [...new Set(entries.map((e) => e.group).filter(Boolean))].sort((a, b) => a.localeCompare(b)) : [];
  if (
    view.filter === "update" ||
    (view.filter === "missing" && !hasMissing()) ||
    (view.filter.startsWith("g:") && !groups.includes(view.filter.slice(2)))
  ) {
    view.filter = "all";
  }

  const selected = new Set();
  const rows = new Map(); // entry key -> {row, box}
  let updates = new Map(); // base file -> new version

  const hasUpdate = (e) => updates.has(baseFile(e.file));
  const keeps = (e) => {
    const f = view.filter;
    if (f === "missing") return e.missing;
    if (f === "manual") return e.manual;
    if (f === "pack") return !e.manual && !e.missing;
    if (f === "off") return !e.enabled && !e.missing;
    if (f === "update") return hasUpdate(e);
    if (f.startsWith("g:")) return e.group === f.slice(2);
    return true;
  };
  const visible = () => {
    const q = view.q.trim().toLowerCase();
    const sort = Object.hasOwn(SORTS, view.sort) ? SORTS[view.sort] : SORTS.name;
    return entries
      .filter((e) => view.kind === "all" || e.kind === view.kind)
      .filter(keeps)
      .filter((e) => !q || (contentTitle(e).toLowerCase() + " " + baseFile(e.file).toLowerCase()).includes(q))
      .sort((a, b) => Number(b.missing) - Number(a.missing) || Number(hasUpdate(b)) - Number(hasUpdate(a)) || sort(a, b));
  };
  const present = () => entries.filter((e) => !e.missing);
  const folders = () => state.settings?.groups_as_folders !== false;
  const asFolders = () => folders() && groups.length > 0 && !view.filter.startsWith("g:");
  const folderOpen = (g) => view.open.has(g) || view.q !== "";
  // The visible entries the player has in sight: not those inside a closed folder.
  const inSight = () => visible().filter((e) => !asFolders() || !groups.includes(e.group) || folderOpen(e.group));
  const chosen = () => present().filter((e) => selected.has(contentId(e)));

  const filterOptions = () => [
    ...FILTER_LABELS.filter(([key]) => key !== "missing" || hasMissing()).map(([key, label]) => [key, tr(label)]),
    ...groups.map((g) => ["g:" + g, tr`Gruppe: ${g}`]),
  ];

  // ---- bars ----
  const search = h("input", {
    type: "search",
    class: "field grow",
    placeholder: tr("Inhalt durchsuchen …"),
    "aria-label": tr("Inhalt durchsuchen"),
    value: view.q,
    oninput: () => {
      view.q = search.value;
      paint();
    },
  });
  const sortBox = dropdown({
    options: SORT_LABELS.map(([key, label]) => [key, tr(label)]),
    value: view.sort,
    label: tr("Sortieren"),
    onChange: (key) => {
      view.sort = key;
      paint();
    },
  });
  const filterBox = dropdown({
    options: filterOptions(),
    value: view.filter,
    label: tr("Filtern"),
    onChange: (key) => {
      view.filter = key;
      paint();
    },
  });
  const layout =
    groups.length > 0 &&
    h("button", {
      class: "btn",
      title: tr("Gruppen als Ordner oder als einfache Liste zeigen"),
      onclick: async () => {
        try {
          await saveSettings({ groups_as_folders: !folders() });
        } catch {
          return; // its toast has shown
        }
        layout.textContent = tr(folders() ? "Als Liste" : "Als Ordner");
        paint();
      },
    }, tr(folders() ? "Als Liste" : "Als Ordner"));
  const checkButton =
    settingOn("mod_updates") &&
    inst.loader !== "vanilla" &&
    entries.some((e) => e.kind === "mod" && !e.missing) &&
    h("button", { class: "btn", onclick: () => checkUpdates() }, tr("Nach Updates suchen"));

  const selectAll = h("input", { type: "checkbox", "aria-label": tr("Alle auswählen") });
  const chips = h("div", { class: "chips" });
  const summary = h("span", { class: "small dim" });
  const updateBar = h("div", { class: "bulk", hidden: true });
  const selectionBar = h("div", { class: "bulk", hidden: true });
  const list = h("div", { class: "hitwrap" });

  selectAll.addEventListener("change", () => {
    for (const e of inSight()) {
      if (e.missing) continue;
      if (selectAll.checked) selected.add(contentId(e));
      else selected.delete(contentId(e));
    }
    paintSelection();
  });

  el.append(
    h("div", { class: "toolbar" }, search, sortBox, filterBox, layout, checkButton),
    h("div", { class: "toolbar" }, selectAll, chips, h("span", { class: "grow" }), summary),
    updateBar,
    selectionBar,
    list,
  );

  // ---- rows ----
  function line(e) {
    const parts = [e.world, baseFile(e.file), e.size ? fmtMb(e.size) : ""].filter(Boolean);
    return h(
      "div",
      { class: "small dim row" },
      h("span", { class: "tag" }, Object.hasOwn(KIND_NAME, e.kind) ? tr(KIND_NAME[e.kind]) : e.kind),
      groupsOn && e.group && h("span", { class: "tag accent" }, e.group),
      h("span", { class: "grow" }, parts.join(" · ")),
    );
  }

  function missingRow(e) {
    const folder = MISSING_FOLDERS[e.kind] ?? "resourcepacks";
    return h(
      "div",
      { class: "block modrow missing", "data-key": contentId(e) },
      h("span"), // where other rows have their selection box
      logo(null),
      h(
        "div",
        { class: "grow" },
        h("div", { class: "title" }, e.file),
        h(
          "div",
          { class: "small dim row" },
          h("span", { class: "tag" }, tr("Fehlt")),
          h("span", null, tr("Lade die Datei herunter und lege sie in den Ordner oder hierher.")),
        ),
      ),
      h(
        "div",
        { class: "row" },
        e.cf_id != null &&
          h("button", { class: "btn small", onclick: () => openUrl(CURSEFORGE_PROJECTS + encodeURIComponent(e.cf_id)) }, tr("Auf CurseForge öffnen")),
        h("button", { class: "btn small", onclick: () => call("open_instance_folder", { id: inst.id, folder }).catch(() => {}) }, tr("Ordner öffnen")),
        h(
          "button",
          {
            class: "btn small",
            title: tr("Nicht mehr als fehlend anzeigen"),
            onclick: async () => {
              try {
                await call("dismiss_missing", { id: inst.id, name: e.file });
              } catch {
                return; // its toast has shown
              }
              ctx.refresh();
            },
          },
          tr("Ausblenden"),
        ),
      ),
    );
  }

  function entryRow(e) {
    const key = contentId(e);
    const box = h("input", { type: "checkbox", "aria-label": contentTitle(e) });
    box.addEventListener("change", () => {
      if (box.checked) selected.add(key);
      else selected.delete(key);
      paintSelection();
    });
    const toggle = h("input", { type: "checkbox", checked: e.enabled, "aria-label": contentTitle(e) });
    const knob = h("label", { class: "switch", title: tr(e.enabled ? "Deaktivieren" : "Aktivieren") }, toggle, h("span", { class: "knob" }));
    const row = h(
      "div",
      { class: e.enabled ? "block modrow" : "block modrow off", "data-key": key },
      box,
      logo(e.icon),
      h("div", { class: "grow" }, h("div", { class: "title" }, contentTitle(e)), line(e)),
      h(
        "div",
        { class: "row" },
        hasUpdate(e) &&
          h(
            "button",
            { class: "btn small primary", title: tr`Neue Version ${updates.get(baseFile(e.file))}`, onclick: (ev) => runUpdate([e.file], ev.currentTarget) },
            tr("Aktualisieren"),
          ),
        knob,
        h("button", { class: "btn small danger", onclick: () => removeOne(e) }, tr("Entfernen")),
      ),
    );
    toggle.addEventListener("change", async () => {
      const on = toggle.checked;
      if (!(await setEnabled(e, on))) {
        toggle.checked = !on;
        return;
      }
      row.classList.toggle("off", !on);
      knob.title = tr(on ? "Deaktivieren" : "Aktivieren");
      paintSummary();
    });
    return { row, box };
  }

  function rowOf(e) {
    const key = contentId(e);
    if (e.missing) return missingRow(e);
    if (!rows.has(key)) rows.set(key, entryRow(e));
    return rows.get(key).row;
  }

  // ---- painting ----
  function paintSummary() {
    const have = present();
    const missing = entries.length - have.length;
    summary.replaceChildren(
      have.filter((e) => e.enabled).length + " / " + have.length + " ",
      h("span", null, tr("aktiv")),
      ...(missing > 0 ? [" · " + missing + " ", h("span", null, tr("fehlen"))] : []),
    );
  }

  function paintSelection() {
    const shown = inSight().filter((e) => !e.missing);
    const picked = shown.filter((e) => selected.has(contentId(e))).length;
    selectAll.checked = shown.length > 0 && picked === shown.length;
    selectAll.indeterminate = picked > 0 && picked < shown.length;
    for (const [key, { box }] of rows) box.checked = selected.has(key);
    selectionBar.hidden = selected.size === 0;
    selectionBar.replaceChildren(
      h("strong", null, String(selected.size)),
      h("span", null, tr("ausgewählt")),
      h("span", { class: "grow" }),
      h("button", { class: "btn small", onclick: () => switchSelected(true) }, tr("Aktivieren")),
      h("button", { class: "btn small", onclick: () => switchSelected(false) }, tr("Deaktivieren")),
      groupsOn && h("button", { class: "btn small", onclick: groupDialog }, tr("Gruppe …")),
      h("button", { class: "btn small danger", onclick: confirmRemove }, tr("Entfernen")),
      h("button", { class: "btn small", onclick: () => (selected.clear(), paintSelection()) }, tr("Auswahl aufheben")),
    );
  }

  function paintUpdateBar() {
    const n = entries.filter(hasUpdate).length;
    updateBar.hidden = n === 0;
    updateBar.replaceChildren(
      h("strong", null, String(n)),
      h("span", null, tr(n === 1 ? "Update verfügbar" : "Updates verfügbar")),
      h("span", { class: "grow" }),
      h("button", { class: "btn small primary", onclick: (ev) => runUpdate(entries.filter(hasUpdate).map((e) => e.file), ev.currentTarget) }, tr("Alle aktualisieren")),
    );
  }

  function paint() {
    if (view.kind !== "all" && !entries.some((e) => e.kind === view.kind)) view.kind = "all";
    const shown = visible();
    const chip = (kind, label, count) =>
      h(
        "button",
        {
          class: "chipbtn",
          "data-kind": kind,
          "aria-pressed": String(view.kind === kind),
          onclick: () => {
            view.kind = kind;
            paint();
          },
        },
        label,
        " ",
        h("span", { class: "count" }, String(count)),
      );
    chips.replaceChildren(
      chip("all", tr("Alle"), entries.length),
      ...KINDS.filter(([kind]) => entries.some((e) => e.kind === kind)).map(([kind, label]) =>
        chip(kind, tr(label), entries.filter((e) => e.kind === kind).length),
      ),
    );
    filterBox.value = view.filter;
    const out = [];
    if (asFolders()) {
      for (const g of groups) {
        const inGroup = shown.filter((e) => e.group === g);
        if (!inGroup.length) continue;
        const open = folderOpen(g);
        out.push(
          h(
            "div",
            { class: open ? "block folder open" : "block folder", "data-group": g },
            h(
              "button",
              {
                class: "folderhead ghost",
                "aria-expanded": String(open),
                onclick: () => {
                  if (view.open.has(g)) view.open.delete(g);
                  else view.open.add(g);
                  paint();
                },
              },
              h("strong", { class: "grow" }, g),
              h("span", { class: "count" }, String(inGroup.length)),
            ),
            open && h("div", { class: "folderbody hitwrap" }, inGroup.map(rowOf)),
          ),
        );
      }
      out.push(...shown.filter((e) => !e.group || !groups.includes(e.group)).map(rowOf));
    } else {
      out.push(...shown.map(rowOf));
    }
    list.replaceChildren(...(out.length ? out : [emptyBlock(tr("Nichts gefunden."))]));
    paintSummary();
    paintSelection();
    paintUpdateBar();
  }

  // ---- actions ----
  async function setEnabled(e, on) {
    try {
      await call("toggle_content", { id: inst.id, kind: e.kind, file: e.file, world: e.world ?? null, enabled: on });
    } catch {
      return false;
    }
    e.enabled = on;
    e.file = baseFile(e.file) + (on ? "" : ".disabled");
    return true;
  }

  async function removeEntry(e) {
    try {
      await call("remove_content", { id: inst.id, kind: e.kind, file: e.file, world: e.world ?? null });
    } catch {
      return false;
    }
    const key = contentId(e);
    entries.splice(entries.indexOf(e), 1);
    selected.delete(key);
    rows.delete(key);
    return true;
  }

  function afterRemoval() {
    toast(tr("Entfernt"));
    if (!entries.length) ctx.refresh();
    else paint();
  }

  async function removeOne(e) {
    if (await removeEntry(e)) afterRemoval();
  }

  // One after the other, stopping at the first failure.
  async function switchSelected(on) {
    for (const e of chosen()) {
      if (e.enabled === on) continue;
      if (!(await setEnabled(e, on))) break;
    }
    rows.clear();
    paint();
  }

  function confirmRemove() {
    const remove = async () => {
      closeModal();
      let removed = 0;
      for (const e of chosen()) {
        if (!(await removeEntry(e))) break;
        removed++;
      }
      selected.clear();
      if (removed) afterRemoval();
      else paint();
    };
    openModal(
      h(
        "div",
        { class: "dialog block" },
        h("h2", null, tr("Auswahl entfernen?")),
        h("p", { class: "dim" }, h("strong", null, String(selected.size)), " ", h("span", null, tr("Einträge werden endgültig gelöscht."))),
        h("div", { class: "vfoot" }, h("button", { class: "btn danger", onclick: remove }, tr("Entfernen"))),
      ),
    );
  }

  function groupDialog() {
    const files = chosen().map((e) => e.file);
    const put = async (group) => {
      closeModal();
      try {
        await call("set_content_group", { id: inst.id, files, group });
      } catch {
        return; // its toast has shown
      }
      toast(group ? tr`In Gruppe „${group}“ gelegt` : tr("Aus der Gruppe genommen"));
      ctx.refresh();
    };
    const name = h("input", { type: "text", class: "field grow", maxlength: GROUP_NAME_MAX, placeholder: tr("Neue Gruppe, z. B. Performance"), "aria-label": tr("Neue Gruppe") });
    const create = () => {
      const group = name.value.trim();
      if (group) put(group);
    };
    name.addEventListener("keydown", (ev) => {
      if (ev.key === "Enter") create();
    });
    const n = selected.size;
    openModal(
      h(
        "div",
        { class: "dialog block" },
        h("h2", null, tr("Gruppe für " + n + (n === 1 ? " Eintrag" : " Einträge"))),
        groups.length > 0 && h("div", { class: "chips" }, groups.map((g) => h("button", { class: "chipbtn", onclick: () => put(g) }, g))),
        h("div", { class: "row", style: "margin-top: 14px" }, name, h("button", { class: "btn primary", onclick: create }, tr("Anlegen"))),
        h("div", { class: "vfoot" }, h("button", { class: "btn", onclick: () => put(null) }, tr("Aus Gruppe nehmen"))),
      ),
    );
    name.focus();
  }

  // Asked only on request, never by itself.
  async function checkUpdates() {
    checkButton.disabled = true;
    checkButton.textContent = tr("Suche …");
    try {
      const found = await call("check_mod_updates", { id: inst.id });
      updates = new Map(found.map((u) => [baseFile(u.file), u.version]));
      const n = updates.size;
      toast(tr(n === 0 ? "Alle Mods sind aktuell" : n + (n === 1 ? " Update gefunden" : " Updates gefunden")));
      if (n > 0 && settingOn("mod_updates_autofilter")) view.filter = "update";
      rows.clear();
      paint();
    } catch {
      // its toast has shown
    }
    checkButton.disabled = false;
    checkButton.textContent = tr("Nach Updates suchen");
  }

  async function runUpdate(files, button) {
    button.disabled = true;
    let titles;
    try {
      titles = await call("update_mods", { id: inst.id, files });
    } catch {
      button.disabled = false;
      return;
    }
    toast(tr(titles.length === 1 ? "1 Mod aktualisiert" : titles.length + " Mods aktualisiert"));
    ctx.refresh();
  }

  paint();

  // Mods without a picture are looked up by their hash once per instance and page life.
  if (!state.identified.has(inst.id) && entries.some((e) => e.kind === "mod" && !e.missing && !e.icon)) {
    state.identified.add(inst.id);
    invoke("identify_mods", { id: inst.id }).then(
      (n) => {
        if (n > 0 && state.route === "instance" && state.instanceId === inst.id && state.tab === "content") ctx.refresh();
      },
      () => {}, // stays silent
    );
  }
}

// ---------- adding content ----------

async function contentAdd(el, inst) {
  const kinds = KINDS.filter(([kind]) => kind !== "mod" || inst.loader !== "vanilla").map(([kind, label]) => [kind, tr(label)]);
  if (!kinds.some(([kind]) => kind === state.addKind)) state.addKind = kinds[0][0];
  const panel = h("div", { class: "addpanel" });
  const switcher = segmented(kinds, state.addKind, (kind) => {
    state.addKind = kind;
    fillAddPanel(panel, inst).catch((err) => panel.replaceChildren(emptyBlock(errorText(err))));
  });
  el.append(h("div", { class: "toolbar" }, switcher), panel);
  await fillAddPanel(panel, inst);
}

async function fillAddPanel(panel, inst) {
  const seq = ++addPanelSeq;
  const kind = state.addKind;
  const content = await call("list_content", { id: inst.id });
  const worlds = kind === "datapack" ? await call("list_worlds", { id: inst.id }) : [];
  if (seq !== addPanelSeq) return;
  const installed = new Set(content.map((e) => e.project_id).filter(Boolean));

  let sources = [];
  if (kind === "mod") {
    sources = catalogSources();
    if (!sources.includes(state.modSource)) state.modSource = sources[0] ?? "modrinth";
  }
  let worldBox = null;
  if (kind === "datapack" && worlds.length) {
    if (!worlds.some((w) => w.folder === state.addWorld)) state.addWorld = worlds[0].folder;
    worldBox = dropdown({
      options: worlds.map((w) => [w.folder, w.folder]),
      value: state.addWorld,
      label: tr("Welt"),
      onChange: (folder) => (state.addWorld = folder),
    });
  }
  const world = () => (kind === "datapack" && worlds.some((w) => w.folder === state.addWorld) ? state.addWorld : null);

  const results = h("div", { class: "hitwrap" });
  const last = state.addQuery;
  const field = h("input", {
    type: "search",
    class: "field grow",
    placeholder: tr(kind === "mod" ? "Mods suchen …" : "Suchen …"),
    "aria-label": tr("Suchen"),
    value: last?.id === inst.id && last.kind === kind ? last.text : "",
  });
  const search = () => {
    state.addQuery = { id: inst.id, kind, text: field.value };
    return addSearch(results, inst, kind, state.modSource, field.value, installed, world);
  };
  field.addEventListener("keydown", (e) => {
    if (e.key === "Enter") search();
  });
  const sourceSwitch =
    sources.length > 1 &&
    segmented(
      sources.map((s) => [s, s === "curseforge" ? "CurseForge" : "Modrinth"]),
      state.modSource,
      (source) => {
        state.modSource = source;
        fillAddPanel(panel, inst).catch((err) => panel.replaceChildren(emptyBlock(errorText(err))));
      },
    );
  const note =
    kind === "datapack" && !worlds.length
      ? h("p", { class: "small dim" }, tr("Datapacks gehören zu einer Welt. Erstelle zuerst eine Welt, indem du das Modpack startest."))
      : kind === "mod"
        ? h(
            "p",
            { class: "small dim" },
            tr`Zeigt nur Mods für Minecraft ${inst.mc_version} mit ${loaderName(inst.loader)}. Beim Installieren fragen wir, ob benötigte Mods mitkommen sollen.`,
          )
        : null;
  const toolbar = h("div", { class: "toolbar" }, sourceSwitch, worldBox, field, h("button", { class: "btn primary", onclick: search }, tr("Suchen")));
  panel.replaceChildren(...[toolbar, note, results].filter(Boolean));
  search();
}

// Only the newest search paints.
async function addSearch(results, inst, kind, source, query, installed, world) {
  const seq = ++addSearchSeq;
  results.replaceChildren(...skeleton(4));
  let hits;
  try {
    hits =
      kind === "mod"
        ? await invoke("search_mods", { id: inst.id, query, offset: 0, source })
        : await invoke("search_content", { id: inst.id, kind, query, offset: 0 });
  } catch (err) {
    if (seq === addSearchSeq) results.replaceChildren(emptyBlock(errorText(err)));
    return;
  }
  if (seq !== addSearchSeq) return;
  if (!hits.length) {
    const text = kind === "mod" ? tr`Nichts gefunden für ${inst.mc_version} mit ${loaderName(inst.loader)}.` : tr("Nichts gefunden.");
    results.replaceChildren(emptyBlock(text));
    return;
  }
  results.replaceChildren(...hits.map((hit) => modHit(inst, hit, installed, kind, world)));
}

// Logo, title with its author, description and downloads of a search result.
function hitInfo(item, ...extra) {
  return h(
    "div",
    { class: "grow" },
    h("div", { class: "title" }, item.title, item.author && h("span", { class: "small dim" }, tr`  von ${item.author}`)),
    h("div", { class: "desc" }, item.description),
    h("div", { class: "small dim row" }, h("span", null, tr`${compact(item.downloads)} Downloads`), extra),
  );
}

function linkRow(cls, open, ...kids) {
  return h(
    "div",
    {
      class: cls,
      tabindex: "0",
      role: "link",
      onclick: open,
      onkeydown: (e) => {
        if (e.key === "Enter" && e.target === e.currentTarget) open();
      },
    },
    kids,
  );
}

function modHit(inst, item, installed, kind, world) {
  const key = installedKey(item);
  const done = installed.has(key);
  const chip = h("button", { class: "chipbtn depchip", hidden: true, "aria-expanded": "false" });
  const panel = h("div", { class: "block deppanel", hidden: true });
  const lookUp = () => loadDeps(inst, item).then(paintDeps);
  const button = h(
    "button",
    {
      class: "btn primary",
      "data-project": key,
      disabled: done,
      onclick: (e) => {
        e.stopPropagation();
        installMod(inst, item, button, installed, kind, world, kind === "mod" ? lookUp : null);
      },
    },
    tr(done ? "Installiert" : "Installieren"),
  );
  const row = linkRow("block hit clickable", () => openModProject(inst, item, kind), logo(item.icon), hitInfo(item, kind === "mod" && chip), button);
  if (kind !== "mod") return row;

  function paintDeps(deps) {
    chip.hidden = deps.length === 0;
    const have = deps.filter((d) => d.installed).length;
    chip.textContent = tr(deps.length + (deps.length === 1 ? " Abhängigkeit" : " Abhängigkeiten") + (have ? " · " + have + " installiert" : ""));
    panel.replaceChildren(h("div", { class: "deplist" }, depItems(inst, item, deps, installed, () => paintDeps(deps))));
  }
  chip.addEventListener("click", (e) => {
    e.stopPropagation();
    panel.hidden = !panel.hidden;
    chip.setAttribute("aria-expanded", String(!panel.hidden));
  });
  chip.addEventListener("keydown", (e) => e.stopPropagation());
  lookUp();
  return h("div", { class: "hitgroup" }, row, panel);
}

function openModProject(inst, item, kind) {
  state.project = { source: item.source, id: item.id, hit: item, instanceId: inst.id, kind };
  state.projectTab = "desc";
  go("project");
}

function depKey(inst, item) {
  return inst.id + "|" + item.source + "|" + item.id;
}

// At most three lookups at once, the others in the order they came.
function withDepSlot(job) {
  return new Promise((resolve, reject) => {
    const run = () => {
      depSlots++;
      job()
        .then(resolve, reject)
        .finally(() => {
          depSlots--;
          depWaiting.shift()?.();
        });
    };
    if (depSlots < DEP_SLOTS) run();
    else depWaiting.push(run);
  });
}

// Shared by every caller until an install drops it; a failed lookup counts as none.
function loadDeps(inst, item) {
  const key = depKey(inst, item);
  if (!depCache.has(key)) {
    const lookup = withDepSlot(() => invoke("mod_dependencies", { id: inst.id, project: String(item.id), source: item.source }));
    depCache.set(key, lookup.catch(() => []));
  }
  return depCache.get(key);
}

function depItems(inst, item, deps, installed, repaint) {
  return deps.map((d) => {
    const button = h(
      "button",
      {
        class: d.installed ? "btn small" : "btn small primary",
        disabled: d.installed,
        onclick: async (e) => {
          e.stopPropagation();
          const panel = button.closest(".addpanel"); // the repaint below takes the button out
          button.disabled = true;
          button.textContent = tr("Lädt …");
          let result;
          try {
            result = await call("install_mod", { id: inst.id, project: String(d.id), source: item.source, deps: false });
          } catch {
            button.disabled = false;
            button.textContent = tr("Installieren");
            return;
          }
          if (result.installed.length) {
            d.installed = true;
            installed.add(installedKey({ source: item.source, id: d.id }));
            toast(tr`${d.title} installiert`);
          }
          repaint();
          if (result.installed.length) await syncInstalled(inst, installed, panel);
        },
      },
      tr(d.installed ? "Installiert" : "Installieren"),
    );
    return h("div", { class: "dep" }, logo(d.icon), h("div", { class: "grow title" }, d.title), button);
  });
}

// After an install, which may have brought required mods along: the installed
// keys as the instance has them now, and every result row in `panel` whose
// project is among them says so.
async function syncInstalled(inst, installed, panel) {
  let content;
  try {
    content = await invoke("list_content", { id: inst.id });
  } catch {
    return; // the rows keep what they show
  }
  for (const e of content) if (e.project_id) installed.add(e.project_id);
  for (const button of panel?.querySelectorAll("button[data-project]") ?? []) {
    if (!installed.has(button.dataset.project)) continue;
    button.disabled = true;
    button.textContent = tr("Installiert");
  }
}

// true: with the required mods, false: only this one, null: the dialog was closed otherwise.
function askDependencies(list) {
  return new Promise((resolve) => {
    let answered = false;
    const answer = (value) => {
      if (answered) return;
      answered = true;
      resolve(value);
    };
    const pick = (value) => {
      answer(value);
      closeModal();
    };
    const one = list.length === 1;
    openModal(
      h(
        "div",
        { class: "dialog block" },
        h("h2", null, tr("Benötigte Mods installieren?")),
        h("p", { class: "dim" }, tr("Dieser Mod braucht " + (one ? "einen weiteren Mod" : list.length + " weitere Mods") + ", damit er läuft:")),
        h("div", { class: "deplist" }, list.map((d) => h("div", { class: "dep" }, logo(d.icon), h("div", { class: "grow title" }, d.title)))),
        h(
          "div",
          { class: "vfoot row" },
          h("button", { class: "btn", onclick: () => pick(false) }, tr("Nur diesen Mod")),
          h("button", { class: "btn primary", onclick: () => pick(true) }, tr("Mit " + (one ? "Abhängigkeit" : "Abhängigkeiten") + " installieren")),
        ),
      ),
    );
    modalOnClose = () => answer(null);
  });
}

function modManualDialog(names) {
  openModal(
    h(
      "div",
      { class: "dialog block" },
      h("h2", null, tr("Manueller Download nötig")),
      h(
        "p",
        { class: "dim" },
        tr(
          "Die Autoren dieser Mods erlauben keinem Launcher, sie herunterzuladen. Lade sie auf der CurseForge-Website herunter und lege sie in den Mods-Ordner der Instanz.",
        ),
      ),
      h("ul", { class: "manual" }, names.map((name) => h("li", null, document.createTextNode(name)))),
      h("div", { class: "vfoot" }, h("button", { type: "button", class: "btn primary", onclick: closeModal }, tr("Schließen"))),
    ),
  );
}

// Installs one search result into the instance; `world` gives the chosen world of a data pack.
async function installMod(inst, item, button, installed, kind, world, followUp) {
  const target = kind === "datapack" ? world?.() ?? null : null;
  if (kind === "datapack" && !target) {
    toast(tr("Wähle zuerst eine Welt"), true);
    return;
  }
  const restore = () => {
    button.disabled = false;
    button.textContent = tr("Installieren");
  };
  button.disabled = true;
  button.textContent = tr("Lädt …");
  let deps = false;
  if (kind === "mod") {
    const missing = (await loadDeps(inst, item)).filter((d) => !d.installed);
    if (missing.length) {
      const answer = await askDependencies(missing);
      if (answer === null) {
        restore();
        return;
      }
      deps = answer;
    }
  }
  let result;
  try {
    result =
      kind === "mod"
        ? await call("install_mod", { id: inst.id, project: String(item.id), source: item.source, deps })
        : await call("install_content", { id: inst.id, kind, project: String(item.id), world: target });
  } catch {
    restore();
    return;
  }
  const titles = result.installed ?? [];
  if (titles.length) {
    installed.add(installedKey(item));
    button.textContent = tr("Installiert");
    depCache.delete(depKey(inst, item));
    toast(titles.length === 1 ? tr`${titles[0]} installiert` : tr`${titles[0]} und ${titles.length - 1} benötigte Mods installiert`);
    followUp?.();
    if (titles.length > 1) await syncInstalled(inst, installed, button.closest(".addpanel"));
  } else {
    restore();
  }
  if (result.manual?.length) modManualDialog(result.manual);
}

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
    el.append(h("div", { class: "empty block" }, tr("Noch keine Welten. Sie erscheinen, sobald du in diesem Modpack gespielt hast.")));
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
  const empty = h("div", { class: "empty block", hidden: lines.length > 0 }, tr("Noch keine Ausgabe. Starte dieses Modpack."));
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
      h("button", { class: "btn small", onclick: () => call("open_console", { id: inst.id }).catch(() => {}) }, tr("In eigenem Fenster öffnen")),
      h("button", { class: "btn small", onclick: clear }, tr("Leeren")),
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
    "aria-label": tr("Arbeitsspeicher"),
  });
  const shown = h("span", { class: "memval" });
  const warning = h(
    "div",
    { class: "small", style: "color: #ffd35a" },
    tr("Das ist viel im Verhältnis zu deinem Arbeitsspeicher. Zu viel kann das Spiel ausbremsen."),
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
    toast(tr("Gespeichert"));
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
        h("h3", null, tr("Arbeitsspeicher")),
        h("p", { class: "small dim" }, tr("Wie viel RAM dieses Modpack höchstens nutzen darf. Große Modpacks brauchen mehr, aber mehr ist nicht automatisch schneller.")),
      ),
      shown,
    ),
    slider,
    h("label", { class: "row pointer" }, box, h("span", null, tr("Standard verwenden")), h("span", { class: "count" }, fmtGb(fallback))),
    warning,
    total > 0 && h("div", { class: "small dim" }, h("span", null, tr("Dein Rechner hat")), " " + fmtGb(total)),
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
        toast(tr`„${copy.name}“ erstellt`);
        state.instanceId = copy.id; // the copy's content tab, from a list read afresh
        state.tab = "content";
        refresh();
      },
    },
    tr("Duplizieren"),
  );
  const copyCard = h(
    "div",
    { class: "block setting-card" },
    h("h3", null, tr("Kopieren und exportieren")),
    h("p", { class: "small dim" }, tr("Dupliziere das Modpack samt Mods, Welten und Einstellungen, oder speichere es als Datei zum Teilen oder Sichern.")),
    h("div", { class: "row" }, duplicate, h("button", { class: "btn", onclick: () => exportChoice(inst) }, tr("Exportieren …"))),
  );

  const folders = h(
    "div",
    { class: "block setting-card" },
    h("h3", null, tr("Ordner öffnen")),
    h("p", { class: "small dim" }, tr("Öffnet den Ordner dieses Modpacks im Dateimanager, zum Beispiel um Mods von Hand hineinzulegen.")),
    h(
      "div",
      { class: "row", style: "flex-wrap: wrap" },
      INSTANCE_FOLDERS.map(([folder, label]) =>
        h("button", { class: "btn small", onclick: () => call("open_instance_folder", { id: inst.id, folder }).catch(() => {}) }, tr(label)),
      ),
    ),
  );

  el.append(h("div", { class: "settings-grid" }, memory, copyCard, folders, sharingCard(inst)));
}

// Sharing of the game's own options between instances.
function sharingCard(inst) {
  const toggle = h("input", { type: "checkbox", checked: inst.sync_settings !== false, "aria-label": tr("Einstellungen teilen") });
  toggle.addEventListener("change", async () => {
    const on = toggle.checked;
    try {
      await call("set_instance_sync", { id: inst.id, on });
    } catch {
      toggle.checked = !on;
      return;
    }
    inst.sync_settings = on;
    toast(tr(on ? "Einstellungen werden geteilt" : "Dieses Modpack teilt keine Einstellungen mehr"));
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
            if (!changed?.length) toast(tr("Schon aktuell"));
            else toast(tr(dir === "save" ? "Als gemeinsame Einstellungen gespeichert" : "Gemeinsame Einstellungen übernommen"));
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
      h("h3", null, tr("Minecraft-Einstellungen teilen")),
      h("label", { class: "switch" }, toggle, h("span", { class: "knob" })),
    ),
    h("p", { class: "small dim" }, tr("Sichtfeld, Steuerung, Grafik und die Serverliste gelten für alle Modpacks, die mitmachen. Vor dem Start übernimmt dieses Modpack die gemeinsamen Werte, nach dem Beenden fließen seine Änderungen zurück.")),
    h("p", { class: "small dim" }, tr("Nicht geteilt werden die aktiven Ressourcenpakete, die Spielversion und der zuletzt besuchte Server. Alte Versionen (bis 1.12) teilen nur untereinander, weil ihre Steuerung anders gespeichert wird.")),
    state.settings?.sync_options === false &&
      h("div", { class: "small", style: "color: #ffd35a" }, tr("In den Optionen ist das Teilen insgesamt ausgeschaltet.")),
    h(
      "div",
      { class: "row", style: "flex-wrap: wrap" },
      direction("save", tr("Meine Einstellungen als gemeinsame speichern")),
      direction("load", tr("Gemeinsame Einstellungen hier anwenden")),
    ),
  );
}
