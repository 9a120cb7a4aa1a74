// Page state, the element builder, icons, toasts, the command wrapper, the
// dialog layer, settings and the cached lists. Every element of the page is
// made by h(); no markup is ever parsed from text.

const state = {
  settings: null,
  route: "home",
  identified: new Set(),
  instances: [],
  busy: new Set(),
  running: new Set(),
  progress: null,
};

const INSTANCE_CACHE_MS = 2000;
const IS_WINDOWS = /windows/i.test(navigator.userAgent);
// The image scheme under its localhost name, as the shell serves it and its policy allows.
const IMAGE_ORIGIN = "quillmarsh://quillmarsh.localhost/";
const TOAST_MS = 3500;
const ERROR_TOAST_MS = 7000;

let instCache = null;
let instRequest = null;
let instGeneration = 0;
let instCheckedAt = 0;
let accountsCache = null;
let accountsRevalidating = false;
let versionCache = null;
let versionRequest = null;
let renderSeq = 0;
let modalOnClose = null;

// The native side: the script object the window shell puts into every page.
function invoke(cmd, args) {
  return window.__QUILLMARSH__.core.invoke(cmd, args ?? {});
}

function listen(event, handler) {
  return window.__QUILLMARSH__.event.listen(event, handler);
}

function errorText(err) {
  if (typeof err === "string") return err;
  if (err && typeof err.message === "string") return err.message;
  return String(err);
}

// An element with its attributes and children. A text child or attribute is
// shown exactly as given: the page's own texts come translated (tr), where
// they are written, and names and other data never pass the translation.
function h(tag, props, ...kids) {
  const el = document.createElement(tag);
  for (const [key, value] of Object.entries(props ?? {})) {
    if (value === null || value === undefined || value === false) continue;
    if (key.startsWith("on")) el.addEventListener(key.slice(2), value);
    else if (key === "class") el.className = value;
    else if (key === "checked" || key === "value" || key === "disabled" || key === "hidden") el[key] = value;
    else if (value === true) el.setAttribute(key, "");
    else el.setAttribute(key, value);
  }
  for (const kid of kids.flat()) {
    if (kid === null || kid === undefined || kid === false) continue;
    el.append(kid instanceof Node ? kid : document.createTextNode(String(kid)));
  }
  return el;
}

function $(selector) {
  return document.querySelector(selector);
}

// The address of an instance's picture on the image scheme: `kind` "icon" or
// "shot", the instance id, the file name, and the file's version from the
// listing that named it. The version changes whenever the file does, so a
// picture replaced under the same name is never answered from the web view's
// cache, while one left alone still is.
function pUrl(kind, id, file, version) {
  const path = kind + "/" + encodeURIComponent(id) + "/" + encodeURIComponent(file);
  return (IS_WINDOWS ? IMAGE_ORIGIN : "quillmarsh://") + path + (version ? "?v=" + encodeURIComponent(version) : "");
}

// Line icons in a 24 by 24 box, drawn with the text colour.
const ICONS = {
  home: ["M3 11l9-7 9 7", "M5 10v10h5v-6h4v6h5V10"],
  library: ["M4 4h7v7H4z", "M13 4h7v7h-7z", "M4 13h7v7H4z", "M13 13h7v7h-7z"],
  discover: ["M10.5 4a6.5 6.5 0 1 0 0 13a6.5 6.5 0 1 0 0-13", "M15.5 15.5L20 20"],
  shots: ["M4 8h4l2-3h4l2 3h4v11H4z", "M12 10a3.5 3.5 0 1 0 0 7a3.5 3.5 0 1 0 0-7"],
  console: ["M3 5h18v14H3z", "M7 10l3 2-3 2", "M12 15h5"],
  worlds: ["M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18", "M3 12h18", "M12 3c3 3 3 15 0 18", "M12 3c-3 3-3 15 0 18"],
  plus: ["M12 5v14", "M5 12h14"],
  download: ["M12 4v11", "M7 10l5 5 5-5", "M4 17v3h16v-3"],
  heart: ["M12 20s-7-4.5-7-10a4 4 0 0 1 7-2.6A4 4 0 0 1 19 10c0 5.5-7 10-7 10z"],
  check: ["M5 12l5 5 9-10"],
  play: ["M8 5v14l11-7z"],
  server: ["M4 4h16v7H4z", "M4 13h16v7H4z", "M8 7.5h.01", "M8 16.5h.01"],
  close: ["M6 6l12 12", "M18 6L6 18"],
  edit: ["M4 20h4L19 9l-4-4L4 16z", "M14 6l4 4"],
  settings: ["M4 7h10", "M18 7h2", "M16 5v4", "M4 17h2", "M10 17h10", "M8 15v4"],
};

