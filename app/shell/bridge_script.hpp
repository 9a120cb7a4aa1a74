#pragma once
// The script the shell injects into the top frame of every page with a bridge
// ("main", "console-*"), before the page's own scripts run.
//
// It defines the global object `__QUILLMARSH__`:
//   __QUILLMARSH__.invoke(name, args) -> Promise: resolves with the command's JSON
//       answer, rejects with its error text; settled exactly once.
//   __QUILLMARSH__.listen(event, handler) -> Promise of an unlisten function; the
//       handler gets {event, id, payload}.
//   __QUILLMARSH__.unlisten(event, id)
//   The same functions also sit in the groups __QUILLMARSH__.core.invoke and
//   __QUILLMARSH__.event.listen / __QUILLMARSH__.event.unlisten.
// Events reach the page through a non-writable window.__quillmarshEmit.

#include <string_view>

namespace qm::app::shell {

inline constexpr std::string_view bridge_handler_name = "quillmarsh";

inline constexpr std::string_view bridge_script = R"JS((() => {
  if (window.__QUILLMARSH__ || !window.webkit || !window.webkit.messageHandlers.quillmarsh) return;
  const channel = window.webkit.messageHandlers.quillmarsh;
  const post = channel.postMessage.bind(channel);
  const listeners = new Map();
  let nextId = 1;

  const invoke = (name, args) =>
    post([String(name), JSON.stringify(args === undefined ? {} : args)]).then((answer) => {
      if (typeof answer === 'string' && answer[0] === '1') return JSON.parse(answer.slice(1));
      throw typeof answer === 'string' ? answer.slice(1) : String(answer);
    });

  const unlisten = (event, id) => {
    const forEvent = listeners.get(event);
    if (forEvent) forEvent.delete(id);
  };
  const listen = (event, handler) => {
    const id = nextId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    return Promise.resolve(() => unlisten(event, id));
  };
  const emit = (event, payload) => {
    const forEvent = listeners.get(event);
    if (!forEvent) return;
    for (const [id, handler] of [...forEvent]) {
      try { handler({ event, id, payload }); } catch (e) { console.error(e); }
    }
  };

  Object.defineProperty(window, '__quillmarshEmit', { value: emit });
  Object.defineProperty(window, '__QUILLMARSH__', {
    enumerable: true,
    value: Object.freeze({
      invoke, listen, unlisten,
      core: Object.freeze({ invoke }),
      event: Object.freeze({ listen, unlisten }),
    }),
  });
})();)JS";

}  // namespace qm::app::shell
