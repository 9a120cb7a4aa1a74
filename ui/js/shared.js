// Instance icons and opening links in the system browser.

// The instance's own icon through the image scheme, or the launcher's logo.
function instIconSrc(inst) {
  return inst.icon ? pUrl("icon/" + encodeURIComponent(inst.id) + "/" + inst.icon) : "logo.png";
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