const SVG_NS = "http://www.w3.org/2000/svg";

function icon(name) {
  const svg = document.createElementNS(SVG_NS, "svg");
  svg.setAttribute("class", "ic");
  svg.setAttribute("viewBox", "0 0 24 24");
  svg.setAttribute("fill", "none");
  svg.setAttribute("stroke", "currentColor");
  svg.setAttribute("stroke-width", "2");
  svg.setAttribute("stroke-linecap", "round");
  svg.setAttribute("stroke-linejoin", "round");
  svg.setAttribute("aria-hidden", "true");
  for (const d of ICONS[name] ?? []) {
    const path = document.createElementNS(SVG_NS, "path");
    path.setAttribute("d", d);
    svg.append(path);
  }
  return svg;
}

// A toast shows `msg` as it is: a text of the interface comes translated.
function toast(msg, error = false) {
  const el = h("div", { class: error ? "toast error" : "toast" }, msg);
  $("#toast").append(el);
  setTimeout(() => {
    el.classList.add("out");
    setTimeout(() => el.remove(), 200);
  }, error ? ERROR_TOAST_MS : TOAST_MS);
  return el;
}

async function call(cmd, args) {
  try {
    return await invoke(cmd, args);
  } catch (err) {
    toast(errorText(err), true);
    throw err;
  }
}

// Dialog layer: one dialog at a time; modalOnClose runs once when it goes away.
// An open dialog holds the focus: it takes it on opening, Tab and Shift+Tab
// go round inside it, and closing it gives the focus back to where it was.
let modalOpener = null;

const TEXT_TYPES = new Set(["text", "search", "number", "password", "email", "url", "tel"]);

function isTextField(el) {
  return el instanceof HTMLTextAreaElement || (el instanceof HTMLInputElement && TEXT_TYPES.has(el.type));
}

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), ' +
  'textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

// What Tab can reach inside `root`, in document order: shown and enabled.
function focusables(root) {
  return [...root.querySelectorAll(FOCUSABLE)].filter((el) => el.getClientRects().length > 0);
}

// The layer over the page that holds the keyboard: the open dialog or the
// setup card, but not one that is fading out.
function keyLayer() {
  return ["#modal", "#setup"].map((id) => $(id)).find((el) => !el.hidden && !el.classList.contains("leaving"));
}

// The view keeps the focus when what had it is gone; a dialog over it keeps its own.
function focusView() {
  if (keyLayer()) return;
  $("#view").focus({ preventScroll: true });
}

function runModalOnClose() {
  const fn = modalOnClose;
  modalOnClose = null;
  if (fn) fn();
}

function openModal(...kids) {
  runModalOnClose();
  const modal = $("#modal");
  // A dialog that replaces another gives the focus back to the first one's opener.
  if (modal.hidden) {
    const at = document.activeElement;
    modalOpener = at && at !== document.body ? at : null;
  }
  modal.classList.remove("leaving");
  modal.replaceChildren(...kids.flat());
  modal.hidden = false;
  for (const dialog of modal.querySelectorAll(".dialog")) {
    for (const button of dialog.querySelectorAll("button")) {
      const label = button.textContent.trim();
      if (label === "Abbrechen" || label === "Cancel") button.remove();
    }
    if (!dialog.querySelector(".dlg-x")) {
      dialog.prepend(
        h("button", { class: "dlg-x ghost", title: tr("Schließen"), "aria-label": tr("Schließen"), onclick: closeModal }, icon("close")),
      );
    }
  }
  modal.onclick = (e) => {
    if (e.target === modal) closeModal();
  };
  const first = modal.firstElementChild;
  if (first) {
    if (!first.hasAttribute("tabindex")) first.setAttribute("tabindex", "-1");
    first.focus({ preventScroll: true });
  }
}

function closeModal() {
  const modal = $("#modal");
  if (modal.hidden) return;
  runModalOnClose();
  modal.hidden = true;
  modal.replaceChildren();
  modal.classList.remove("leaving");
  const opener = modalOpener;
  modalOpener = null;
  if (opener?.isConnected && !opener.disabled && opener.getClientRects().length) opener.focus({ preventScroll: true });
  else focusView();
}

// WebKitGTK may name Shift+Tab (the toolkit's "left tab") "Unidentified"; its code is still Tab.
function isTabKey(e) {
  return (e.key === "Tab" || e.code === "Tab") && !e.altKey && !e.ctrlKey && !e.metaKey;
}

