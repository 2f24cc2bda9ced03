// The page side of the bridge that the host puts in every page of ours, ahead
// of the page's own scripts: it gives each call an id and waits for an answer
// that comes after the message's reply (see on_bridge_message in app.cpp).
// Callers keep `await window.webkit.messageHandlers.velmora.postMessage(m)`
// and get the envelope text either way.
#pragma once

namespace velmora {

// The reply that says the answer will come by id (the script below compares
// with the same text).
inline constexpr const char* kBridgePendingReply = "{\"pending\":true}";

// Called with the arguments `id` and `envelope` (both strings).
inline constexpr const char* kBridgeSettleCall = "window.__velmoraBridgeSettle?.(id, envelope);";

inline constexpr const char* kBridgeScript = R"JS((() => {
  'use strict';
  const handler = window.webkit?.messageHandlers?.velmora;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const waiting = new Map();
  // Ids differ between documents, so an answer meant for a page that was
  // replaced finds nothing waiting in the new one.
  const words = crypto.getRandomValues(new Uint32Array(2));
  const prefix = words[0].toString(36) + words[1].toString(36);
  let next = 0;
  Object.defineProperty(window, '__velmoraBridgeSettle', {
    value: (id, envelope) => {
      const done = waiting.get(id);
      if (!done) return;
      waiting.delete(id);
      done(envelope);
    },
  });
  handler.postMessage = (message) => {
    if (message === null || typeof message !== 'object' || Array.isArray(message)) return post(message);
    next += 1;
    const id = `${prefix}-${next}`;
    const late = new Promise((resolve) => waiting.set(id, resolve));
    return post({ ...message, id }).then((reply) => {
      if (reply === '{"pending":true}') return late;
      waiting.delete(id);
      return reply;
    }, (e) => {
      waiting.delete(id);
      throw e;
    });
  };
})();
)JS";

}  // namespace velmora
