// Instance icons and opening links in the system browser.

function instIcon(inst, big = false) {
  const custom = Boolean(inst.icon);
  const src = custom ? pUrl("icon/" + encodeURIComponent(inst.id) + "/" + inst.icon) : "logo.png";
  return h(
    "div",
    { class: big ? "ico big" : "ico" },
    h("img", { src, class: custom && "custom", alt: "", decoding: "async" }),
  );
}

async function openUrl(url) {
  try {
    await call("open_url", { url });
  } catch {
    // call() has shown the error toast; nothing else to do
  }
}
