// The real launcher against a local HTTPS stand-in of the catalogues (a CA
// of this test's own, loopback only): a modpack is found in the discover
// view, its page shows the rendered description, and it installs as a new
// instance from the install dialog; in an instance of its own a mod that
// needs another one is found on the add tab and installs with it. Every
// service address of the launcher points at the stand-in, so nothing leaves
// the machine.

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const crypto = require("node:crypto");
const { execFileSync } = require("node:child_process");
const fs = require("node:fs");
const https = require("node:https");
const os = require("node:os");
const path = require("node:path");
const { startLauncher } = require("./driver.js");

const ROOT = path.resolve(__dirname, "../..");

// A CA and a certificate for 127.0.0.1 signed by it.
function makeCertificates(dir) {
  const openssl = (...args) => execFileSync("openssl", args, { cwd: dir, stdio: ["ignore", "ignore", "pipe"] });
  const ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"];
  openssl("req", "-x509", ...ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Quillmarsh test CA",
    "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign");
  openssl("req", ...ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1");
  fs.writeFileSync(path.join(dir, "ext.cnf"), "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
  openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out", "server.pem",
    "-days", "2", "-extfile", "ext.cnf");
  return { ca: path.join(dir, "ca.pem"), key: fs.readFileSync(path.join(dir, "server.key")), cert: fs.readFileSync(path.join(dir, "server.pem")) };
}

// Every base address and host list of the launcher's endpoint record, read
// from its header: "https://host/path" becomes the stand-in's origin + "/host/path".
function endpointsFor(origin) {
  const header = fs.readFileSync(path.join(ROOT, "core/net/endpoints.hpp"), "utf8");
  const out = {};
  for (const [, key, url] of header.matchAll(/std::string (\w+) =\s*"(https:\/\/[^"]+)"/g)) out[key] = origin + "/" + url.slice("https://".length);
  for (const [, key] of header.matchAll(/std::vector<std::string> (\w+) = \{/g)) out[key] = ["127.0.0.1"];
  if (Object.keys(out).length < 20) throw new Error("the endpoint record was not found in endpoints.hpp");
  return out;
}

// A zip archive with stored (uncompressed) members.
function storedZip(files) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc32 = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const [name, text] of Object.entries(files)) {
    const data = Buffer.from(text);
    const nameBuf = Buffer.from(name);
    const crc = crc32(data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(data.length, 18);
    local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(nameBuf.length, 26);
    locals.push(local, nameBuf, data);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(data.length, 20);
    central.writeUInt32LE(data.length, 24);
    central.writeUInt16LE(nameBuf.length, 28);
    central.writeUInt32LE(offset, 42);
    centrals.push(central, nameBuf);
    offset += 30 + nameBuf.length + data.length;
  }
  const dir = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(Object.keys(files).length, 8);
  end.writeUInt16LE(Object.keys(files).length, 10);
  end.writeUInt32LE(dir.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, dir, end]);
}

const DESCRIPTION = [
  "# Stand-in Pack",
  "A pack for **tests** with a [guide](https://example.org/guide) and an [old link](http://example.org/old).",
  "",
  "- fast",
  "  - and small",
  "",
  "<script>window.__pwned = 1</script>",
  "![off host](https://example.org/p.png)",
].join("\n");

// A Modrinth version of a project whose one file is served by the stand-in.
function version(origin, project, number, file, data, loaders, dependencies = []) {
  const digest = (algo) => crypto.createHash(algo).update(data).digest("hex");
  return {
    id: project + "-v" + number,
    project_id: project,
    name: number,
    version_number: number,
    game_versions: ["1.20.1"],
    loaders,
    date_published: "2024-05-01T10:00:00Z",
    version_type: "release",
    files: [
      {
        url: `${origin}/cdn.modrinth.com/data/${project}/versions/${number}/${file}`,
        filename: file,
        primary: true,
        size: data.length,
        hashes: { sha1: digest("sha1"), sha512: digest("sha512") },
      },
    ],
    dependencies,
  };
}

// Versions are filtered by the loaders and game versions asked for, as the catalogue does.
const matching = (versions) => (url) => {
  const wanted = (key) => JSON.parse(url.searchParams.get(key) ?? "null");
  const [loaders, games] = [wanted("loaders"), wanted("game_versions")];
  return versions.filter((v) => (!loaders || v.loaders.some((l) => loaders.includes(l))) && (!games || v.game_versions.some((g) => games.includes(g))));
};

function modProject(id, title, description) {
  return { id, slug: id, project_type: "mod", title, description, body: description, icon_url: null, downloads: 10, followers: 1,
    categories: ["utility"], game_versions: ["1.20.1"], loaders: ["fabric"], gallery: [], updated: "2024-05-01T10:00:00Z" };
}

