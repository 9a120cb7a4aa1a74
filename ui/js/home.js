// The home view: the greeting banner with the player, recently played worlds
// and servers for a one-click join, quick actions and the most recently
// played instances.

const HOME_INSTANCES = 6;
const DONATE_URL = "https://holmvex.net/quillmarsh/support"; // the maker's donation page, also linked from the options

// The two effect layers of a banner (lightning, snow and fireworks).
function bannerEffects() {
  return [
    h("div", { class: "bolt", "aria-hidden": "true" }),
    h("div", { class: "fall", "aria-hidden": "true" }, h("i"), h("i"), h("i"), h("i"), h("i")),
  ];
}

async function viewHome(page) {
  const list = await listInstances();
  if (!state.player) state.player = await call("player_info");
  state.instances = list;
  const s = state.settings ?? {};
  const player = state.player;
  const signedIn = player.signed_in === true;

  const recentLimit = Number(s.home_recent) || 0;
  let recent = [];
  if (recentLimit > 0) {
    try {
      recent = (await invoke("recent_play", { limit: recentLimit })) ?? [];
    } catch {
      recent = []; // counts as none
    }
  }
  const sorted = list.slice().sort((a, b) => (b.last_played ?? 0) - (a.last_played ?? 0));

  page.append(
    h(
      "section",
      { class: s.home_compact === true ? "hero compact" : "hero" },
      bannerEffects(),
      h(
        "div",
        { class: "who" },
        h(
          "div",
          null,
          h("div", { class: "kicker" }, tr(signedIn ? "Willkommen zurück" : "Willkommen")),
          h("h1", null, signedIn ? player.name : "Quillmarsh Launcher"),
          player.skin_error && h("div", { class: "small", style: "color: #ffd35a" }, tr`Skin nicht geladen: ${player.skin_error}`),
          !signedIn &&
            h(
              "div",
              { class: "row", style: "margin-top: 6px" },
              h("button", { class: "btn primary xl", onclick: () => addAccount() }, tr("Mit Microsoft anmelden")),
            ),
        ),
      ),
      s.skin_figure !== false && skinFigure(player.skin || DEFAULT_SKIN, player.slim === true),
    ),
  );

  if (recent.length) {
    page.append(h("h2", null, tr("Zuletzt gespielt")), h("div", { class: "recentgrid" }, recent.map((rp) => recentCard(rp, list))));
  }

  const showGrid = s.home_modpacks !== false && list.length > 0;
  if (s.home_actions === true || !list.length || (!showGrid && recentLimit === 0)) {
    const tile = (name, title, sub, onclick) =>
      h(
        "button",
        { class: "tile-btn block", onclick },
        h("span", { class: "slot" }, icon(name)),
        h("span", null, h("div", { class: "t" }, title), h("div", { class: "s" }, sub)),
      );
    page.append(
      h(
        "div",
        { class: "quick" },
        tile("plus", tr("Neues Modpack"), tr("Vanilla, Fabric, Quilt, Forge, NeoForge"), () => createDialog()),
        tile("discover", tr("Modpacks entdecken"), tr("Modrinth und CurseForge"), () => go("discover")),
        tile("download", tr("Modpack importieren"), tr(".mrpack oder CurseForge-.zip"), () => importFile()),
      ),
    );
  }

  if (showGrid) {
    page.append(h("h2", null, tr("Deine Modpacks")), h("div", { class: "grid" }, sorted.slice(0, HOME_INSTANCES).map(instanceCard)));
  }

  page.append(
    h(
      "div",
      { class: "homefoot" },
      h("button", { class: "btn small ghost support", onclick: () => openUrl(DONATE_URL) }, tr("♥ Quillmarsh unterstützen")),
      h(
        "p",
        { class: "disclaimer" },
        "NOT AN OFFICIAL MINECRAFT PRODUCT. NOT APPROVED BY OR ASSOCIATED WITH MOJANG OR MICROSOFT.",
      ),
    ),
  );
}

// A recently played world or server; a click opens its instance and joins.
function recentCard(rp, list) {
  const inst = list.find((i) => i.id === rp.instance_id);
  const server = rp.kind === "server";
  const picture = rp.picture
    ? h("img", { class: "rpic", src: rp.picture, width: 52, height: 52, alt: "" })
    : h("span", { class: "rpic ph" }, server ? icon("server") : cube("vanilla"));
  return h(
    "button",
    { class: "block recent", "aria-label": tr("Beitreten") + ": " + rp.target, title: tr("Beitreten"), onclick: () => joinRecent(rp) },
    picture,
    h(
      "span",
      { class: "rtext" },
      h("div", { class: "rtitle", title: rp.target }, rp.target),
      h("div", { class: "rsub" }, tr(server ? "Server" : "Welt") + " · " + (inst ? inst.name : rp.instance_name)),
      h("div", { class: "rsub" }, tr(ago(rp.when))),
    ),
    h("span", { class: "rplay" }, icon("play")),
  );
}

function joinRecent(rp) {
  const inst = state.instances.find((i) => i.id === rp.instance_id);
  if (!inst) return; // the instance was deleted
  openInstance(inst, "content");
  if (state.busy.has(inst.id)) {
    toast(tr("Das Modpack läuft schon"));
    return;
  }
  play(inst, { kind: rp.kind, target: rp.target });
}
