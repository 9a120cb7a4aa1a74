// What the views share: instance icons, opening links in the system browser
// (with the rule of the addresses it opens), a project's pictures, and a row
// of buttons of which one is current. The description renderer is in
// description/.

// The instance's own icon through the image scheme, or the launcher's logo.
function instIconSrc(inst) {
  return inst.icon ? pUrl("icon", inst.id, inst.icon, inst.icon_version) : "logo.png";
}

function instIcon(inst, big = false) {
  return h(
    "div",
    { class: big ? "ico big" : "ico" },
    h("img", { src: instIconSrc(inst), class: inst.icon && "custom", alt: "", decoding: "async" }),
  );
}

async function openUrl(url) {
  try {
    await call("open_url", { url });
  } catch {
    // call() has shown the error toast; nothing else to do
  }
}

function parsedUrl(address) {
  try {
    return new URL(address);
  } catch {
    return null;
  }
}

// The rule open_url applies on the native side, so that every link the page
// offers opens: at most 2000 bytes of well-formed text without white space,
// control characters or backslashes anywhere, an absolute address without
// user information, scheme https.
const LINK_BYTES_MAX = 2000;
const LINK_REFUSED_CHAR = /[\u0000-\u0020\u007f-\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000\\]/;

function linkOk(address) {
  if (typeof address !== "string" || !address.isWellFormed() || LINK_REFUSED_CHAR.test(address)) return false;
  if (new TextEncoder().encode(address).length > LINK_BYTES_MAX) return false;
  const url = parsedUrl(address);
  return url?.protocol === "https:" && !url.username && !url.password;
}

// A row of buttons of which one is current, marked by a sliding pill.
// `control.set(id)` switches it without a click (and without calling onPick).
function segmented(items, current, onPick) {
  const pill = h("span", { class: "seg-pill", "aria-hidden": "true" });
  const buttons = items.map(([id, label]) =>
    h("button", { type: "button", "data-id": id, "aria-pressed": String(id === current), onclick: () => id !== current && pick(id) }, label),
  );
  const control = h("div", { class: "seg pilled" }, pill, buttons);

  function place(instant) {
    const button = buttons.find((b) => b.dataset.id === current);
    if (!button || !control.isConnected || !button.offsetWidth) return;
    if (instant) pill.style.transition = "none";
    pill.style.width = `${button.offsetWidth}px`;
    pill.style.transform = `translateX(${button.offsetLeft}px)`;
    pill.style.opacity = "1";
    if (instant) {
      void pill.offsetWidth;
      pill.style.transition = "";
    }
  }

  function set(id) {
    current = id;
    for (const b of buttons) b.setAttribute("aria-pressed", String(b.dataset.id === id));
    place(false);
  }

  function pick(id) {
    set(id);
    onPick(id);
  }

  new ResizeObserver(() => place(true)).observe(control);
  control.set = set;
  return control;
}

// A picture of a description or of a project's gallery: loaded lazily,
// decoded off the page's thread, no referrer sent.
function imgProps(src, alt) {
  return { src, alt, loading: "lazy", decoding: "async", referrerpolicy: "no-referrer" };
}

function mkImg(src, alt = "") {
  return h("img", imgProps(src, alt));
}
