// The instance view: one instance's banner with its icon, name, tags and play
// button above five tabs. Only the tab's content is swapped when the tab
// changes; the newest tab show wins.

// The tabs and their labels, texts of the interface translated where the control is built.
const INSTANCE_TABS = [
  ["content", "Inhalt"],
  ["add", "Hinzufügen"],
  ["worlds", "Welten"],
  ["console", "Konsole"],
  ["settings", "Einstellungen"],
];
// The builders by tab; a builder another script has not defined yet shows an empty tab.
const TAB_BUILDERS = {
  content: "contentInstalled",
  add: "contentAdd",
  worlds: "worldsTab",
  console: "consoleTab",
  settings: "settingsTab",
};

let tabSeq = 0;

function openInstance(inst, tab = "content") {
  state.instanceId = inst.id;
  state.tab = tab;
  return go("instance");
}

function tabBuilder(tab) {
  const fn = window[TAB_BUILDERS[tab]];
  if (typeof fn === "function") return fn;
  return (el) => el.append(h("div", { class: "empty block" }, tr("Noch kein Inhalt in diesem Modpack.")));
}

async function viewInstance(page) {
  const list = await listInstances();
  state.instances = list;
  const inst = list.find((i) => i.id === state.instanceId);
  if (!inst) {
    go("library");
    return;
  }
  const busy = state.busy.has(inst.id);
  page.append(
    h(
      "section",
      { class: "block pagehead scene" },
      bannerEffects(),
      h("button", { class: "btn ghost small back", onclick: () => go("library") }, tr("← Bibliothek")),
      h(
        "div",
        { class: "row", style: "gap: 20px; align-items: flex-end" },
        iconEditor(inst),
        h("div", { class: "grow headmeta" }, nameEditor(inst), tags(inst), h("div", { class: "small meta" }, metaLine(inst))),
      ),
      h("div", { class: "row", style: "gap: 10px" }, extraBtn(inst), playBtn(inst, busy, "xl")),
    ),
  );
  if (busy) page.append(statusLine(inst));

  if (!INSTANCE_TABS.some(([id]) => id === state.tab)) state.tab = "content";
  const body = h("div", { class: "tabbody" });
  let control;
  const showTab = async (tab) => {
    state.tab = tab;
    state.logId = tab === "console" ? inst.id : null; // only the console tab is fed log lines
    const seq = ++tabSeq;
    const el = document.createElement("div");
    try {
      await tabBuilder(tab)(el, inst, context);
    } catch (err) {
      el.replaceChildren(h("div", { class: "empty block" }, errorText(err)));
    }
    if (seq === tabSeq) body.replaceChildren(...el.childNodes);
  };
  const context = {
    go: (tab) => {
      control.set(tab);
      return showTab(tab);
    },
    refresh: () => showTab(state.tab),
  };
  control = segmented(INSTANCE_TABS.map(([id, label]) => [id, tr(label)]), state.tab, showTab);
  state.tabRefresh = context.refresh;
  page.append(h("div", { class: "tabbar" }, control), body);
  await showTab(state.tab);
}

// The large icon button; with an icon of its own also the button that clears it.
function iconEditor(inst) {
  const clear = async () => {
    try {
      await call("clear_instance_icon", { id: inst.id });
    } catch {
      return; // its toast has shown
    }
    refresh();
  };
  return h(
    "div",
    { class: "iconwrap" },
    h(
      "button",
      { class: "ico big edit", "aria-label": tr("Icon ändern"), onclick: () => changeIcon(inst) },
      h("img", { src: instIconSrc(inst), class: inst.icon && "custom", alt: "" }),
      h("span", { class: "iconedit" }, h("span", { class: "hint" }, tr("Icon ändern"))),
    ),
    inst.icon &&
      h(
        "button",
        {
          class: "btn small icon-reset",
          title: tr("Standard-Icon wiederherstellen"),
          "aria-label": tr("Standard-Icon wiederherstellen"),
          onclick: clear,
        },
        "×",
      ),
  );
}

async function changeIcon(inst) {
  try {
    const path = await call("pick_image");
    if (!path) return; // the dialog was cancelled
    await call("set_instance_icon", { id: inst.id, path }); // the native side checks size and type
  } catch {
    return; // its toast has shown
  }
  refresh();
}

// The name as a heading with an edit button; editing ends exactly once, and
// always with a redraw that shows the stored name.
function nameEditor(inst) {
  const line = h("div", { class: "nameline" });
  const edit = () => {
    let ended = false;
    const input = h("input", { type: "text", class: "nameinput", "aria-label": tr("Name"), maxlength: 60, value: inst.name });
    const end = async (save) => {
      if (ended) return;
      ended = true;
      const name = input.value.trim();
      if (save && name && name !== inst.name) {
        try {
          await invoke("rename_instance", { id: inst.id, name });
        } catch (err) {
          toast(errorText(err), true);
        }
      }
      refresh();
    };
    input.addEventListener("keydown", (e) => {
      if (e.key === "Enter") end(true);
      if (e.key === "Escape") {
        e.stopPropagation();
        end(false);
      }
    });
    input.addEventListener("blur", () => end(true));
    line.replaceChildren(input);
    input.focus();
    input.select();
  };
  line.append(
    h("h1", { title: inst.name }, inst.name),
    h("button", { class: "btn ghost small iconbtn", title: tr("Umbenennen"), "aria-label": tr("Umbenennen"), onclick: edit }, icon("edit")),
  );
  return line;
}
