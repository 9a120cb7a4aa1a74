#pragma once
// The end-to-end check of the real window. Only when QM_SMOKE_DIR is set in the
// environment does the shell inject this probe into the main page: it sends
// commands, waits for an event, tries an inline script and loads an image from
// the image scheme (QM_SMOKE_IMAGE), then reports through its own message
// channel. The shell then opens a console window, whose probe reports too,
// writes the report and a snapshot of the main window into QM_SMOKE_DIR and
// exits.

#include <sys/types.h>

#include <string_view>

namespace qm::app::shell {

// Measurements for the report: resident memory in KiB of one process and of
// all processes below this one (the web processes, also inside the sandbox),
// and the milliseconds since this process started (10 ms steps).
long rss_kib(pid_t pid);
long descendants_rss_kib();
double ms_since_process_start();

inline constexpr std::string_view smoke_handler_name = "quillmarshSmoke";
inline constexpr std::string_view smoke_ping_event = "smoke-ping";

// "__IMAGE__" is replaced by the image address as a JSON string.
inline constexpr std::string_view smoke_probe_script = R"JS((() => {
  const report = { href: location.href, title: document.title, inner_size: [innerWidth, innerHeight] };
  const send = (kind, data) => window.webkit.messageHandlers.quillmarshSmoke.postMessage(JSON.stringify({ kind, data }));
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const withTimeout = (p, ms, what) => Promise.race([p, sleep(ms).then(() => { throw what + ' timed out'; })]);

  async function probe() {
    const api = window.__QUILLMARSH__;
    report.bridge = typeof api === 'object' && typeof api.invoke === 'function' && typeof api.listen === 'function';
    if (!report.bridge) return;

    try {
      report.command = { ok: true, answer: await withTimeout(api.invoke('app_version'), 5000, 'command') };
    } catch (e) {
      report.command = { ok: false, error: String(e) };
    }

    try {
      await api.invoke('no_such_command', { x: 1 });
      report.unknown_command = { rejected: false };
    } catch (e) {
      report.unknown_command = { rejected: true, type: typeof e, text: String(e) };
    }

    const settle = (p) => p.then(() => {}, () => {});
    let t0 = performance.now();
    for (let i = 0; i < 200; i++) await settle(api.invoke('app_version'));
    report.sequential_call_ms = (performance.now() - t0) / 200;
    t0 = performance.now();
    await Promise.all(Array.from({ length: 1000 }, () => settle(api.invoke('app_version'))));
    report.concurrent_1000_calls_ms = performance.now() - t0;

    const ping = new Promise((resolve) => api.listen('smoke-ping', (e) => resolve(e.payload)));
    let unlistenedCalls = 0;
    const unlisten = await api.listen('smoke-ping', () => { unlistenedCalls += 1; });
    unlisten();
    send('ready', null);
    try { report.event = await withTimeout(ping, 5000, 'event'); } catch (e) { report.event_error = String(e); }
    report.unlistened_handler_calls = unlistenedCalls;

    let violations = 0;
    document.addEventListener('securitypolicyviolation', () => { violations += 1; });
    const inline = document.createElement('script');
    inline.textContent = 'window.__smokeInlineRan = true;';
    document.head.appendChild(inline);
    await sleep(100);
    report.inline_ran = window.__smokeInlineRan === true;
    report.inline_violations = violations;

    const loadImage = (src) => new Promise((resolve) => {
      const img = new Image();
      img.onload = () => resolve({ loaded: true, width: img.naturalWidth, height: img.naturalHeight });
      img.onerror = () => resolve({ loaded: false });
      img.src = src;
    });
    report.image = await loadImage(__IMAGE__);
    // The same icon through the scheme's localhost form, which the policy lists too.
    report.image_localhost = await loadImage(__IMAGE__.replace('quillmarsh://', 'quillmarsh://quillmarsh.localhost/'));

    // connect-src names no source: not even the page's own files can be fetched.
    try { await fetch('style.css'); report.fetch_blocked = false; } catch (e) { report.fetch_blocked = true; }

    const navBefore = location.href;
    try { location.href = 'file:///etc/hostname'; } catch (e) { /* refused either way */ }
    await sleep(200);
    report.file_navigation_blocked = location.href === navBefore;

    report.style = styleProbe();

    // Give the page's first view a moment to draw before the snapshot.
    for (let i = 0; i < 30 && !document.querySelector('#view > *'); i++) await sleep(100);
    if (document.fonts) await document.fonts.ready;
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  }