function catalogue(origin) {
  const pack = storedZip({
    "modrinth.index.json": JSON.stringify({
      formatVersion: 1,
      game: "minecraft",
      versionId: "1.0.0",
      name: "Stand-in Pack",
      files: [],
      dependencies: { minecraft: "1.20.1" },
    }),
    "overrides/config/standin.txt": "hello",
  });
  const digest = (algo) => crypto.createHash(algo).update(pack).digest("hex");
  const api = "/api.modrinth.com/v2";
  // A mod that requires a library, both for Fabric.
  const mod = storedZip({ "fabric.mod.json": '{"id":"standmod"}', "standmod/Main.class": "mod" });
  const lib = storedZip({ "fabric.mod.json": '{"id":"standlib"}', "standlib/Lib.class": "library" });
  const modVersion = version(origin, "standmod", "2.0.0", "standmod-2.0.0.jar", mod, ["fabric"], [
    { version_id: null, project_id: "standlib", file_name: null, dependency_type: "required" },
    { version_id: null, project_id: "standextra", file_name: null, dependency_type: "optional" },
  ]);
  const libVersion = version(origin, "standlib", "1.1.0", "standlib-1.1.0.jar", lib, ["fabric", "quilt"]);
  const mods = [
    { project_id: "standmod", slug: "standmod", title: "Stand-in Mod", description: "Needs the library", icon_url: null, downloads: 900, author: "tester" },
    { project_id: "standlib", slug: "standlib", title: "Stand-in Library", description: "Needed by mods", icon_url: null, downloads: 800, author: "tester" },
  ];
  return {
    jars: { "standmod-2.0.0.jar": mod, "standlib-1.1.0.jar": lib },
    files: {
      "/cdn.modrinth.com/data/standin/versions/ver1/standin.mrpack": pack,
      [new URL(modVersion.files[0].url).pathname]: mod,
      [new URL(libVersion.files[0].url).pathname]: lib,
    },
    routes: {
      // Mods only for a search with the instance's loader and version, then by the words typed.
      [api + "/search"]: (url) => {
        const facets = JSON.parse(url.searchParams.get("facets") ?? "[]").flat();
        if (!facets.includes("project_type:mod"))
          return {
            hits: [
              { project_id: "standin", slug: "stand-in-pack", title: "Stand-in Pack", description: "A pack for tests", icon_url: null, downloads: 4321, author: "tester" },
            ],
            total_hits: 1,
          };
        const fits = facets.includes("versions:1.20.1") && facets.includes("categories:fabric");
        const words = (url.searchParams.get("query") ?? "").toLowerCase();
        const hits = fits ? mods.filter((m) => m.title.toLowerCase().includes(words)) : [];
        return { hits, total_hits: hits.length };
      },
      [api + "/project/standmod"]: modProject("standmod", "Stand-in Mod", "Needs the library"),
      [api + "/project/standlib"]: modProject("standlib", "Stand-in Library", "Needed by mods"),
      [api + "/project/standmod/version"]: matching([modVersion]),
      [api + "/project/standlib/version"]: matching([libVersion]),
      [api + "/projects"]: (url) => {
        const ids = JSON.parse(url.searchParams.get("ids") ?? "[]");
        return [modProject("standmod", "Stand-in Mod", "Needs the library"), modProject("standlib", "Stand-in Library", "Needed by mods")].filter((p) => ids.includes(p.id));
      },
      [api + "/project/standin"]: {
        id: "standin",
        slug: "stand-in-pack",
        project_type: "modpack",
        title: "Stand-in Pack",
        description: "A pack for tests",
        body: DESCRIPTION,
        icon_url: null,
        downloads: 4321,
        followers: 7,
        categories: ["technology"],
        game_versions: ["1.20.1"],
        loaders: ["minecraft"],
        gallery: [],
        license: { id: "MIT", name: "MIT License" },
        updated: "2024-05-01T10:00:00Z",
      },
      [api + "/project/standin/version"]: [
        {
          id: "ver1",
          project_id: "standin",
          name: "Stand-in Pack 1.0.0",
          version_number: "1.0.0",
          game_versions: ["1.20.1"],
          loaders: ["minecraft"],
          date_published: "2024-05-01T10:00:00Z",
          files: [
            {
              url: origin + "/cdn.modrinth.com/data/standin/versions/ver1/standin.mrpack",
              filename: "standin.mrpack",
              primary: true,
              size: pack.length,
              hashes: { sha1: digest("sha1"), sha512: digest("sha512") },
            },
          ],
        },
      ],
    },
  };
}

