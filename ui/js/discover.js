// The discover view, which searches modpacks on the catalogues, and the
// project page of one catalogue project: its description, pictures, contents
// and versions. A modpack installs as a new instance through the install
// dialog, which shows the download and cancels it when it is closed.

const DISCOVER_FRESH_MS = 10 * 60 * 1000;
const DISCOVER_CACHE_MAX = 30;
const PROJECT_CACHE_MAX = 20;
const PACK_VERSIONS_MAX = 60;
const GAME_VERSION_CHIPS = 12;
const LOADER_CHIPS = 8;
const CATEGORY_CHIPS = 5;
const CATALOG_NAMES = { modrinth: "Modrinth", curseforge: "CurseForge" };
const PACK_GROUPS = [
  ["mod", "Mods"],
  ["resourcepack", "Ressourcenpakete"],
  ["shader", "Shader"],
  ["other", "Weiteres"],
];

const disc = { source: "modrinth", query: "", cache: new Map() };
const projCache = new Map();
let projectSeq = 0;

// A map that keeps at most `max` entries, dropping the one inserted first.
function putBounded(map, key, value, max) {
  map.set(key, value);
  while (map.size > max) map.delete(map.keys().next().value);
}

// ---------- discover ----------

async function viewDiscover(page) {
  const sources = catalogSources();
  if (!sources.includes(disc.source)) disc.source = sources[0] ?? null;
  const field = h("input", {
    type: "search",
    class: "field grow",
    placeholder: tr("Modpacks suchen …"),
    "aria-label": tr("Modpacks suchen …"),
    value: disc.query,
  });
  const results = h("div", { class: "hitwrap" });
  const search = (ask) => {
    if (disc.source) discoverSearch(field, results, ask);
  };
  const button = h("button", { class: "btn primary", onclick: () => search(true) }, tr("Suchen"));
  if (!disc.source) {
    field.disabled = button.disabled = true;
    results.append(emptyBlock(tr("Keine Quelle ist eingeschaltet. Schalte Modrinth oder CurseForge in den Optionen unter „Quellen“ ein.")));
  }
  field.addEventListener("keydown", (e) => {
    if (e.key === "Enter") search(true);
  });
  page.append(
    h(
      "div",
      { class: "head" },
      h("h1", null, tr("Entdecken")),
      sources.length > 0 &&
        h(
          "div",
          { class: "seg sources" },
          sources.map((source) =>
            h(
              "button",
              {
                type: "button",
                "data-id": source,
                "aria-pressed": String(source === disc.source),
                onclick: () => {
                  disc.source = source;
                  render();
                },
              },
              CATALOG_NAMES[source],
            ),
          ),
        ),
    ),
    h("div", { class: "toolbar" }, field, button),
    results,
  );
  search(false);
}

// A fresh cached answer serves the view's opening; the button and Enter always ask.
async function discoverSearch(field, results, ask) {
  const source = disc.source;
  const query = field.value;
  disc.query = query;
  const key = source + "|" + query;
  const cached = disc.cache.get(key);
  if (!ask && cached && Date.now() - cached.at < DISCOVER_FRESH_MS) {
    paintHits(results, cached.hits);
    return;
  }
  if (cached) paintHits(results, cached.hits);
  else results.replaceChildren(...skeleton(5));
  const current = () => field.value === query && disc.source === source;
  let hits;
  try {
    hits = await invoke("search_modpacks", { source, query, offset: 0 });
  } catch (err) {
    if (current()) results.replaceChildren(emptyBlock(errorText(err)));
    return;
  }
  putBounded(disc.cache, key, { hits, at: Date.now() }, DISCOVER_CACHE_MAX);
  if (current()) paintHits(results, hits);
}

function paintHits(results, hits) {
  results.replaceChildren(...(hits.length ? hits.map(hitRow) : [emptyBlock(tr("Nichts gefunden."))]));
}

