// The real launcher in its real window, seen from outside through
// WebKitWebDriver (tests/window/driver.js): the main window shows its page
// from the page scheme with the bridge and at its size; the boot commands
// reach the native side and their answers reach the page (settings, player,
// running games, the first view); a command answers and an unknown one is
// refused with its text; the policy blocks inline scripts and connections of
// the page's own; an instance's icon comes through the image scheme in both
// address forms; the shared style resolves as designed; a console window opens on its page with the bridge,
// translates its labels and clears its log. Screenshots of both windows stay
// in build/ui-artifacts/window-smoke-*.png.

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { startLauncher, descendants } = require("../window/driver.js");

// A 2 x 2 PNG, the icon of the one instance.
const ICON = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP8z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==",
  "base64",
);

let app;
let mainWindow;

before(async () => {
  app = await startLauncher({
    // English, so that the console's labels show the translation; blue, so
    // that the accent checked below does not follow the season's palette.
    settings: { language: "en", color: "blue" },
    instances: [{ id: "smoke", name: "Smoke", mc_version: "1.20.1", loader: "vanilla" }],
    prepare: (dataDir) => fs.writeFileSync(path.join(dataDir, "instances", "smoke", "icon-1.png"), ICON),
    tag: "smoke",
  });
  mainWindow = await app.cmd("GET", "/window");
});

after(async () => {
  if (app && !app.stopped) {
    let kb = 0;
    for (const pid of descendants(app.driver.pid)) {
      try {
        kb += Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, "utf8"))?.[1] ?? 0);
      } catch {
        // ended meanwhile
      }
    }
    console.log(`smoke: the launcher's memory over all its processes ${(kb / 1024).toFixed(0)} MB`);
  }
  await app?.stop();
});

test("the main window renders its page with the bridge, and the boot commands' answers reach it", async () => {
  const seen = await app.exec(() => ({
    href: location.href,
    size: [innerWidth, innerHeight],
    bridge: typeof window.__QUILLMARSH__?.invoke === "function" && typeof window.__QUILLMARSH__?.listen === "function",
  }));
  assert.deepEqual(seen, { href: "quillmarsh-app://app/index.html", size: [1100, 700], bridge: true });
  // get_settings, player_info and running_instances answered, the first view drawn from them.
  const booted = await app.waitFor(
    () =>
      document.querySelector("#view > *") &&
      state.player !== undefined &&
      state.settings?.language === "en" &&
      state.settings?.color === "blue" && { player: state.player?.signed_in ?? null, running: state.running.size },
  );
  assert.deepEqual(booted, { player: false, running: 0 });
  await app.screenshot("smoke-main");
});

test("a command answers, an unknown one is refused with its text", async () => {
  assert.equal(typeof (await app.call("app_version")), "string");
  await assert.rejects(app.call("no_such_command", { x: 1 }), { message: "Command no_such_command not found" });
});

test("the policy blocks inline scripts and the page's own connections; the image scheme serves icons", async () => {
  const result = await app.execAsync(async () => {
    // The violation event comes once the engine has refused the script.
    const violation = new Promise((resolve) =>
      document.addEventListener("securitypolicyviolation", (e) => resolve(e.violatedDirective), { once: true }),
    );
    const inline = document.createElement("script");
    inline.textContent = "window.__smokeInlineRan = true;";
    document.head.appendChild(inline);
    const directive = await violation;
    const load = (src) =>
      new Promise((resolve) => {
        const img = new Image();
        img.onload = () => resolve([img.naturalWidth, img.naturalHeight]);
        img.onerror = () => resolve(null);
        img.src = src;
      });
    let fetched = true;
    try {
      await fetch("style.css");
    } catch {
      fetched = false;
    }
    return {
      inline_ran: window.__smokeInlineRan === true,
      directive: directive.split("-")[0],
      fetched,
      icon: await load("quillmarsh://icon/smoke/icon-1.png"),
      icon_localhost: await load("quillmarsh://quillmarsh.localhost/icon/smoke/icon-1.png"),
    };
  });
  assert.deepEqual(result, { inline_ran: false, directive: "script", fetched: false, icon: [2, 2], icon_localhost: [2, 2] });
});

test("the shared style resolves its focus outlines, corner cross, pixel unit, scroll bar and breakpoint", async () => {
  const style = await app.exec(() => {
    const root = document.documentElement;
    const cs = (el) => getComputedStyle(el);
    const make = (tag, props) => Object.assign(document.createElement(tag), props);
    const box = make("div", { style: "position:fixed;left:-9999px;top:0" });
    const input = make("input", { type: "text" });
    const toggle = make("input", { type: "checkbox", className: "toggle" });
    const cross = make("button", { className: "dlg-x ghost" });
    const block = make("div", { className: "block" });
    box.append(input, toggle, cross, block);
    document.body.append(box);
    const outline = (el) => {
      el.focus();
      const s = cs(el);
      return [s.outlineStyle, s.outlineColor, s.outlineOffset].join(" ");
    };
    const out = { input_focus: outline(input), toggle_focus: outline(toggle) };
    out.cross = [cs(cross).backgroundColor, cs(cross).borderTopStyle].join(" ");
    const px = root.style.getPropertyValue("--px");
    root.style.setProperty("--px", "4px");
    out.px4 = [cs(block).outlineWidth, cs(document.getElementById("nav")).borderBottomWidth];
    if (px) root.style.setProperty("--px", px);
    else root.style.removeProperty("--px");
    const view = document.getElementById("view");
    const tall = make("div", { style: "height:3000px" });
    view.append(tall);
    out.view_scrollbar = view.offsetWidth - view.clientWidth;
    tall.remove();
    out.brand_name = cs(document.querySelector(".brand .name")).display;
    box.remove();
    return out;
  });
  assert.deepEqual(style, {
    input_focus: "solid rgb(122, 166, 255) 2px",
    toggle_focus: "solid rgb(122, 166, 255) 2px",
    cross: "rgba(0, 0, 0, 0) none",
    px4: ["4px", "8px"],
    view_scrollbar: 12,
    brand_name: "none", // below 1300 px of window width
  });
});

test("a console window opens on its page with the bridge, translates its labels and clears its log", async () => {
  await app.call("open_console", { id: "smoke" });
  await app.switchToWindow((w) => w.url === "quillmarsh-app://app/console.html?id=smoke");
  const labels = await app.waitFor(() => {
    const text = (id) => document.getElementById(id)?.textContent;
    return text("copy") === "Copy" && [document.title, text("title"), text("copy"), text("clear")];
  });
  assert.deepEqual(labels, ["Konsole", "Konsole", "Copy", "Clear"]);
  assert.equal(await app.exec(() => typeof window.__QUILLMARSH__?.invoke), "function");
  await app.exec(() => {
    document.getElementById("log").textContent = "one\ntwo";
    document.getElementById("clear").click();
  });
  assert.equal(await app.waitFor(() => document.getElementById("log").textContent === "" && "cleared"), "cleared");
  await app.screenshot("smoke-console");
  await app.cmd("POST", "/window", { handle: mainWindow });
});
