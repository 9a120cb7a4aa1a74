// The console window: the output of one instance's game, kept to the last
// 3000 lines. The instance comes from the page's address (?id=...).
(() => {
  const MAX_LINES = 3000;
  const api = window.__QUILLMARSH__;
  const id = new URLSearchParams(location.search).get("id") || "";
  const log = document.getElementById("log");
  const copyBtn = document.getElementById("copy");
  const clearBtn = document.getElementById("clear");
  let chunks = [];
  let total = 0;

  if (!/^[a-z0-9][a-z0-9-]*$/.test(id) || !api) return;

  function append(lines) {
    if (!lines || lines.length === 0) return;
    const stick = log.scrollTop + log.clientHeight >= log.scrollHeight - 24;
    const node = document.createTextNode((chunks.length ? "\n" : "") + lines.join("\n"));
    log.appendChild(node);
    chunks.push({ node, count: lines.length });
    total += lines.length;
    while (total > MAX_LINES && chunks.length > 1) {
      const oldest = chunks.shift();
      oldest.node.remove();
      total -= oldest.count;
      const first = chunks[0].node;
      if (first.data.startsWith("\n")) first.deleteData(0, 1); // no empty line at the top
    }
    if (stick) log.scrollTop = log.scrollHeight;
  }

  function labels() {
    copyBtn.textContent = tr("Kopieren");
    clearBtn.textContent = tr("Leeren");
  }

  api.core.invoke("get_settings").then(
    (s) => { LANG = s && s.language === "en" ? "en" : "de"; labels(); },
    () => labels(),
  );

  api.core.invoke("get_log", { id }).then(
    (lines) => { append(lines); log.scrollTop = log.scrollHeight; },
    () => {},
  );

  api.event.listen("game-log", (e) => {
    const [who, lines] = e.payload || [];
    if (who === id) append(lines);
  });

  clearBtn.addEventListener("click", () => {
    api.core.invoke("clear_log", { id }).then(() => {
      log.textContent = "";
      chunks = [];
      total = 0;
    }, () => {});
  });

  copyBtn.addEventListener("click", () => {
    if (navigator.clipboard) navigator.clipboard.writeText(log.textContent).catch(() => {});
  });
})();