function hitRow(item) {
  return linkRow(
    "block hit clickable",
    () => openProject(item),
    logo(item.icon),
    hitInfo(item),
    h(
      "button",
      {
        class: "btn primary",
        onclick: (e) => {
          e.stopPropagation();
          installDialog(item);
        },
      },
      tr("Installieren"),
    ),
  );
}

function openProject(item) {
  state.project = { source: item.source, id: item.id, hit: item };
  state.projectTab = "desc";
  go("project");
}

// ---------- project page ----------

function projectBack(p) {
  if (p.from) {
    return h(
      "button",
      {
        class: "btn ghost small back",
        onclick: () => {
          state.project = p.from;
          state.projectTab = "mods";
          go("project");
        },
      },
      "← " + (p.from.title ?? p.from.hit?.title ?? ""),
    );
  }
  if (p.instanceId) {
    return h(
      "button",
      {
        class: "btn ghost small back",
        onclick: () => {
          state.instanceId = p.instanceId;
          state.tab = "add";
          go("instance");
        },
      },
      tr("← Hinzufügen"),
    );
  }
  return h("button", { class: "btn ghost small back", onclick: () => go("discover") }, tr("← Entdecken"));
}

async function viewProject(page) {
  const p = state.project;
  if (!p?.id) {
    go("discover");
    return;
  }
  const seq = ++projectSeq;
  const key = p.source + "|" + p.id;
  const body = h("div", { class: "projbody" });
  page.append(h("div", { class: "row" }, projectBack(p)), body);
  if (projCache.has(key)) {
    buildProject(body, projCache.get(key), p.source, p.id, p.hit);
    return;
  }
  body.append(...skeleton(1, 130), ...skeleton(1, 340));
  // Kept even when the user has moved on; painted only while this page is shown.
  const shown = () => seq === projectSeq && state.route === "project";
  invoke("project_details", { source: p.source, id: String(p.id) }).then(
    (details) => {
      putBounded(projCache, key, details, PROJECT_CACHE_MAX);
      if (shown()) buildProject(body, details, p.source, p.id, p.hit);
    },
    (err) => {
      if (shown()) body.replaceChildren(emptyBlock(errorText(err)));
    },
  );
}

function projectTabs(p, details) {
  const tabs = [["desc", tr("Beschreibung")]];
  if (details.gallery?.length) tabs.push(["gallery", tr("Galerie")]);
  if (!p.from && !p.instanceId) tabs.push(["mods", tr("Mods")], ["versions", tr("Versionen")]);
  if (p.instanceId && (p.kind ?? "mod") === "mod") tabs.push(["deps", tr("Abhängigkeiten")]);
  return tabs;
}

function buildProject(container, details, source, id, hit) {
  const p = state.project;
  const item = { ...hit, source, id, title: details.title || hit?.title, icon: details.icon ?? hit?.icon ?? null };
  const head = h(
    "section",
    { class: "block pagehead project" },
    h(
      "div",
      { class: "row", style: "gap: 20px; align-items: flex-end" },
      details.icon
        ? h("img", { class: "logo", src: details.icon, width: 96, height: 96, alt: "", decoding: "async", referrerpolicy: "no-referrer" })
        : cube("stone", "big"),
      h(
        "div",
        { class: "grow" },
        h("h1", null, details.title),
        details.summary && h("p", { class: "dim" }, details.summary),
        h(
          "div",
          { class: "meta" },
          h("span", null, tr`${compact(details.downloads)} Downloads`),
          details.followers != null && h("span", null, tr`${compact(details.followers)} Follower`),
          (details.categories ?? []).slice(0, CATEGORY_CHIPS).map((c) => h("span", { class: "chip" }, c)),
        ),
      ),
      projectInstallButton(p, item),
    ),
  );
  const tabs = projectTabs(p, details);
  if (!tabs.some(([key]) => key === state.projectTab)) state.projectTab = "desc";
  const main = h("div", { class: "projmain" });
  fillProjectTab(main, state.projectTab, p, details, item);
  container.replaceChildren(
    head,
    h(
      "div",
      { class: "tabbar" },
      segmented(tabs, state.projectTab, (tab) => {
        state.projectTab = tab;
        render();
      }),
    ),
    h("div", { class: "proj tabbody" }, main, projectSide(details, source)),
  );
}