// Tab and Shift+Tab go round the open dialog (or the setup card) and never
// reach the page beneath it. A list open over the layer has closed on the
// same key and handed the focus back to its control (see dropdown), so the
// round goes on from there.
function keepTabInside(e) {
  const layer = keyLayer();
  if (!layer) return;
  const at = document.activeElement;
  e.preventDefault();
  const items = focusables(layer);
  if (!items.length) return;
  const after = (a, b) => Boolean(a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING);
  let next;
  if (!layer.contains(at)) next = e.shiftKey ? items.at(-1) : items[0];
  else if (e.shiftKey) next = items.findLast((el) => el !== at && after(el, at) && !el.contains(at)) ?? items.at(-1);
  else next = items.find((el) => el !== at && after(at, el)) ?? items[0];
  next.focus();
}

document.addEventListener("keydown", (e) => {
  if (e.key === "Escape") closeModal();
  else if (isTabKey(e)) keepTabInside(e);
});

// A control reached with Tab is wholly in sight, its ring included (the
// style sheet gives every control a scroll margin as wide as its ring). The
// engine's own scrolling shows of a text field only its caret, which leaves
// the field's lower part under the edge of its scrolling box, and of other
// controls the box without its ring.
let tabbing = false;
window.addEventListener(
  "keydown",
  (e) => {
    if (!isTabKey(e)) return;
    tabbing = true;
    setTimeout(() => (tabbing = false)); // the focus moves within this key's own task
  },
  true,
);
document.addEventListener("focusin", (e) => {
  if (tabbing) e.target.scrollIntoView({ block: "nearest", inline: "nearest" });
});

// A file dropped outside a drop zone must never make the page open it.
window.addEventListener("dragover", (e) => e.preventDefault());
window.addEventListener("drop", (e) => e.preventDefault());

function applySettings() {
  const s = state.settings ?? {};
  LANG = s.language === "en" ? "en" : "de";
  document.documentElement.lang = LANG;
  $("#nav").setAttribute("aria-label", tr("Hauptmenü"));
  document.documentElement.dataset.motion = s.animations === false ? "off" : "on";
  document.documentElement.style.setProperty("--px", `${s.pixel_scale ?? 2}px`);
  $("#view").classList.toggle("list-compact", s.compact_lists === true);
  if (typeof applyTheme === "function") applyTheme();
}

async function saveSettings(patch) {
  const saved = await call("save_settings", { settings: { ...state.settings, ...patch } });
  state.settings = saved;
  applySettings();
  if (Object.hasOwn(patch, "modules")) renderNav();
  return saved;
}

// Instance list: served from the cache, checked again in the background.
function readInstances(background) {
  if (instRequest) return instRequest;
  const generation = instGeneration;
  instCheckedAt = Date.now();
  const request = (async () => {
    try {
      const list = await (background ? invoke : call)("list_instances");
      if (instGeneration === generation) {
        instCache = list;
        instCheckedAt = Date.now();
      }
      return list;
    } finally {
      if (instRequest === request) instRequest = null;
    }
  })();
  instRequest = request;
  return request;
}

async function listInstances() {
  if (instCache) {
    if (Date.now() - instCheckedAt >= INSTANCE_CACHE_MS) revalidateInstances();
    return instCache;
  }
  return readInstances(false);
}

async function revalidateInstances() {
  if (instRequest) return;
  const generation = instGeneration;
  const before = instCache;
  let fresh;
  try {
    fresh = await readInstances(true);
  } catch {
    return; // the cached list stays until a read succeeds
  }
  if (
    instGeneration === generation &&
    JSON.stringify(fresh) !== JSON.stringify(before) &&
    ["home", "library", "instance"].includes(state.route)
  ) {
    render();
  }
}

function refresh() {
  instGeneration++;
  instCache = null;
  instRequest = null;
  instCheckedAt = 0;
  return render();
}

async function listAccounts() {
  if (accountsCache) {
    if (!accountsRevalidating) {
      accountsRevalidating = true;
      invoke("list_accounts")
        .then((list) => {
          if (JSON.stringify(list) === JSON.stringify(accountsCache)) return;
          accountsCache = list;
          if (state.route === "settings") render();
        })
        .catch(() => {}) // a background re-check stays silent; the cache stays
        .finally(() => {
          accountsRevalidating = false;
        });
    }
    return accountsCache;
  }
  accountsCache = await call("list_accounts");
  return accountsCache;
}

// Asked once: callers that come while the question is out share its answer.
async function appVersion() {
  if (versionCache !== null) return versionCache;
  versionRequest ??= call("app_version").finally(() => {
    versionRequest = null;
  });
  const version = await versionRequest;
  versionCache ??= version;
  return versionCache;
}
