// Drives the real launcher in its real windows: a private X server (Xvfb), a
// temporary home with its own data folder, and WebKitWebDriver (Debian's
// webkit2gtk-driver) starting the launcher with its test flag, talked to by a
// small WebDriver client over HTTP. Nothing but loopback is ever contacted.
//
//   const { startLauncher } = require("./driver.js");
//   const app = await startLauncher({
//     exe,                                   // the launcher; default $QM_EXE
//     settings: { language: "en" },          // laid over { setup_done: true }; null: no settings file
//     instances: [{ id: "alpha", name: "Alpha", mc_version: "1.20.1", loader: "fabric" }],
//     prepare: (dataDir) => {},              // more files before the start
//     env: { LANGUAGE: "en" },               // more environment for the launcher
//     screen: "1920x1200",                   // the X screen's size; default 1600x1200
//   });
//   await app.waitFor(() => document.querySelectorAll("#view .card").length === 2);
//   await app.click("#view .card");                      // a CSS selector
//   await app.type(".dialog input.field", "Kirschhain");  // keys typed into a field
//   await app.press("Shift+Tab", "Return", "abc");        // real key presses, by name or as text
//   const list = await app.call("list_instances");       // a command through the page's bridge
//   const title = await app.exec(() => document.title);  // a function run in the page
//   await app.switchToWindow((w) => w.url.includes("console.html"));
//   await app.setSize(1009, 700);                        // the window's outer size
//   await app.screenshot("library");                     // build/ui-artifacts/window-library.png
//   await app.stop();                                    // ends the launcher, the driver and X
//   await app.stop({ keepHome: true, spare: [pid] });    // keeps the home and process `pid`, for
//   await startLauncher({ home: app.home });             // a start on the same home
//
// Every outside address of the launcher points at a fixture server of the
// test's own on loopback (qm_window_server, trusted through its test CA),
// which answers the version manifest from tests/fixtures and 404 to the rest;
// a test with a stand-in of its own names it in `env` (QUILLMARSH_ENDPOINTS
// and QUILLMARSH_TEST_CA).
//
// Functions given to exec, execAsync and waitFor run inside the page: they see
// only their own arguments (JSON values), never the test's variables. waitFor
// checks its condition again and again until it holds (or the deadline
// passes, which fails the test with the page's text). The launcher's
// output and the driver's go to build/ui-artifacts/window-<tag>.log.

const { spawn } = require("node:child_process");
const fs = require("node:fs");
const http = require("node:http");
const net = require("node:net");
const os = require("node:os");
const path = require("node:path");

const ROOT = path.resolve(__dirname, "../..");
const ARTIFACTS = path.join(ROOT, "build", "ui-artifacts");
const DEFAULT_EXE = path.join(ROOT, "build", "app", "quillmarsh");
const DEFAULT_SERVER = path.join(ROOT, "build", "tests", "qm_window_server");
const AUTOMATION_FLAG = "--test-automation"; // app/shell/gtk_shell.hpp
const WAIT_MS = 60_000; // a deadline for failures only: every wait ends as soon as its condition holds
// What WebDriver answers for a script that the page's unload cut short.
const UNLOADED = "no such frame";
// WebDriver's codes of the keys the tests press by name.
const KEYS = { Tab: "\uE004", Return: "\uE006", Shift: "\uE008", Escape: "\uE00C", End: "\uE010", Left: "\uE012" };

function exited(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) resolve();
    else child.once("exit", () => resolve());
  });
}