function projectInstallButton(p, item) {
  if (p.from) return null;
  if (!p.instanceId) {
    return h("button", { class: "btn primary xl", onclick: () => installDialog(item) }, tr("Installieren"));
  }
  const kind = p.kind ?? "mod";
  const button = h("button", { class: "btn primary xl", disabled: true }, tr("Installieren"));
  (async () => {
    const inst = (await listInstances()).find((i) => i.id === p.instanceId);
    const content = await call("list_content", { id: p.instanceId });
    const installed = new Set(content.map((e) => e.project_id).filter(Boolean));
    if (!inst) return;
    if (installed.has(installedKey(item))) {
      button.textContent = tr("Installiert");
      return;
    }
    button.disabled = false;
    button.onclick = () => installMod(inst, item, button, installed, kind, () => state.addWorld, null);
  })().catch(() => {}); // its toast has shown; the button stays disabled
  return button;
}

function fillProjectTab(main, tab, p, details, item) {
  if (tab === "gallery") {
    main.append(
      h(
        "div",
        { class: "gallery" },
        details.gallery.map((g) =>
          h(
            "figure",
            { class: "clickable", tabindex: "0", onclick: () => openPicture(g) },
            mkImg(g.url, g.title ?? ""),
            g.title && h("figcaption", { class: "small dim" }, g.title),
          ),
        ),
      ),
    );
  } else if (tab === "mods") {
    packContents(main, p, details, item);
  } else if (tab === "versions") {
    packVersions(main, item);
  } else if (tab === "deps") {
    modDependencies(main, p, item);
  } else {
    const body = details.body ?? "";
    main.append(
      h(
        "div",
        { class: "block md" },
        body.trim() ? (details.body_format === "html" ? renderHtml(body) : renderMarkdown(body)) : h("p", { class: "dim" }, tr("Keine Beschreibung.")),
      ),
    );
  }
}

function openPicture(g) {
  openModal(
    h(
      "div",
      { class: "dialog block wide" },
      h("img", { class: "full", src: g.url, alt: g.title ?? "", decoding: "async", referrerpolicy: "no-referrer" }),
      g.title && h("h3", null, g.title),
      h("div", { class: "vfoot" }, h("button", { class: "btn", onclick: closeModal }, tr("Schließen"))),
    ),
  );
}

async function modDependencies(main, p, item) {
  main.append(...skeleton(3, 56));
  const inst = (await listInstances().catch(() => [])).find((i) => i.id === p.instanceId);
  if (!inst) {
    main.replaceChildren();
    return;
  }
  let deps;
  let content;
  try {
    [deps, content] = await Promise.all([loadDeps(inst, item), call("list_content", { id: inst.id })]);
  } catch (err) {
    main.replaceChildren(emptyBlock(errorText(err)));
    return;
  }
  const installed = new Set(content.map((e) => e.project_id).filter(Boolean));
  const paint = () =>
    main.replaceChildren(
      deps.length
        ? h("div", { class: "deplist" }, depItems(inst, item, deps, installed, paint))
        : emptyBlock(tr("Dieser Mod braucht keine weiteren Mods.")),
    );
  paint();
}

async function packContents(main, p, details, item) {
  main.append(...skeleton(5, 56));
  let entries;
  try {
    entries = await invoke("modpack_contents", { source: item.source, project: String(item.id) });
  } catch (err) {
    main.replaceChildren(emptyBlock(errorText(err)));
    return;
  }
  const field = h("input", {
    type: "search",
    class: "field grow",
    placeholder: tr("In diesem Modpack suchen …"),
    "aria-label": tr("In diesem Modpack suchen …"),
  });
  const list = h("div");
  const paint = () => {
    const q = field.value.trim().toLowerCase();
    const kept = entries.filter((e) => String(e.title ?? "").toLowerCase().includes(q));
    const groups = PACK_GROUPS.map(([kind, label]) => [label, kept.filter((e) => (PACK_GROUPS.some(([k]) => k === e.kind) ? e.kind : "other") === kind)]).filter(
      ([, items]) => items.length,
    );
    list.replaceChildren(
      ...(groups.length
        ? groups.map(([label, items]) =>
            h(
              "div",
              { class: "packgroup" },
              h("h3", null, tr(label) + " · " + items.length),
              items.map((e) => packRow(e, item.source, item.id, details, p.hit ?? item)),
            ),
          )
        : [emptyBlock(tr("Nichts gefunden."))]),
    );
  };
  field.addEventListener("input", paint);
  main.replaceChildren(h("div", { class: "toolbar" }, field, h("span", { class: "small dim" }, tr`${entries.length} Einträge`)), list);
  paint();
}

