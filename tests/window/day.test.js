// A new user's day in the real launcher window, from an empty data folder:
// the first-run setup with the sign-in, a Fabric instance made from the
// version picker and installed from the mirror, a game played, stopped and
// crashed, mods and modpacks from the catalogue and a pack file, a restart
// of the launcher while a game runs, and an instance exported and imported. Every outside service is
// qm_standins on loopback; the game is the test game on the machine's Java
// 17. Screenshots of each step stay in build/ui-artifacts/window-day-*.png.

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { startLauncher, startServer, descendants } = require("./driver.js");

const STEP = { timeout: 240_000 };

let services;
let app;
let mainWindow;
let home;
const work = fs.mkdtempSync(path.join(os.tmpdir(), "qm-day-"));
const started = Date.now();

// The launcher's memory, all its processes (not the game's), sampled for the log.
let peakKb = 0;
const memory = setInterval(() => {
  if (!app || app.stopped) return;
  let kb = 0;
  for (const pid of descendants(app.driver.pid)) {
    try {
      if (fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").includes("QmTestGame")) continue;
      kb += Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, "utf8"))?.[1] ?? 0);
    } catch {
      // ended meanwhile
    }
  }
  peakKb = Math.max(peakKb, kb);
}, 100);

// The native file dialogs are the toolkit's own, out of WebDriver's reach:
// under the automation flag both answer this path without showing.
const dialogAnswer = path.join(work, "Day_Pack.mrpack");

function launcherEnv() {
  return { QUILLMARSH_ENDPOINTS: services.endpoints, QUILLMARSH_TEST_CA: services.ca, QUILLMARSH_TEST_DIALOG: dialogAnswer };
}

// The day's stand-ins (tests/window/standins.cpp): besides the usual answer
// they name the signed-in player, the number of asset objects and a pack
// file to import; "release" on their input lets the held asset objects go,
// "release pack" the catalogue pack's held mod files.
before(async () => {
  const exe = process.env.QM_STANDINS || path.resolve(__dirname, "../../build/tests/qm_standins");
  services = await startServer(exe, path.join(work, "services"), "inherit");
  services.release = () => services.server.stdin.write("release\n");
  services.releasePack = () => services.server.stdin.write("release pack\n");
  services.stop = () =>
    new Promise((resolve) => {
      services.server.once("exit", resolve);
      services.server.stdin.end();
    });
});

after(async () => {
  await app?.stop();
  await services?.stop();
  if (home) fs.rmSync(home, { recursive: true, force: true });
  fs.rmSync(work, { recursive: true, force: true });
  clearInterval(memory);
  console.log(`the day took ${((Date.now() - started) / 1000).toFixed(1)} s; the launcher's peak memory ${(peakKb / 1024).toFixed(0)} MB`);
});

// Back to the main window after another one was used (or closed itself).
async function toMain() {
  await app.cmd("POST", "/window", { handle: mainWindow });
}

// Clicks a button of the current page by its text (within `scope`).
async function clickText(scope, text) {
  const found = await app.exec(
    (s, t) => {
      const el = [...document.querySelectorAll(s + " button")].find((b) => b.textContent.trim() === t && !b.disabled);
      if (!el) return false;
      el.setAttribute("data-day-click", "1");
      return true;
    },
    scope,
    text,
  );
  assert.ok(found, `no button "${text}" in ${scope}`);
  await app.click('[data-day-click="1"]');
  await app.exec(() => document.querySelector('[data-day-click="1"]')?.removeAttribute("data-day-click"));
}

test("first start: the setup appears, the account signs in from it, the player card shows it", STEP, async () => {
  app = await startLauncher({ settings: null, env: launcherEnv(), tag: "day" });
  home = app.home;
  mainWindow = await app.cmd("GET", "/window");
  await app.waitFor(() => !document.querySelector("#setup").hidden && document.querySelector("#setup .setup-card h2"));
  await app.screenshot("day-1-setup");
  await clickText("#setup .setup-nav", "Weiter");
  await clickText("#setup .setup-nav", "Weiter");
  await app.waitFor(() => document.querySelector("#setup .setup-body .btn.primary"));
  await app.screenshot("day-1-accounts");

  await app.click("#setup .setup-body .btn.primary");
  await app.switchToWindow((w) => w.url.includes("/oauth20_authorize.srf"));
  await app.waitFor(() => document.querySelector("#accept"));
  await app.screenshot("day-2-signin");
  await app.click("#accept").catch((err) => {
    // The window closes as soon as it has caught the redirect.
    if (!/no such window|no such element|stale/.test(err.message)) throw err;
  });
  await toMain();
  const row = await app.waitFor(() => document.querySelector("#setup .acctrow")?.textContent);
  assert.equal(row, "Steve");
  assert.equal((await app.windows()).length, 1, "the sign-in window has closed");
  await clickText("#setup .setup-nav", "Weiter");
  await clickText("#setup .setup-nav", "Los geht's");
  await app.waitFor(() => document.querySelector("#setup").hidden);
  const hero = await app.waitFor(() => document.querySelector("#view .hero h1")?.textContent === "Steve");
  assert.ok(hero);
  const settings = JSON.parse(fs.readFileSync(path.join(app.dataDir, "settings.json"), "utf8"));
  assert.equal(settings.setup_done, true);
  assert.equal(settings.active_account, services.player);
  await app.screenshot("day-2-home");
});

