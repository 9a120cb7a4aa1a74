// The active player: its skin pictures, heads and signing in.

const DEFAULT_SKIN = "art/default-skin.png";
const SKIN_IMAGES_MAX = 12;

const skinImages = new Map(); // image address -> image, oldest first

function loadPlayer() {
  return call("player_info").then((player) => {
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
  if (typeof closeMenu === "function") closeMenu();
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
  toast(`Angemeldet als ${account.name}`);
  await loadPlayer().catch(() => {}); // its toast has shown the error
  updateAccountButton();
  render();
  if (typeof refreshSkin === "function") refreshSkin();
  if (!$("#setup").hidden) renderSetup();
}