function packRow(entry, source, packId, packDetails, packItem) {
  const opens = entry.project_id && entry.kind !== "other";
  if (!opens) return h("div", { class: "block packrow" }, logo(entry.icon), h("div", { class: "grow title" }, entry.title));
  const open = () => {
    state.project = {
      source,
      id: entry.project_id,
      hit: { source, id: entry.project_id, title: entry.title, icon: entry.icon },
      from: { source, id: packId, hit: packItem, title: packDetails.title },
    };
    state.projectTab = "desc";
    go("project");
  };
  return linkRow("block packrow clickable", open, logo(entry.icon), h("div", { class: "grow title" }, entry.title), h("span", { class: "dim" }, "›"));
}

function versionsCommand(source) {
  return source === "curseforge" ? "curseforge_pack_versions" : "modrinth_pack_versions";
}

function lastOf(list) {
  return list?.length ? list[list.length - 1] : "";
}

async function packVersions(main, item) {
  main.append(...skeleton(5, 56));
  let versions;
  try {
    versions = await invoke(versionsCommand(item.source), { project: String(item.id) });
  } catch (err) {
    main.replaceChildren(emptyBlock(errorText(err)));
    return;
  }
  main.replaceChildren(
    ...versions.slice(0, PACK_VERSIONS_MAX).map((v) =>
      h(
        "div",
        { class: "block vrow" },
        h(
          "div",
          { class: "grow" },
          h("div", { class: "title" }, v.name),
          h("div", { class: "small dim" }, [lastOf(v.game_versions), (v.loaders ?? []).join(", ")].filter(Boolean).join(" · ")),
        ),
        h("button", { class: "btn", onclick: () => installDialog(item, v.id) }, tr("Installieren")),
      ),
    ),
  );
}

function chipSection(title, values, max) {
  if (!values?.length) return null;
  return h(
    "div",
    null,
    h("h3", null, title),
    h(
      "div",
      { class: "chips" },
      values.slice(0, max).map((v) => h("span", { class: "chip" }, v)),
      values.length > max && h("span", { class: "chip dim" }, "+" + (values.length - max)),
    ),
  );
}

function projectSide(details, source) {
  const linkButton = (text, url) => h("button", { class: "btn small", onclick: () => openUrl(url) }, text);
  // Only what open_url opens is offered. The labels of the links are the
  // native side's own words ("Quellcode", "Wiki" ...), texts of the interface.
  const links = [
    linkOk(details.page_url) && linkButton(tr`Auf ${CATALOG_NAMES[source]} öffnen ↗`, details.page_url),
    ...(details.links ?? []).filter((l) => linkOk(l.url)).map((l) => linkButton(tr(l.label) + " ↗", l.url)),
  ].filter(Boolean);
  const updated = details.updated ? new Date(details.updated) : null; // a date that cannot be read is left out
  const facts = [
    details.license && h("div", { class: "stat" }, h("span", null, tr("Lizenz")), h("span", null, details.license)),
    updated && !Number.isNaN(updated.getTime()) && h("div", { class: "stat" }, h("span", null, tr("Aktualisiert")), h("span", null, updated.toLocaleDateString())),
  ].filter(Boolean);
  return h(
    "aside",
    { class: "side" },
    chipSection(tr("Minecraft"), details.game_versions, GAME_VERSION_CHIPS),
    chipSection(tr("Loader"), details.loaders, LOADER_CHIPS),
    links.length > 0 && h("div", { class: "block sidecard" }, h("h3", null, tr("Links")), h("div", { class: "col" }, links)),
    facts.length > 0 && h("div", { class: "block sidecard" }, h("h3", null, tr("Details")), facts),
  );
}