// The pid of the running test game below the launcher.
function gamePid() {
  for (const pid of descendants(app.driver.pid)) {
    try {
      if (fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").includes("QmTestGame")) return pid;
    } catch {
      // ended meanwhile
    }
  }
  return null;
}

async function setJvmArgs(args) {
  await app.click('#nav .nav-item[data-route="settings"]');
  await app.waitFor(() => document.querySelector('#view input[data-key="extra_jvm_args"]'));
  await app.type('#view input[data-key="extra_jvm_args"]', args + "\uE007");
  await app.waitFor(async (a) => (await window.__QUILLMARSH__.invoke("get_settings", {})).extra_jvm_args === a, args);
}

async function openInstance(name) {
  await app.click('#nav .nav-item[data-route="library"]');
  const id = await app.waitFor(
    (n) => [...document.querySelectorAll("#view .card")].find((c) => c.querySelector(".title")?.textContent === n)?.dataset.id,
    name,
  );
  await app.click(`#view .card[data-id="${id}"]`);
  await app.waitFor(() => document.querySelector('#view[data-route="instance"] .pagehead'));
  return id;
}

let instanceId;
test("a Fabric instance from the version picker installs from the mirror, its bar standing within a stage", STEP, async () => {
  await app.click('#nav .nav-item[data-route="library"]');
  await clickText("#view .head", "Neues Modpack");
  await app.waitFor(() => document.querySelector('.vpick .vcard[data-key="1.17"]'));
  await app.click('.vpick .vcard[data-key="1.17"]');
  await app.click('.vpick .vloader[data-loader="fabric"]');
  await app.screenshot("day-3-picker");
  await app.click(".vpick .vfoot .btn.primary");
  await app.waitFor(() => document.querySelector("#modal").hidden);
  const never = path.join(work, "never");
  await setJvmArgs(`-Dqm.wait=${never}`);
  instanceId = await openInstance("Mein Modpack");
  const record = JSON.parse(fs.readFileSync(path.join(app.dataDir, "instances", instanceId, "instance.json"), "utf8"));
  assert.deepEqual([record.mc_version, record.loader], ["1.17.1", "fabric"]);

  await clickText("#view .pagehead", "Spielen");
  // The mirror holds back two thirds of the asset objects until released:
  // meanwhile the bar stands within the assets stage, its width its count.
  const held = await app.waitFor(() => {
    const m = /^assets (\d+)\/(\d+)$/.exec(document.querySelector("[data-progress-text]")?.textContent ?? "");
    const width = document.querySelector("[data-progress-fill]")?.style.width;
    return m && width === Math.round((100 * Number(m[1])) / Number(m[2])) + "%" && { done: Number(m[1]), total: Number(m[2]) };
  });
  assert.equal(held.total, services.assets);
  assert.ok(held.done < held.total);
  await app.screenshot("day-3-installing");
  services.release();
  await app.waitFor(() => document.querySelector("#view .pagehead .btn.xl")?.textContent === "Beenden");
  assert.ok(fs.existsSync(path.join(app.dataDir, "versions", "fabric-loader-0.15.0-1.17.1")), "the loader's version is installed");
});

test("play: the game's lines reach the console window, play time is counted, the instance page stops it", STEP, async () => {
  const startedAt = Date.now();
  await clickText("#view .seg", "Konsole");
  await app.waitFor(() => document.querySelector("#view .tabbody .log")?.textContent.includes("out line one"));
  await clickText("#view .tabbody", "In eigenem Fenster öffnen");
  await app.switchToWindow((w) => w.url.includes(`/console.html?id=${instanceId}`));
  await app.waitFor(() => document.body.innerText.includes("player "));
  await app.screenshot("day-4-console");
  await toMain();
  await app.screenshot("day-4-playing");
  // Play time is what is measured here: a second and a half of it at least.
  while (Date.now() - startedAt < 1500) await new Promise((r) => setTimeout(r, 50));
  await clickText("#view .pagehead", "Beenden");
  await app.waitFor(() => document.querySelector("#view .pagehead .btn.xl")?.textContent === "Spielen");
  const record = JSON.parse(fs.readFileSync(path.join(app.dataDir, "instances", instanceId, "instance.json"), "utf8"));
  assert.ok(record.playtime_secs >= 1, `play time counted: ${record.playtime_secs}`);
  assert.equal(gamePid(), null, "the game has ended");
  await app.screenshot("day-4-stopped");
});

test("crash: an out-of-memory end opens the crash dialog that explains it", STEP, async () => {
  await setJvmArgs("-Dqm.say=java.lang.OutOfMemoryError:_Java_heap_space -Dqm.exit=1");
  await openInstance("Mein Modpack");
  await clickText("#view .pagehead", "Spielen");
  const title = await app.waitFor(() => document.querySelector(".dialog.crash h2")?.textContent);
  assert.equal(title, "Zu wenig Arbeitsspeicher");
  await app.screenshot("day-5-crash");
  await clickText(".dialog.crash", "Schließen");
  await app.waitFor(() => !document.querySelector(".dialog.crash"));
});

test("mods: the add tab finds them, one installs with the one it needs, one is switched off, both go into a group", STEP, async () => {
  await openInstance("Mein Modpack");
  await clickText("#view .seg", "Hinzufügen");
  await app.waitFor(() => document.querySelector("#view .addpanel input[type=search]"));
  await app.type("#view .addpanel input[type=search]", "day");
  await app.click("#view .addpanel .toolbar .btn.primary");
  const hits = await app.waitFor(() => {
    const titles = [...document.querySelectorAll("#view .addpanel .hit .title")].map((t) => t.firstChild.textContent);
    return titles.length === 3 && titles;
  });
  assert.deepEqual(hits, ["Day Map", "Day Lib", "Day Ores"]);
  await app.screenshot("day-6-search");
  await app.click("#view .addpanel .hit .btn.primary");
  const required = await app.waitFor(() => {
    const titles = [...document.querySelectorAll("#modal .deplist .dep .title")].map((t) => t.textContent);
    return titles.length && titles;
  });
  assert.deepEqual(required, ["Day Lib"]);
  await app.waitFor(() => document.querySelector("#modal").getAnimations({ subtree: true }).every((a) => a.playState !== "running"));
  await app.click("#modal .vfoot .btn.primary");
  await app.waitFor(() => document.querySelector("#view .addpanel .hit .btn.primary")?.textContent === "Installiert");
  const mods = path.join(app.dataDir, "instances", instanceId, "minecraft", "mods");
  assert.deepEqual(fs.readdirSync(mods).sort(), ["daylib-1.0.0.jar", "daymap-1.0.0.jar"]);

  await clickText("#view .seg", "Inhalt");
  await app.waitFor(() => document.querySelectorAll("#view .tabbody .modrow").length === 2);
  await app.click('#view .modrow .switch:has(input[aria-label="Day Lib"]) .knob');
  await app.waitFor(() => document.querySelector('#view .modrow .switch input[aria-label="Day Lib"]')?.closest(".modrow").classList.contains("off"));
  assert.deepEqual(fs.readdirSync(mods).sort(), ["daylib-1.0.0.jar.disabled", "daymap-1.0.0.jar"]);

  await app.click('#view .tabbody .toolbar input[aria-label="Alle auswählen"]');
  await clickText("#view .tabbody", "Gruppe …");
  await app.waitFor(() => document.querySelector('#modal input[aria-label="Neue Gruppe"]'));
  await app.type('#modal input[aria-label="Neue Gruppe"]', "Karten");
  await clickText("#modal", "Anlegen");
  const group = await app.waitFor(() => {
    const folder = document.querySelector('#view .folder[data-group="Karten"]');
    return folder && folder.querySelector(".count")?.textContent;
  });
  assert.equal(group, "2");
  await app.screenshot("day-6-mods");
});

test("modpacks: one from the catalogue, one imported from a file", STEP, async () => {
  await app.click('#nav .nav-item[data-route="discover"]');
  const found = await app.waitFor(() => document.querySelector('#view[data-route="discover"] .hit .title')?.firstChild.textContent);
  assert.equal(found, "Day Pack");
  await app.click("#view .hit");
  await app.waitFor(() => document.querySelector('#view[data-route="project"] .pagehead .btn.primary.xl'));
  await app.click("#view .pagehead .btn.primary.xl");
  await app.waitFor(() => document.querySelector("#modal .dd-label")?.textContent.startsWith("1.0.0"));
  await app.waitFor(() => document.querySelector("#modal").getAnimations({ subtree: true }).every((a) => a.playState !== "running"));
  await app.click("#modal .vfoot .btn.primary");
  // The mirror answers the pack's first mod and holds the others until
  // released: the dialog's bar has moved and stands short of its end.
  const width = await app.waitFor(() => {
    const fill = document.querySelector("#modal .bar:not([hidden]) > i");
    const percent = parseFloat(fill?.style.width);
    return percent > 0 && percent < 100 && fill.style.width;
  });
  assert.equal(width, "33%");
  await app.screenshot("day-7-pack-installing");
  services.releasePack();
  await app.waitFor(() => [...document.querySelectorAll('#view[data-route="library"] .card .title')].some((t) => t.textContent === "Day Pack"));
  await app.screenshot("day-7-pack");
  const packs = await app.call("list_instances");
  const day = packs.find((i) => i.name === "Day Pack");
  assert.deepEqual([day.mc_version, day.loader], ["1.17.1", "fabric"]);
  const mods = fs.readdirSync(path.join(app.dataDir, "instances", day.id, "minecraft", "mods"));
  assert.deepEqual(mods.sort(), ["daylib-1.0.0.jar", "daymap-1.0.0.jar", "dayores-1.0.0.jar"]);

  // Another pack file, straight to the import (the dialog's answer is kept
  // for the export below).
  await app.call("import_pack_file", { path: services.pack_file });
  const evening = (await app.call("list_instances")).find((i) => i.name === "Evening Pack");
  assert.ok(evening, "the imported pack is an instance");
  assert.equal(fs.readFileSync(path.join(app.dataDir, "instances", evening.id, "minecraft", "config", "day.txt"), "utf8"), "Evening Pack");
});

test("restart while a game runs: the new launcher finds the game and stops it", STEP, async () => {
  await setJvmArgs(`-Dqm.wait=${path.join(work, "never")}`);
  await openInstance("Mein Modpack");
  await clickText("#view .pagehead", "Spielen");
  await app.waitFor(() => document.querySelector("#view .pagehead .btn.xl")?.textContent === "Beenden");
  const pid = gamePid();
  assert.ok(pid, "the game runs");
  await app.stop({ keepHome: true, spare: [pid] });
  process.kill(pid, 0); // still there without the launcher

  app = await startLauncher({ home, env: launcherEnv(), tag: "day-restart" });
  mainWindow = await app.cmd("GET", "/window");
  await openInstance("Mein Modpack");
  await app.waitFor(() => document.querySelector("#view .pagehead .btn.xl")?.textContent === "Beenden");
  await app.screenshot("day-8-found-again");
  await clickText("#view .pagehead", "Beenden");
  await app.waitFor(() => document.querySelector("#view .pagehead .btn.xl")?.textContent === "Spielen");
  // Gone, or a zombie left for whoever adopted it to reap.
  const ended = () => {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
      return stat.slice(stat.lastIndexOf(")") + 2).startsWith("Z");
    } catch {
      return true;
    }
  };
  while (!ended()) await new Promise((r) => setTimeout(r, 30));
  await app.screenshot("day-8-stopped");
});

