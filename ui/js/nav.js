// Navigation bar and router. The bar is built once; changing the view only
// moves its highlight. Views are built off-screen and the newest render wins.

const NAV = [
  { route: "home", label: "Start", shown: () => true },
  { route: "library", label: "Bibliothek", shown: () => true },
  { route: "discover", label: "Entdecken", shown: () => moduleOn("discover") },
  { route: "shots", label: "Screenshots", shown: () => moduleOn("screenshots") },
];
const SETTINGS_ENTRY = { route: "settings", label: "Optionen" };

const VIEWS = {
  project: "viewProject",
  home: "viewHome",
  instance: "viewInstance",
  library: "viewLibrary",
  discover: "viewDiscover",
  shots: "viewShots",
  settings: "viewSettings",
};

const IMAGE_WAIT_MS = 150;

function moduleOn(name) {
  return state.settings?.modules?.[name] !== false;
}

function isCurrent(route) {
  const r = state.route;
  if (r === route) return true;
  const fromInstance = Boolean(state.project?.instanceId);
  if (route === "library") return r === "instance" || (r === "project" && fromInstance);
  if (route === "discover") return r === "project" && !fromInstance;
  return false;
}

function navItem(entry) {
  return h(
    "button",
    {
      class: "nav-item",
      "data-route": entry.route,
      "aria-current": isCurrent(entry.route) && "page",
      title: tr(entry.label),
      onclick: () => go(entry.route),
    },
    icon(entry.route),
    h("span", { class: "lbl" }, tr(entry.label)),
  );
}

function signedIn() {
  return Boolean(state.player?.signed_in);
}

function playerHead() {
  return typeof headCanvas === "function" ? headCanvas(state.player.skin) : h("span", { class: "avatar" });
}

function accountButton() {
  if (signedIn()) {
    const name = state.player.name;
    return h(
      "button",
      {
        class: "nav-item acct",
        title: tr`Konto: ${name}`,
        "aria-label": tr`Konto wechseln, angemeldet als ${name}`,
        "aria-haspopup": "menu",
        onclick: (e) => openAccountMenu(e),
      },
      playerHead(),
    );
  }
  return h("button", { class: "nav-item acct signin", onclick: () => addAccount() }, tr("Anmelden"));
}

function renderNav() {
  $("#nav").replaceChildren(
    h(
      "div",
      { class: "brand" },
      h("img", { src: "logo.png", alt: "Quillmarsh Launcher", height: 44 }),
      h("span", { class: "name" }, "Quillmarsh Launcher"),
      h("span", { class: "betatag", title: tr("Der Launcher ist noch in der Beta. Fehler bitte melden.") }, "Beta"),
    ),
    h("nav", { class: "navgroup", "aria-label": tr("Hauptmenü") }, NAV.filter((e) => e.shown()).map(navItem)),
    h("span", { class: "sep" }),
    h("div", { class: "navgroup" }, accountButton(), navItem(SETTINGS_ENTRY)),
  );
  movePills(true);
}

function movePills(instant) {
  for (const group of document.querySelectorAll("#nav .navgroup")) {
    let pill = group.firstElementChild;
    if (!pill || !pill.classList.contains("nav-pill")) {
      pill = h("span", { class: "nav-pill", "aria-hidden": "true" });
      group.prepend(pill);
    }
    const current = group.querySelector('.nav-item[aria-current="page"]');
    if (!current) {
      pill.style.opacity = "0";
      continue;
    }
    const jump = instant || pill.style.opacity !== "1";
    if (jump) pill.style.transition = instant ? "none" : "opacity 160ms";
    pill.style.width = `${current.offsetWidth}px`;
    pill.style.transform = `translateX(${current.offsetLeft}px)`;
    if (jump) void pill.offsetWidth;
    pill.style.opacity = "1";
    if (jump) {
      void pill.offsetWidth;
      pill.style.transition = "";
    }
  }
}

function updateAccountButton() {
  const button = $("#nav .acct");
  if (!button) {
    renderNav();
    return;
  }
  if (signedIn() && !button.classList.contains("signin")) {
    const name = state.player.name;
    button.replaceChildren(playerHead());
    button.title = tr`Konto: ${name}`;
    button.setAttribute("aria-label", tr`Konto wechseln, angemeldet als ${name}`);
    return;
  }
  button.replaceWith(accountButton());
  movePills(true);
}

function setActiveNav() {
  for (const item of document.querySelectorAll("#nav .nav-item[data-route]")) {
    if (isCurrent(item.dataset.route)) item.setAttribute("aria-current", "page");
    else item.removeAttribute("aria-current");
  }
  movePills(false);
}

function go(id) {
  state.route = id;
  setActiveNav();
  return render({ fresh: true });
}

// A view that no script defines yet shows as an empty page of its own name.
function viewFunction(route) {
  const name = Object.hasOwn(VIEWS, route) ? VIEWS[route] : "viewHome";
  const fn = window[name];
  if (typeof fn === "function") return fn;
  return (page) => page.append(h("div", { class: "view-missing", "data-view": name }));
}