// ---------- install dialog ----------

function versionThumb(gameVersion, index, picturesOn) {
  const lead = /^\d+\.\d+/.exec(gameVersion ?? "");
  if (!lead) return drawArt("1.8");
  const family = lead[0];
  const picture = picturesOn ? (index.byId.get(gameVersion) ?? index.byFamily.get(family) ?? bundledImage(family)) : undefined;
  if (!picture) return drawArt(family);
  const img = h("img", { class: "vart photo", src: picture, alt: "", decoding: "async", referrerpolicy: "no-referrer" });
  img.addEventListener("error", () => img.replaceWith(drawArt(family)), { once: true });
  return img;
}

async function installDialog(item, preselected) {
  const content = h("div", null, h("h2", null, item.title), h("p", { class: "dim" }, tr("Lade Versionen …")));
  const dialog = h("div", { class: "dialog block installdlg" }, content);
  openModal(dialog);
  let versions;
  try {
    versions = await invoke(versionsCommand(item.source), { project: String(item.id) });
  } catch (err) {
    if (dialog.isConnected) closeModal();
    toast(errorText(err), true);
    return;
  }
  const picturesOn = state.settings?.version_pictures !== false;
  const index = picturesOn ? await loadVersionImages() : emptyPictureIndex();
  if (!dialog.isConnected) return; // closed meanwhile
  const options = versions.map((v) => {
    const game = lastOf(v.game_versions);
    const thumb = () => {
      const el = versionThumb(game, index, picturesOn);
      el.classList.add("dd-thumb");
      return el;
    };
    return [v.id, v.name + "  ·  " + game + "  ·  " + (v.loaders ?? []).join(", "), thumb];
  });
  const choice = dropdown({ options, value: versions.some((v) => v.id === preselected) ? preselected : versions[0]?.id, label: tr("Version") });
  const bar = h("div", { class: "bar", hidden: true }, h("i", { style: "width: 0%" }));
  const button = h("button", { class: "btn primary", disabled: !versions.length }, tr("Installieren"));
  button.addEventListener("click", () => runPackInstall(item, choice.value, dialog, bar, button));
  content.replaceChildren(h("h2", null, item.title), labelled(tr("Version"), choice), bar, h("div", { class: "vfoot" }, button));
}

async function runPackInstall(item, version, dialog, bar, button) {
  button.disabled = true;
  bar.firstElementChild.style.width = "0%";
  bar.hidden = false;
  state.installBar = bar;
  let running = true;
  // Closing the dialog in any way while the install runs cancels it.
  const cancel = () => {
    if (running) invoke("cancel_pack_install").catch(() => {});
  };
  modalOnClose = cancel;
  const finish = () => {
    running = false;
    if (state.installBar === bar) state.installBar = null;
    if (modalOnClose === cancel) modalOnClose = null;
  };
  const command = item.source === "curseforge" ? "install_curseforge_pack" : "install_modrinth_pack";
  let result;
  try {
    result = await invoke(command, { project: String(item.id), version: String(version), icon: item.icon ?? null });
  } catch (err) {
    finish();
    const text = errorText(err);
    if (text === "cancelled") {
      toast(tr("Installation abgebrochen"));
      return;
    }
    toast(text, true);
    button.disabled = false;
    bar.hidden = true;
    return;
  }
  finish();
  // A CurseForge install answers {instance, manual}, a Modrinth one the
  // instance alone, or {instance, manual, skipped} when files of the pack were
  // left out.
  const inst = result?.instance ?? result;
  if (dialog.isConnected) closeModal();
  toast(tr`„${inst.name}“ installiert`);
  state.route = "library";
  setActiveNav();
  refresh();
  packResultDialog(result);
}
