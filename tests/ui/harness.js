// Serves ui/ from 127.0.0.1 with the security policy the window shell sends,
// starts Debian's Chromium through playwright-core and opens the main page
// with a stand-in of the shell's bridge object. Never downloads a browser.

const fs = require("node:fs");
const fsp = require("node:fs/promises");
const http = require("node:http");
const os = require("node:os");
const path = require("node:path");
const { test: nodeTest } = require("node:test");
const { chromium } = require("playwright-core");

const ROOT = path.resolve(__dirname, "../..");
const UI = path.join(ROOT, "ui");
const ARTIFACTS = path.join(ROOT, "build", "ui-artifacts");

// The security policy exactly as the window shell sends it, read from the
// shell's own table (the script hashes it adds are left out: scripts come
// from 'self' here).
function shellPolicy() {
  const source = fs.readFileSync(path.join(ROOT, "app/shell/ui/config.hpp"), "utf8");
  const table = /base_policy\[\] = \{([\s\S]*?)\n\};/.exec(source)[1];
  const directives = [...table.matchAll(/\{\s*"([\w-]+)",((?:\s*"[^"]*")+)\s*\}/g)].map(
    ([, name, literals]) => `${name} ${[...literals.matchAll(/"([^"]*)"/g)].map((m) => m[1]).join("")}`,
  );
  if (directives.length < 5) throw new Error("the shell's policy table was not found in config.hpp");
  return directives.join("; ");
}
const POLICY = shellPolicy();

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".png": "image/png",
  ".svg": "image/svg+xml",
  ".jpg": "image/jpeg",
  ".webp": "image/webp",
  ".woff2": "font/woff2",
};

function startServer() {
  const server = http.createServer(async (req, res) => {
    const rel = decodeURIComponent(new URL(req.url, "http://x").pathname).replace(/^\/+/, "") || "index.html";
    const file = path.resolve(UI, rel);
    const headers = { "X-Content-Type-Options": "nosniff", "Content-Security-Policy": POLICY };
    try {
      if (!file.startsWith(UI + path.sep)) throw new Error("outside ui/");
      const body = await fsp.readFile(file);
      res.writeHead(200, { ...headers, "Content-Type": TYPES[path.extname(file)] ?? "application/octet-stream" });
      res.end(body);
    } catch {
      res.writeHead(404, { ...headers, "Content-Type": "text/plain" });
      res.end();
    }
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => resolve({ server, origin: `http://127.0.0.1:${server.address().port}` }));
  });
}

// The bridge stand-in. `answers` maps a command to {ok: value}, {error: text},
// {hold: true} (the answer waits for bridge.release) or {echo: argument name,
// clamp: {key: [min, max]}} (answers that argument back, with those keys
// clamped, as the native side answers a saved record). Every call is kept in
// bridge.calls; bridge.emit sends an event to the page's listeners.
function bridgeStandIn(answers) {
  const held = new Map();
  const listeners = new Map();
  const bridge = {
    answers,
    calls: [],
    pageErrors: [],
    set(cmd, answer) {
      bridge.answers[cmd] = answer;
    },
    release(cmd, answer) {
      const waiting = held.get(cmd) ?? [];
      held.delete(cmd);
      for (const settle of waiting) settle(answer);
    },
    emit(event, payload) {
      for (const handler of listeners.get(event) ?? []) handler({ event, payload });
    },
  };
  window.__bridge = bridge;
  window.addEventListener("error", (e) => bridge.pageErrors.push(String(e.message)));
  const settle = (answer, resolve, reject) => ("error" in answer ? reject(answer.error) : resolve(answer.ok ?? null));
  window.__QUILLMARSH__ = {
    core: {
      invoke(cmd, args) {
        bridge.calls.push({ cmd, args: JSON.parse(JSON.stringify(args ?? {})) });
        const answer = bridge.answers[cmd];
        return new Promise((resolve, reject) => {
          if (!answer) return reject(`no answer for ${cmd}`);
          if (answer.echo) {
            const value = JSON.parse(JSON.stringify(args[answer.echo]));
            for (const [key, [min, max]] of Object.entries(answer.clamp ?? {})) value[key] = Math.min(max, Math.max(min, value[key]));
            return resolve(value);
          }
          if (!answer.hold) return settle(answer, resolve, reject);
          if (!held.has(cmd)) held.set(cmd, []);
          held.get(cmd).push((a) => settle(a, resolve, reject));
        });
      },
    },
    event: {
      listen(event, handler) {
        if (!listeners.has(event)) listeners.set(event, []);
        listeners.get(event).push(handler);
        return Promise.resolve(() => {});
      },
    },
  };
}

const SETTINGS = {
  modules: { console: true, discover: true, screenshots: true, worlds: true },
  color: "auto",
  language: "de",
  setup_done: true,
  animations: true,
  pixel_scale: 2,
  compact_lists: false,
  home_recent: 3,
  home_modpacks: true,
  home_actions: false,
};

const SIGNED_OUT = { signed_in: false, name: "", skin: null, slim: false, skin_error: null };

function defaultAnswers(settings = {}) {
  return {
    get_settings: { ok: { ...SETTINGS, ...settings } },
    running_instances: { ok: [] },
    list_instances: { ok: [] },
    list_accounts: { ok: [] },
    app_version: { ok: "0.17.6" },
    player_info: { ok: SIGNED_OUT },
    recent_play: { ok: [] },
    check_update: { ok: null },
    list_content: { ok: [] },
  };
}

async function launch() {
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), "qm-ui-chromium-"));
  const { server, origin } = await startServer();
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
    viewport: { width: 1100, height: 700 },
  });
  // Nothing leaves the machine: every request but our own server is refused.
  await context.route(
    (url) => !url.href.startsWith(origin),
    (route) => route.abort(),
  );

  // The fake clock belongs to the whole context: one stopped by a page stays
  // stopped for the pages after it until it is resumed.
  let clockStopped = false;

  // Opens the main page (or `path`, another page of ui/, without waiting for
  // the main page's start); `answers` are laid over the default answers.
  // `clock`: true installs a fake clock that runs on by itself, "paused" one
  // that moves only by page.clock.runFor once the page has started, "stopped"
  // one that moves only by runFor from before the page loads, so that the
  // timers its start sets wait for runFor as well.
  async function open({ settings, answers, clock, userAgent, path: pagePath } = {}) {
    const page = await context.newPage();
    page.errors = [];
    page.on("pageerror", (err) => page.errors.push(err.message));
    if (clock) await page.clock.install();
    if (clockStopped) {
      await page.clock.resume();
      clockStopped = false;
    }
    if (clock === "stopped") {
      await page.clock.pauseAt(Date.now() + 1000);
      clockStopped = true;
    }
    if (userAgent) {
      await page.addInitScript((ua) => Object.defineProperty(Navigator.prototype, "userAgent", { get: () => ua }), userAgent);
    }
    await page.addInitScript(bridgeStandIn, { ...defaultAnswers(settings), ...answers });
    if (pagePath) {
      await page.goto(origin + "/" + pagePath);
      return page;
    }
    await page.goto(origin + "/index.html");
    await page.waitForFunction(() => document.querySelector("#nav .nav-item"));
    await page.evaluate(() => started); // the start-up sequence has run
    if (clock === "paused") {
      // A second past the page's time as it was read; on a machine so loaded
      // that the second has gone by before the pause arrives, read again.
      for (;;) {
        const now = await page.evaluate(() => Date.now());
        try {
          await page.clock.pauseAt(now + 1000);
          break;
        } catch (error) {
          if (!/fast-forward to the past/.test(error.message)) throw error;
        }
      }
      clockStopped = true;
    }
    return page;
  }

  async function close() {
    await context.close();
    server.close();
    fs.rmSync(userDataDir, { recursive: true, force: true });
  }

  return { open, close, origin, context };
}

// A browser test: one that hangs (a page that never answers) fails after 120 s
// (or `timeout` ms, for the long screenshot series) instead of holding the
// whole run.
function test(name, fn, { timeout = 120_000 } = {}) {
  return nodeTest(name, { timeout }, fn);
}

// An instance record as list_instances answers it.
function instance(id, fields = {}) {
  return {
    id,
    name: id.toUpperCase(),
    mc_version: "1.21.1",
    loader: "fabric",
    loader_version: null,
    memory_mb: null,
    java_path: null,
    jvm_args: null,
    created: 1700000000,
    source: null,
    last_played: null,
    icon: null,
    playtime_secs: 0,
    sync_settings: true,
    icon_version: null,
    ...fields,
  };
}

const SIGNED_IN = { signed_in: true, name: "Steve", skin: null, slim: false, skin_error: null };

module.exports = { launch, test, instance, SIGNED_IN, ROOT, UI, ARTIFACTS, POLICY };