test("export and import: a pack leaves through the save dialog as a file and comes back through the open dialog", STEP, async () => {
  await openInstance("Day Pack");
  await clickText("#view .seg", "Einstellungen");
  await clickText("#view", "Exportieren …");
  await app.waitFor(() => document.querySelectorAll("#modal .exportopt").length === 2);
  await app.click("#modal .exportopt"); // the first: the Modrinth pack
  // The save's toast, or the error toast that tells why it failed.
  const saved = await app.waitFor(
    () =>
      [...document.querySelectorAll("#toast .toast")].find((t) => t.classList.contains("error") || t.textContent.startsWith("Gespeichert: "))
        ?.textContent,
  );
  assert.equal(saved, "Gespeichert: " + dialogAnswer);
  const before = (await app.call("list_instances")).map((i) => i.id);

  await app.click('#nav .nav-item[data-route="library"]');
  await app.waitFor(() => document.querySelector('#view[data-route="library"] .head button'));
  await clickText("#view .head", "Modpack importieren");
  const cards = await app.waitFor(() => {
    const packs = [...document.querySelectorAll('#view[data-route="library"] .card .title')].filter((t) => t.textContent === "Day Pack");
    return packs.length === 2 && packs.length;
  });
  assert.equal(cards, 2);
  await app.screenshot("day-9-imported");
  const imported = (await app.call("list_instances")).find((i) => !before.includes(i.id));
  assert.deepEqual([imported.name, imported.mc_version, imported.loader, imported.source], ["Day Pack", "1.17.1", "fabric", "mrpack"]);
  const game = path.join(app.dataDir, "instances", imported.id, "minecraft");
  assert.deepEqual(fs.readdirSync(path.join(game, "mods")).sort(), ["daylib-1.0.0.jar", "daymap-1.0.0.jar", "dayores-1.0.0.jar"]);
  assert.equal(fs.readFileSync(path.join(game, "config", "day.txt"), "utf8"), "Day Pack");
  assert.ok(fs.existsSync(dialogAnswer), "the imported file stays where it was");
});