let server;
let jars;
let app;
let home;
const requests = [];
before(async () => {
  home = fs.mkdtempSync(path.join(os.tmpdir(), "qm-catalog-"));
  const certs = makeCertificates(home);
  server = https.createServer({ key: certs.key, cert: certs.cert });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const origin = `https://127.0.0.1:${server.address().port}`;
  const { routes, files, jars: served } = catalogue(origin);
  jars = served;
  server.on("request", (req, res) => {
    const url = new URL(req.url, origin);
    requests.push(url.pathname);
    if (Object.hasOwn(files, url.pathname)) {
      const data = files[url.pathname];
      res.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": data.length });
      res.end(data);
      return;
    }
    if (!Object.hasOwn(routes, url.pathname)) {
      res.writeHead(404, { "Content-Type": "application/json" });
      res.end("{}");
      return;
    }
    const route = routes[url.pathname];
    const body = Buffer.from(JSON.stringify(typeof route === "function" ? route(url) : route));
    res.writeHead(200, { "Content-Type": "application/json", "Content-Length": body.length });
    res.end(body);
  });
  const endpointsFile = path.join(home, "endpoints.json");
  fs.writeFileSync(endpointsFile, JSON.stringify(endpointsFor(origin)));
  app = await startLauncher({
    settings: { modrinth_enabled: true, curseforge_enabled: false, version_pictures: false, auto_update_check: false },
    instances: [{ id: "alpha", name: "Alpha", mc_version: "1.20.1", loader: "fabric" }],
    env: { QUILLMARSH_ENDPOINTS: endpointsFile, QUILLMARSH_TEST_CA: certs.ca },
    tag: "catalog",
  });
});
after(async () => {
  await app?.stop();
  server?.close();
  if (home) fs.rmSync(home, { recursive: true, force: true });
});

// Every error toast from now on is kept in window.__errors, so that a failed
// install ends the wait with its text.
function keepErrors() {
  return app.exec(() => {
    window.__errors = [];
    window.__errorWatch?.disconnect();
    window.__errorWatch = new MutationObserver((changes) => {
      for (const c of changes) for (const n of c.addedNodes) if (n.classList?.contains("error")) window.__errors.push(n.textContent);
    });
    window.__errorWatch.observe(document.querySelector("#toast"), { childList: true });
  });
}

// A click on an element that a late redraw may replace between finding and clicking it.
async function clickFresh(selector) {
  for (;;) {
    try {
      return await app.click(selector);
    } catch (err) {
      if (err.webdriver !== "stale element reference") throw err;
    }
  }
}

test("a modpack from the stand-in catalogue: found, its page read, and installed", { timeout: 300_000 }, async () => {
  await app.click('#nav .nav-item[data-route="discover"]');
  const found = await app.waitFor(() => {
    const title = document.querySelector('#view[data-route="discover"] .hit .title');
    return title && title.firstChild.textContent;
  });
  assert.equal(found, "Stand-in Pack");

  await app.click("#view .hit");
  const page = await app.waitFor(() => {
    const md = document.querySelector('#view[data-route="project"] .md');
    return md && md.querySelector("h1") && {
      heading: md.querySelector("h1").textContent,
      strong: md.querySelector("strong")?.textContent,
      links: [...md.querySelectorAll(".lnk")].map((l) => [l.textContent, l.title]),
      nested: md.querySelectorAll("ul ul li").length,
      unsafe: md.querySelectorAll("a, script, img").length,
      text: md.textContent,
      pwned: window.__pwned ?? null,
    };
  });
  assert.equal(page.heading, "Stand-in Pack");
  assert.equal(page.strong, "tests");
  assert.deepEqual(page.links, [["guide", "https://example.org/guide"]]);
  assert.equal(page.nested, 1);
  assert.equal(page.unsafe, 0);
  assert.match(page.text, /old link/);
  assert.equal(page.pwned, null);
  await app.screenshot("project");

  await app.click("#view .pagehead .btn.primary.xl");
  await app.waitFor(() => document.querySelector("#modal .dd-label")?.textContent.startsWith("1.0.0"));
  await keepErrors();
  // The dialog has come to rest before it is clicked (a click during its entrance may miss it).
  await app.waitFor(() => document.querySelector("#modal").getAnimations({ subtree: true }).every((a) => a.playState !== "running"));
  // The version's name is what the player sees on top, beside its thumbnail,
  // in the drop-down's button and in its open list.
  const onTop = (selector) =>
    [...document.querySelectorAll(selector)].map((el) => {
      const r = el.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + Math.min(r.width / 2, 40), r.top + r.height / 2);
      return { text: el.textContent, width: Math.round(r.width), onTop: el.contains(hit), hit: hit && hit.className };
    });
  const button = await app.exec(onTop, "#modal .dd-btn .dd-label");
  await app.click("#modal .dd-btn");
  await app.waitFor(() => document.querySelector(".dd-menu .menu-item .grow"));
  const listed = await app.exec(onTop, ".dd-menu .menu-item .grow");
  await app.screenshot("install-versions");
  await app.exec(() => document.querySelector(".dd-menu .menu-item.on").click());
  for (const label of [...button, ...listed]) {
    assert.ok(label.text.startsWith("1.0.0") && label.width > 40 && label.onTop, JSON.stringify(label));
  }
  await app.click("#modal .vfoot .btn.primary");
  const installed = await app.waitFor(() => {
    const card = [...document.querySelectorAll('#view[data-route="library"] .card .title')].find((t) => t.textContent === "Stand-in Pack");
    return (card && { card: card.textContent }) || (window.__errors.length > 0 && { errors: window.__errors });
  });
  assert.deepEqual(installed, { card: "Stand-in Pack" });
  const inst = (await app.call("list_instances")).find((i) => i.name === "Stand-in Pack");
  assert.equal(inst.mc_version, "1.20.1");
  assert.equal(fs.readFileSync(path.join(app.dataDir, "instances", inst.id, "minecraft", "config", "standin.txt"), "utf8"), "hello");
  assert.ok(requests.some((p) => p.endsWith("/standin.mrpack")), "the pack came from the stand-in");
  await app.screenshot("installed");
});

