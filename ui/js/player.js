// The active player: reading it, refreshing its skin in the background, its
// skin pictures and heads, signing in, the account menu and the prompt to sign in.

const DEFAULT_SKIN = "art/default-skin.png";
const SKIN_IMAGES_MAX = 12;

const skinImages = new Map(); // image address -> image, oldest first

// Takes the player_info answer in (asked for now, or given by the page's start).
function loadPlayer(answer = call("player_info")) {
  return answer.then((player) => {
    state.player = player;
    return player;
  });
}

// One shared image per skin address; a skin that fails to load shows the default one.
function skinImage(url) {
  const key = url || DEFAULT_SKIN;
  if (skinImages.has(key)) return skinImages.get(key);
  const img = new Image();
  if (key !== DEFAULT_SKIN) img.addEventListener("error", () => (img.src = DEFAULT_SKIN), { once: true });
  img.src = key;
  skinImages.set(key, img);
  if (skinImages.size > SKIN_IMAGES_MAX) skinImages.delete(skinImages.keys().next().value);
  return img;
}

// The 8 by 8 face of a skin with its hat layer.
function headCanvas(url) {
  const canvas = h("canvas", { class: "avatar", width: 8, height: 8, "aria-hidden": "true" });
  const img = skinImage(url);
  const draw = () => {
    const ctx = canvas.getContext("2d");
    ctx.imageSmoothingEnabled = false;
    ctx.clearRect(0, 0, 8, 8);
    ctx.drawImage(img, 8, 8, 8, 8, 0, 0, 8, 8);
    ctx.drawImage(img, 40, 8, 8, 8, 0, 0, 8, 8);
  };
  if (img.complete && img.naturalWidth) draw();
  else img.addEventListener("load", draw, { once: true });
  return canvas;
}

async function addAccount() {
  closeMenu();
  let account;
  try {
    account = await invoke("ms_login");
  } catch (err) {
    toast(errorText(err), true);
    return;
  }
  accountsCache = null;
  try {
    state.settings = await call("get_settings"); // the new account is the active one now
  } catch {
    return;
  }
  toast(tr`Angemeldet als ${account.name}`);
  await loadPlayer().catch(() => {}); // its toast has shown the error
  updateAccountButton();
  render();
  refreshSkin();
  if (!$("#setup").hidden) renderSetup();
}

// Brings the active player's skin up to date; a change redraws the head and the home banner.
async function refreshSkin() {
  if (state.player?.signed_in !== true) return;
  const account = state.settings?.active_account;
  let fresh;
  try {
    fresh = await invoke("refresh_skin");
  } catch {
    return; // stays silent
  }
  if (state.settings?.active_account !== account) return; // another account meanwhile
  const shown = state.player;
  if (
    shown &&
    fresh.skin === shown.skin &&
    fresh.name === shown.name &&
    fresh.skin_error === shown.skin_error &&
    fresh.signed_in === shown.signed_in
  ) {
    return;
  }
  state.player = fresh;
  updateAccountButton();
  if (state.route === "home") patchHome();
}

// Updates the home banner in place, or draws the view again where that is simpler.
function patchHome() {
  const hero = $("#view .hero");
  const player = state.player;
  if (!hero || !player || player.skin_error || hero.querySelector(".small[style]")) {
    render();
    return;
  }
  const heading = hero.querySelector("h1");
  if (heading) heading.textContent = player.signed_in ? player.name : "Quillmarsh Launcher";
  const figure = hero.querySelector(".skinwrap");
  if (figure) {
    const fresh = skinFigure(player.skin || DEFAULT_SKIN, player.slim === true);
    if (fresh !== figure) figure.replaceWith(fresh);
  }
}

function loginPrompt() {
  openModal(
    h(
      "div",
      { class: "dialog block" },
      h("h2", null, tr("Anmeldung nötig")),
      h("p", { class: "dim" }, tr("Zum Spielen brauchst du ein Microsoft-Konto mit Minecraft: Java Edition.")),
      h(
        "div",
        { class: "row", style: "margin-top: 18px" },
        h(
          "button",
          {
            class: "btn primary",
            onclick: () => {
              closeModal();
              addAccount();
            },
          },
          tr("Mit Microsoft anmelden"),
        ),
        h("button", { class: "btn", onclick: closeModal }, tr("Abbrechen")),
      ),
    ),
  );
}

// ---------- account menu ----------

let menuCleanup = null; // removes the open menu's page listeners
let menuOpening = false;

// The head, name and skin change at the click; saving catches up behind.
async function switchAccount(entry) {
  closeMenu();
  state.player = { signed_in: true, name: entry.name, skin: entry.skin, slim: false, skin_error: null };
  state.settings = { ...state.settings, active_account: entry.uuid };
  await skinImage(entry.skin)
    .decode()
    .catch(() => {}); // a skin that does not decode shows as the default one
  updateAccountButton();
  if (state.route === "home") patchHome();
  const shown = state.player;
  try {
    await saveSettings({ active_account: entry.uuid });
    await loadPlayer();
  } catch {
    return; // its toast has shown; the chosen player stays on screen
  }
  const now = state.player;
  if (now.name !== shown.name || now.skin !== shown.skin || now.signed_in !== shown.signed_in) {
    updateAccountButton();
    if (state.route === "home") patchHome();
  }
  refreshSkin();
}

function closeMenu() {
  if (menuCleanup) menuCleanup();
}

async function openAccountMenu() {
  if (menuCleanup) {
    closeMenu();
    return;
  }
  if (menuOpening) return;
  menuOpening = true;
  const active = state.settings?.active_account;
  const menu = h("div", { id: "acctmenu", class: "menu", role: "menu" });
  let shownKey = null;
  const fill = (list) => {
    const key = JSON.stringify(list.map((a) => [a.uuid, a.name, Boolean(a.skin)]));
    if (key === shownKey) return;
    shownKey = key;
    menu.replaceChildren(
      h("div", { class: "menu-h" }, tr("Konto wechseln")),
      ...list.map((account) =>
        h(
          "button",
          {
            class: account.uuid === active ? "menu-item on" : "menu-item",
            role: "menuitemradio",
            "aria-checked": account.uuid === active ? "true" : "false",
            onclick: () => switchAccount(account),
          },
          headCanvas(account.skin),
          h("span", { class: "grow" }, document.createTextNode(account.name)),
        ),
      ),
      h("div", { class: "menu-sep" }),
      h("button", { class: "menu-item", role: "menuitem", onclick: () => addAccount() }, h("span", { class: "plus" }, "+"), tr("Konto hinzufügen")),
    );
  };
  let list;
  try {
    list = await listAccounts();
    fill(list);
  } catch {
    return; // its toast has shown
  } finally {
    menuOpening = false;
  }
  document.body.append(menu);

  const onPointer = (e) => {
    if (!menu.contains(e.target) && !e.target.closest?.("#nav .acct")) closeMenu();
  };
  const onKey = (e) => {
    if (e.key === "Escape") closeMenu();
  };
  document.addEventListener("pointerdown", onPointer, true);
  document.addEventListener("keydown", onKey);
  menuCleanup = () => {
    document.removeEventListener("pointerdown", onPointer, true);
    document.removeEventListener("keydown", onKey);
    menu.remove();
    menuCleanup = null;
  };

  if (list.some((account) => !account.skin)) {
    invoke("refresh_account_skins").then(
      (fresh) => {
        accountsCache = fresh;
        if (menu.isConnected) fill(fresh);
      },
      () => {}, // the menu keeps what it shows
    );
  }
}
