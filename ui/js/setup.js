// The first-run setup: four steps over the page (language, colour, accounts,
// done). The card is built once; a step only replaces its parts, so nothing
// blinks or moves.

const SETUP_STEPS = 4;
const SETUP_LEAVE_MS = 180;

let setupCard = null; // { card, dots, skip, body, nav }
let setupSeq = 0; // the newest drawing of the card wins
let setupLeaving = 0; // timer that hides the layer after its fade

function showSetup(step = 0) {
  clearTimeout(setupLeaving);
  state.setupStep = step;
  const layer = $("#setup");
  layer.classList.remove("leaving");
  layer.hidden = false;
  setupCard = null; // drawn anew, with its entrance
  return renderSetup();
}

function setupShell() {
  const parts = {
    dots: h("div", { class: "dots", "aria-hidden": "true" }),
    skip: h("div", { class: "setup-skip" }),
    body: h("div", { class: "setup-body" }),
    nav: h("div", { class: "setup-nav" }),
  };
  parts.card = h(
    "div",
    { class: "setup-card block enter", role: "dialog", "aria-modal": "true" },
    h("div", { class: "setup-top" }, parts.dots, parts.skip),
    parts.body,
    parts.nav,
  );
  $("#setup").replaceChildren(parts.card);
  return parts;
}

function setupGo(step) {
  state.setupStep = step;
  return renderSetup();
}

async function setupBody(step) {
  const s = state.settings ?? {};
  if (step === 0) {
    return [
      h("h2", null, tr("Willkommen bei Quillmarsh Launcher")),
      h("p", null, tr("Wähle deine Sprache")),
      h(
        "div",
        { class: "langs" },
        languageButtons(
          s.language === "en" ? "en" : "de",
          (key) => saveKey({ language: key }, () => (renderNav(), renderSetup())),
          (on) => (on ? "btn lang on" : "btn lang"),
        ),
      ),
      h("p", { class: "small dim" }, tr("Du kannst das später in den Optionen ändern.")),
    ];
  }
  if (step === 1) {
    return [
      h("h2", null, tr("Wähle dein Aussehen")),
      h("div", { class: "preview", "aria-label": tr("Vorschau") }),
      h("p", null, tr("Farbe")),
      swatches(s.color || "auto", (key) => saveKey({ color: key }, renderSetup)), // saving applies the theme
    ];
  }
  if (step === 2) {
    const accounts = await listAccounts().catch(() => []); // its toast has shown the error
    return [
      h("h2", null, tr("Minecraft-Konten")),
      h("p", null, tr("Melde dich mit deinem Microsoft-Konto an. Du kannst mehrere Konten hinzufügen und später oben wechseln.")),
      accounts.length
        ? h(
            "div",
            { class: "acctlist" },
            accounts.map((a) => h("div", { class: "acctrow sunk" }, headCanvas(a.skin), h("span", null, document.createTextNode(a.name)))),
          )
        : h("p", { class: "dim" }, tr("Noch kein Konto angemeldet.")),
      h("div", { class: "row" }, h("button", { type: "button", class: "btn primary", onclick: () => addAccount() }, tr("Microsoft-Konto hinzufügen"))),
      h("p", { class: "small dim" }, tr("Zum Spielen ist ein Microsoft-Konto nötig. Du kannst es auch später hinzufügen.")),
    ];
  }
  return [h("h2", null, tr("Alles bereit")), h("p", null, tr("Du kannst jetzt Modpacks entdecken, Instanzen anlegen und spielen."))];
}

async function renderSetup() {
  const seq = ++setupSeq;
  const step = state.setupStep ?? 0;
  const body = await setupBody(step);
  const layer = $("#setup");
  if (seq !== setupSeq || layer.hidden || layer.classList.contains("leaving")) return;
  if (!setupCard || !setupCard.card.isConnected) setupCard = setupShell();
  const { card, dots, skip, nav } = setupCard;
  card.setAttribute("aria-label", tr("Einrichtung"));
  dots.replaceChildren(
    ...Array.from({ length: SETUP_STEPS }, (_, i) => h("i", { class: i === step ? "on" : i < step ? "done" : null })),
  );
  const last = step === SETUP_STEPS - 1;
  skip.replaceChildren(...(last ? [] : [h("button", { type: "button", class: "btn small ghost", onclick: finishSetup }, tr("Überspringen"))]));
  setupCard.body.replaceChildren(...body);
  const next = last
    ? h("button", { type: "button", class: "btn primary", onclick: finishSetup }, tr("Los geht's"))
    : h("button", { type: "button", class: "btn primary", onclick: () => setupGo(step + 1) }, tr("Weiter"));
  const back = step > 0 ? [h("button", { type: "button", class: "btn", onclick: () => setupGo(step - 1) }, tr("Zurück"))] : [];
  nav.replaceChildren(...back, h("div", { class: "grow" }), next);
  next.focus();
}

async function finishSetup() {
  if (!(await saveKey({ setup_done: true }))) return; // the toast shows; the setup stays open
  const layer = $("#setup");
  layer.classList.add("leaving");
  // A fading card takes no more keys: the view has the focus from now on.
  focusView();
  setupLeaving = setTimeout(() => {
    layer.hidden = true;
    layer.replaceChildren();
    layer.classList.remove("leaving");
    setupCard = null;
  }, SETUP_LEAVE_MS);
  renderNav();
  render();
}