test("a mod found on an instance's add tab installs with the mod it requires", { timeout: 300_000 }, async () => {
  // From another view, so that the library is drawn afresh and not replaced under the click.
  await app.click('#nav .nav-item[data-route="home"]');
  await app.waitFor(() => document.querySelector('#view[data-route="home"]'));
  await app.click('#nav .nav-item[data-route="library"]');
  await app.waitFor(() => document.querySelector('#view[data-route="library"] .card[data-id="alpha"]'));
  await clickFresh('#view[data-route="library"] .card[data-id="alpha"]');
  await app.waitFor(() => document.querySelector('#view[data-route="instance"] .tabbar button[data-id="add"]'));
  await clickFresh('#view .tabbar button[data-id="add"]');
  await app.waitFor(() => document.querySelector("#view .addpanel input[type=search]"));
  await app.type("#view .addpanel input[type=search]", "mod");
  await app.click("#view .addpanel .toolbar .btn.primary");
  // Only the answer to the words typed lists the mod alone.
  const hits = await app.waitFor(() => {
    const titles = [...document.querySelectorAll("#view .addpanel .hit .title")].map((t) => t.firstChild.textContent);
    return titles.length === 1 && titles;
  });
  assert.deepEqual(hits, ["Stand-in Mod"]);
  await keepErrors();

  await app.click("#view .addpanel .hit .btn.primary");
  const question = await app.waitFor(() => {
    const modal = document.querySelector("#modal");
    const heading = modal?.querySelector(".dialog h2");
    return heading && {
      heading: heading.textContent,
      required: [...modal.querySelectorAll(".deplist .dep .title")].map((t) => t.textContent),
      accept: modal.querySelector(".vfoot .btn.primary").textContent,
    };
  });
  assert.deepEqual(question, { heading: "Benötigte Mods installieren?", required: ["Stand-in Library"], accept: "Mit Abhängigkeit installieren" });
  await app.waitFor(() => document.querySelector("#modal").getAnimations({ subtree: true }).every((a) => a.playState !== "running"));
  await app.screenshot("dependencies");
  await app.click("#modal .vfoot .btn.primary");

  const done = await app.waitFor(() => {
    const button = document.querySelector("#view .addpanel .hit .btn.primary");
    return (button?.textContent === "Installiert" && { button: button.textContent }) || (window.__errors.length > 0 && { errors: window.__errors });
  });
  assert.deepEqual(done, { button: "Installiert" });
  const mods = path.join(app.dataDir, "instances", "alpha", "minecraft", "mods");
  assert.deepEqual(fs.readdirSync(mods).sort(), Object.keys(jars).sort());
  for (const [file, data] of Object.entries(jars)) assert.ok(fs.readFileSync(path.join(mods, file)).equals(data), file + " has the catalogue's bytes");
  assert.ok(!requests.some((p) => p.includes("standextra")), "an optional dependency is left alone");

  await clickFresh('#view .tabbar button[data-id="content"]');
  const listed = await app.waitFor(() => {
    const titles = [...document.querySelectorAll("#view .tabbody .modrow .title")].map((t) => t.textContent);
    return titles.length === 2 && titles;
  });
  assert.deepEqual(listed.sort(), ["Stand-in Library", "Stand-in Mod"]);
  await app.screenshot("content");
});