  // The shared style as the engine resolves it, on elements built off-screen
  // and removed again: focus outlines, the dialog's corner cross, the pixel
  // unit, the width of the view's scroll bar and the brand name at this window width.
  function styleProbe() {
    const root = document.documentElement;
    const cs = (el) => getComputedStyle(el);
    const make = (tag, props) => Object.assign(document.createElement(tag), props);
    const box = make('div', { style: 'position:fixed;left:-9999px;top:0' });
    const input = make('input', { type: 'text' });
    const toggle = make('input', { type: 'checkbox', className: 'toggle' });
    const cross = make('button', { className: 'dlg-x ghost' });
    const block = make('div', { className: 'block' });
    box.append(input, toggle, cross, block);
    document.body.append(box);
    const outline = (el) => { el.focus(); const s = cs(el); return [s.outlineStyle, s.outlineColor, s.outlineOffset].join(' '); };
    const out = { input_focus: outline(input), toggle_focus: outline(toggle) };
    out.cross = [cs(cross).backgroundColor, cs(cross).borderTopStyle].join(' ');
    const px = root.style.getPropertyValue('--px');
    root.style.setProperty('--px', '4px');
    const nav = document.getElementById('nav');
    out.px4 = [cs(block).outlineWidth, nav ? cs(nav).borderBottomWidth : null];
    if (px) root.style.setProperty('--px', px); else root.style.removeProperty('--px');
    const view = document.getElementById('view');
    if (view) {
      const tall = make('div', { style: 'height:3000px' });
      view.append(tall);
      out.view_scrollbar = view.offsetWidth - view.clientWidth;
      tall.remove();
    }
    const name = document.querySelector('.brand .name');
    out.brand_name = name ? cs(name).display : null;
    box.remove();
    return out;
  }

  const start = () => probe().catch((e) => { report.error = String(e); }).finally(() => send('report', report));
  if (document.readyState === 'complete') start(); else window.addEventListener('load', start, { once: true });
})();)JS";

// For the console window the shell opens once the main page has reported: it
// reads the labels once the settings have answered, asks the shell for two
// log batches (another instance's, then its own), clears the log and asks for
// the batches again.
inline constexpr std::string_view smoke_console_probe_script = R"JS((() => {
  const send = (kind, data) => window.webkit.messageHandlers.quillmarshSmoke.postMessage(JSON.stringify({ kind, data }));
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const text = (id) => { const el = document.getElementById(id); return el ? el.textContent : null; };

  async function probe() {
    const api = window.__QUILLMARSH__;
    const report = { href: location.href, title: document.title, bridge: typeof api === 'object' };
    if (!report.bridge) return report;
    for (let i = 0; i < 40 && text('copy') === 'Kopieren'; i++) await sleep(50);
    report.labels = [text('title'), text('copy'), text('clear')];

    // The page's own listener was added first, so it has appended when this one runs.
    let arrived = () => {};
    api.event.listen('game-log', (e) => { if (e.payload && e.payload[0] === 'smoke') arrived(); });
    const batches = () => {
      const ours = new Promise((resolve) => { arrived = resolve; });
      send('console-ready', null);
      return Promise.race([ours, sleep(3000)]);
    };
    await batches();
    report.log = text('log');

    document.getElementById('clear').click();
    for (let i = 0; i < 40 && text('log') !== ''; i++) await sleep(50);
    report.log_after_clear = text('log');
    await batches();
    report.log_after_next_batch = text('log');
    return report;
  }

  const start = () => probe().catch((e) => ({ error: String(e) })).then((report) => send('console', report));
  if (document.readyState === 'complete') start(); else window.addEventListener('load', start, { once: true });
})();)JS";

}  // namespace qm::app::shell