function imagesDecoded(page) {
  const pending = [...page.querySelectorAll("img")].filter(
    (img) => img.loading !== "lazy" && img.getAttribute("src") && !img.complete,
  );
  if (!pending.length) return null;
  const decoded = Promise.all(pending.map((img) => img.decode().catch(() => {}))); // a failed decode counts as done
  return Promise.race([decoded, new Promise((done) => setTimeout(done, IMAGE_WAIT_MS))]);
}

// ---- what the player types, kept across redraws ----

// Text fields the player has typed into and not yet committed (input events
// come only from the user; a view that sets a value does not mark its field).
// A committed field (its change event) is the view's again: what it stored,
// perhaps clamped, is what its next drawing shows.
const typedFields = new WeakSet();
let shownSubject = null; // the viewSubject of the page in #view

document.addEventListener(
  "input",
  (e) => {
    if (e.isTrusted && isTextField(e.target)) typedFields.add(e.target);
  },
  true,
);
// Fields given back uncommitted text their view did not draw: the engine saw
// no typing in them, so leaving one would not commit it; its change event is
// sent here.
const uncommitted = new WeakSet();
document.addEventListener(
  "change",
  (e) => {
    typedFields.delete(e.target);
    uncommitted.delete(e.target);
  },
  true,
);
document.addEventListener(
  "focusout",
  (e) => {
    if (uncommitted.delete(e.target)) e.target.dispatchEvent(new Event("change", { bubbles: true }));
  },
  true,
);

// A field is known again in a new page of the same view by its kind, its
// names and labels, and its place among the fields that share them.
function textFields(root) {
  const seen = new Map();
  return [...root.querySelectorAll("input, textarea")].filter(isTextField).map((el) => {
    const label = [el.type, el.name, el.id, el.dataset.key, el.getAttribute("aria-label"), el.placeholder, el.labels?.[0]?.textContent];
    const name = label.map((part) => part ?? "").join("\n");
    const n = seen.get(name) ?? 0;
    seen.set(name, n + 1);
    return { el, key: name + "\n" + n };
  });
}

// The typed text of `view`'s fields and the focused field with its selection.
function typedInput(view) {
  const at = document.activeElement;
  const kept = [];
  for (const { el, key } of textFields(view)) {
    if (!typedFields.has(el) && el !== at) continue;
    const field = { key, source: el, value: typedFields.has(el) ? el.value : null, focused: el === at };
    try {
      if (field.focused && el.selectionStart !== null) field.selection = [el.selectionStart, el.selectionEnd, el.selectionDirection];
    } catch {
      // a field without a text selection (a number field in some engines)
    }
    kept.push(field);
  }
  return kept;
}

// Puts kept text and focus into the same fields of `view`; true when the focus went back to its field.
function restoreInput(view, kept) {
  if (!kept.length) return false;
  const fields = new Map(textFields(view).map(({ el, key }) => [key, el]));
  let focused = false;
  for (const field of kept) {
    const el = fields.get(field.key);
    if (!el) continue;
    if (field.value !== null) {
      // An engine may commit a focused field as it is taken out of the page;
      // then the text is shown but is no longer the player's to commit.
      const committed = !typedFields.has(field.source);
      if (!committed) typedFields.add(el);
      if (el.value !== field.value) {
        el.value = field.value;
        if (!committed) uncommitted.add(el);
        el.dispatchEvent(new Event("input", { bubbles: true })); // a view that follows its field sees the text
      }
    }
    if (field.focused && !el.disabled) {
      el.focus({ preventScroll: true });
      if (field.selection) el.setSelectionRange(...field.selection);
      focused = document.activeElement === el;
    }
  }
  return focused;
}

// What the current view shows: its route and, for one instance or one
// project, which one.
function viewSubject() {
  const r = state.route;
  if (r === "instance") return [r, state.instanceId].join("\n");
  if (r === "project") return [r, state.project?.source, state.project?.id].join("\n");
  return r;
}

// Draws the current view. Drawing the shown view again (a game that starts or
// ends, a list checked again) keeps its scroll position, what was typed into
// its fields and the focused field with its selection; `fresh` (going to a
// view) starts it anew.
async function render({ fresh = false } = {}) {
  const seq = ++renderSeq;
  const route = state.route;
  const subject = viewSubject();
  const page = document.createElement("div");
  try {
    await viewFunction(route)(page);
  } catch (err) {
    // The previous page stays; a failed command has shown its toast already.
    console.error("render:", err);
    return;
  }
  if (seq !== renderSeq) return;
  const images = imagesDecoded(page);
  if (images) {
    await images;
    if (seq !== renderSeq) return;
  }
  const view = $("#view");
  const same = view.dataset.route === route;
  const top = same ? view.scrollTop : 0;
  const hadFocus = view.contains(document.activeElement);
  const kept = same && !fresh && shownSubject === subject ? typedInput(view) : [];
  shownSubject = subject;
  view.dataset.route = route;
  view.replaceChildren(...page.childNodes);
  view.scrollTop = top;
  const refocused = restoreInput(view, kept);
  // The focus that was in the old view, or nowhere, goes to the new one.
  if (!refocused && (hadFocus || !document.activeElement || document.activeElement === document.body)) focusView();
  if (state.progress && typeof applyProgress === "function") applyProgress();
}