function withDeadline(promise, ms, what) {
  let timer;
  const deadline = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: no answer within ${ms} ms`)), ms);
  });
  return Promise.race([promise, deadline]).finally(() => clearTimeout(timer));
}

// Xvfb picks a free display itself and writes its number to the pipe once it
// accepts clients.
async function startX(log, screen) {
  const x = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", `${screen}x24`, "-nolisten", "tcp", "-noreset"], {
    stdio: ["ignore", log, log, "pipe"],
  });
  const display = await withDeadline(
    new Promise((resolve, reject) => {
      let text = "";
      x.stdio[3].on("data", (chunk) => {
        text += chunk;
        if (text.includes("\n")) resolve(":" + text.trim());
      });
      x.once("exit", (code) => reject(new Error(`Xvfb ended with ${code}`)));
      x.once("error", reject);
    }),
    WAIT_MS,
    "Xvfb",
  );
  return { x, display };
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function request(port, method, route, body) {
  const data = body === undefined ? undefined : JSON.stringify(body);
  return new Promise((resolve, reject) => {
    const req = http.request(
      {
        host: "127.0.0.1",
        port,
        method,
        path: route,
        headers: data ? { "Content-Type": "application/json", "Content-Length": Buffer.byteLength(data) } : {},
      },
      (res) => {
        let text = "";
        res.setEncoding("utf8");
        res.on("data", (chunk) => (text += chunk));
        res.on("end", () => {
          let parsed;
          try {
            parsed = JSON.parse(text);
          } catch {
            return reject(new Error(`${method} ${route}: HTTP ${res.statusCode}: ${text.slice(0, 300)}`));
          }
          const value = parsed.value;
          if (res.statusCode >= 400) {
            const err = new Error(`${method} ${route}: ${value?.error}: ${value?.message}`);
            err.webdriver = value?.error;
            return reject(err);
          }
          resolve(value);
        });
      },
    );
    req.on("error", reject);
    if (data) req.write(data);
    req.end();
  });
}

// The driver answers /status once it listens; until then the connection is refused.
async function driverReady(port, driver) {
  const gone = exited(driver).then(() => {
    throw new Error("WebKitWebDriver ended before it listened");
  });
  const poll = (async () => {
    for (;;) {
      try {
        const status = await request(port, "GET", "/status");
        if (status?.ready !== false) return;
      } catch (err) {
        if (err.code !== "ECONNREFUSED") throw err;
      }
      await new Promise((r) => setTimeout(r, 25));
    }
  })();
  await withDeadline(Promise.race([poll, gone]), WAIT_MS, "WebKitWebDriver");
}

function writeJson(file, value) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, JSON.stringify(value, null, 2));
}

// The fixture server; resolves once it serves, with its {base, ca, endpoints}.
async function startServer(exe, folder, log) {
  const server = spawn(exe, [folder], { stdio: ["pipe", "pipe", log] });
  const ready = await withDeadline(
    new Promise((resolve, reject) => {
      let text = "";
      server.stdout.setEncoding("utf8");
      server.stdout.on("data", (chunk) => {
        text += chunk;
        if (text.includes("\n")) resolve(JSON.parse(text.slice(0, text.indexOf("\n"))));
      });
      server.once("exit", (code) => reject(new Error(`the fixture server ended with ${code}`)));
      server.once("error", reject);
    }),
    WAIT_MS,
    "fixture server",
  );
  return { server, ...ready };
}

// The data folder as the launcher keeps it: settings.json and one folder with
// instance.json per instance. Without settings the folder is left to the
// launcher, as on a first start.
function homeEnv(home) {
  return {
    HOME: home,
    XDG_DATA_HOME: path.join(home, "data"),
    XDG_CONFIG_HOME: path.join(home, "config"),
    XDG_CACHE_HOME: path.join(home, "cache"),
    XDG_RUNTIME_DIR: path.join(home, "run"),
  };
}

function prepareHome(home, { settings, instances, prepare }) {
  const env = homeEnv(home);
  for (const dir of Object.values(env)) fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  const dataDir = path.join(env.XDG_DATA_HOME, "quillmarsh");
  if (settings !== null) writeJson(path.join(dataDir, "settings.json"), { setup_done: true, ...settings });
  const now = Math.floor(Date.now() / 1000);
  for (const inst of instances ?? []) {
    writeJson(path.join(dataDir, "instances", inst.id, "instance.json"), { created: now, ...inst });
  }
  if (prepare) prepare(dataDir);
  return { env, dataDir };
}

// Every process below `pid`, read from /proc.
function descendants(pid) {
  const children = new Map();
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {
      // the process ended meanwhile
    }
  }
  const out = [];
  const walk = (p) => {
    for (const c of children.get(p) ?? []) {
      out.push(c);
      walk(c);
    }
  };
  walk(pid);
  return out;
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

// Runs in the page: settles the async script with {ok} or {error}.
const ASYNC_WRAPPER = `
const done = arguments[arguments.length - 1];
const args = Array.prototype.slice.call(arguments, 0, -1);
Promise.resolve()
  .then(() => (FN).apply(null, args))
  .then((ok) => done({ ok: ok === undefined ? null : ok }),
        (e) => done({ error: typeof e === "string" ? e : String((e && e.message) || e) }));`;

class Launcher {
  constructor(fields) {
    Object.assign(this, fields);
  }

  cmd(method, route, body) {
    return request(this.port, method, `/session/${this.session}${route}`, body);
  }

  // A function run synchronously in the page; its JSON result.
  exec(fn, ...args) {
    return this.cmd("POST", "/execute/sync", { script: `return (${fn}).apply(null, arguments);`, args });
  }

  // A function run in the page whose promise is awaited; rejects with the page's error text.
  async execAsync(fn, ...args) {
    const result = await this.cmd("POST", "/execute/async", { script: ASYNC_WRAPPER.replace("FN", String(fn)), args });
    if (result && "error" in result) {
      const err = new Error(result.error);
      err.pageError = result.error;
      throw err;
    }
    return result?.ok;
  }

  // A native command through the page's own bridge: its answer, or an Error
  // whose message is the native error text.
  call(command, args = {}) {
    return this.execAsync((c, a) => window.__QUILLMARSH__.invoke(c, a), command, args);
  }

  // Waits until fn (run in the page) returns a truthy value; returns it.
  // An element the condition returns counts as true: the page may replace it
  // before it would reach the test, and a reference to it would be stale.
  // The page may load anew while it is polled: a check that the unload cut
  // short, or that failed before the new page's scripts had all run, has not
  // held yet.
  async waitFor(fn, ...args) {
    const until = Date.now() + WAIT_MS;
    const script = `const loaded = document.readyState === "complete";
return Promise.resolve()
  .then(() => (${fn}).apply(null, arguments))
  .then((v) => (v instanceof Node ? true : v), (e) => { if (loaded) throw e; return false; });`;
    for (;;) {
      let value;
      try {
        value = await this.cmd("POST", "/execute/sync", { script, args });
      } catch (err) {
        if (err.webdriver !== UNLOADED) throw err;
      }
      if (value) return value;
      if (Date.now() > until) {
        const seen = await this.exec(() => ({ url: location.href, text: document.body ? document.body.innerText.slice(0, 2000) : "" }));
        throw new Error(`waitFor(${String(fn).slice(0, 200)}): not met within ${WAIT_MS} ms; the page: ${JSON.stringify(seen)}`);
      }
      await new Promise((r) => setTimeout(r, 30));
    }
  }

  async find(selector) {
    const el = await this.cmd("POST", "/element", { using: "css selector", value: selector });
    return Object.values(el)[0];
  }

  // Clicks once the element takes the click: while a layer still covers it
  // (a closing dialog, a toast), or the page drew it anew between finding and
  // clicking, the click is tried again.
  async click(selector) {
    const until = Date.now() + WAIT_MS;
    for (;;) {
      const id = await this.find(selector);
      try {
        return await this.cmd("POST", `/element/${id}/click`, {});
      } catch (err) {
        const retry = err.webdriver === "element click intercepted" || err.webdriver === "stale element reference";
        if (!retry || Date.now() > until) throw err;
      }
      await new Promise((r) => setTimeout(r, 30));
    }
  }

  // Empties a text field and types `text` into it with the keyboard.
  async type(selector, text) {
    const id = await this.find(selector);
    await this.cmd("POST", `/element/${id}/clear`, {});
    await this.cmd("POST", `/element/${id}/value`, { text });
  }

  // Real key presses through WebDriver's input actions, one after the other:
  // a key by its name in KEYS ("Shift+Tab" holds Shift while it presses Tab),
  // any other text typed character by character.
  async press(...names) {
    const actions = [];
    for (const name of names) {
      const keys = name.split("+");
      if (!keys.every((k) => Object.hasOwn(KEYS, k))) {
        for (const ch of name) actions.push({ type: "keyDown", value: ch }, { type: "keyUp", value: ch });
        continue;
      }
      for (const k of keys) actions.push({ type: "keyDown", value: KEYS[k] });
      for (const k of keys.reverse()) actions.push({ type: "keyUp", value: KEYS[k] });
    }
    await this.cmd("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions }] });
  }

  async text(selector) {
    const id = await this.find(selector);
    return this.cmd("GET", `/element/${id}/text`);
  }

  // The windows the launcher has open, each {handle, url, title}; switches back afterwards.
  async windows() {
    const current = await this.cmd("GET", "/window");
    const handles = await this.cmd("GET", "/window/handles");
    const out = [];
    for (const handle of handles) {
      await this.cmd("POST", "/window", { handle });
      out.push({ handle, url: await this.cmd("GET", "/url"), title: await this.cmd("GET", "/title") });
    }
    await this.cmd("POST", "/window", { handle: current });
    return out;
  }

  // Waits for a window matching `pick` and makes it the current one.
  async switchToWindow(pick) {
    const until = Date.now() + WAIT_MS;
    for (;;) {
      const match = (await this.windows()).find(pick);
      if (match) {
        await this.cmd("POST", "/window", { handle: match.handle });
        return match;
      }
      if (Date.now() > until) throw new Error("no window matched " + String(pick));
      await new Promise((r) => setTimeout(r, 50));
    }
  }

  // Sets the window's size and waits until the page has it.
  async setSize(width, height) {
    await this.cmd("POST", "/window/rect", { width, height });
    await this.waitFor((w) => Math.abs(window.outerWidth - w) <= 2 && window.innerWidth > 0, width);
  }

  // Resolves once the page's fonts and pictures are in and two frames were drawn since.
  // A lazy picture that has not loaded yet is out of sight and may never load: it is not waited for.
  painted() {
    return this.execAsync(async () => {
      await document.fonts.ready;
      const pictures = [...document.images].filter((img) => img.loading !== "lazy" || img.complete);
      await Promise.all(pictures.map((img) => img.decode().catch(() => {})));
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    });
  }

  // A PNG of the current window's page, once painted, in build/ui-artifacts/window-<name>.png.
  async screenshot(name) {
    await this.painted();
    const base64 = await this.cmd("GET", "/screenshot");
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    const file = path.join(ARTIFACTS, `window-${name}.png`);
    fs.writeFileSync(file, Buffer.from(base64, "base64"));
    return file;
  }

  // Ends the session (the launcher closes its windows and ends), then the
  // driver and the X server; whatever is left of the launcher is killed by
  // pid, but for the processes in `spare` (a game meant to outlive it). The
  // home goes too unless `keepHome`.
  async stop({ keepHome = false, spare = [] } = {}) {
    if (this.stopped) return;
    this.stopped = true;
    const launched = descendants(this.driver.pid).filter((pid) => !spare.includes(pid));
    if (this.session) await withDeadline(request(this.port, "DELETE", `/session/${this.session}`), WAIT_MS, "end of session").catch(() => {});
    const until = Date.now() + WAIT_MS;
    while (launched.some(alive) && Date.now() < until) await new Promise((r) => setTimeout(r, 25));
    for (const pid of launched.filter(alive)) {
      try {
        process.kill(pid, "SIGKILL");
      } catch {
        // ended meanwhile
      }
    }
    this.driver.kill("SIGTERM");
    await exited(this.driver);
    this.x.kill("SIGTERM");
    await exited(this.x);
    if (this.server) {
      this.server.stdin.end(); // it ends (and removes its CA) once its input closes
      await exited(this.server);
    }
    fs.closeSync(this.logFd);
    if (!keepHome) fs.rmSync(this.home, { recursive: true, force: true });
  }
}

async function startLauncher({
  exe = process.env.QM_EXE || DEFAULT_EXE,
  serverExe = process.env.QM_WINDOW_SERVER || DEFAULT_SERVER,
  settings = {},
  instances = [],
  prepare,
  env = {},
  tag = "run",
  home,
  screen = "1600x1200",
} = {}) {
  if (!fs.existsSync(exe)) throw new Error(`no launcher at ${exe} (build it first, or set QM_EXE)`);
  if (!fs.existsSync(serverExe)) throw new Error(`no fixture server at ${serverExe} (build it first, or set QM_WINDOW_SERVER)`);
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  const logFd = fs.openSync(path.join(ARTIFACTS, `window-${tag}.log`), "w");
  let prepared;
  if (home) prepared = { env: homeEnv(home), dataDir: path.join(homeEnv(home).XDG_DATA_HOME, "quillmarsh") };
  else {
    home = fs.mkdtempSync(path.join(os.tmpdir(), "qm-window-"));
    prepared = prepareHome(home, { settings, instances, prepare });
  }
  const { env: launcherHome, dataDir } = prepared;
  const { server, base, ca, endpoints } = await startServer(serverExe, home, logFd);
  const { x, display } = await startX(logFd, screen).catch(async (err) => {
    server.stdin.end();
    await exited(server);
    throw err;
  });
  const port = await freePort();
  const driver = spawn("WebKitWebDriver", [`--port=${port}`], {
    stdio: ["ignore", logFd, logFd],
    env: {
      PATH: process.env.PATH,
      LANG: "C.UTF-8",
      DISPLAY: display,
      GSETTINGS_BACKEND: "memory",
      NO_AT_BRIDGE: "1",
      QUILLMARSH_ENDPOINTS: endpoints,
      QUILLMARSH_TEST_CA: ca,
      ...launcherHome,
      ...env,
    },
  });
  const app = new Launcher({ x, driver, server, serverBase: base, port, home, dataDir, logFd, session: null });
  try {
    await driverReady(port, driver);
    const created = await request(port, "POST", "/session", {
      capabilities: {
        alwaysMatch: { "webkitgtk:browserOptions": { binary: exe, args: [AUTOMATION_FLAG] } },
      },
    });
    app.session = created.sessionId;
    await app.cmd("POST", "/timeouts", { script: WAIT_MS + 5_000 });
    // The main page has started once its navigation bar is drawn.
    await app.waitFor(() => document.querySelector("#nav .nav-item"));
  } catch (err) {
    await app.stop();
    throw err;
  }
  return app;
}

module.exports = { startLauncher, startServer, descendants, ARTIFACTS };
