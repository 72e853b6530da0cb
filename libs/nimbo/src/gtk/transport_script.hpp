/*
 * Builds the script that links a page to the host, by putting the token into a fixed text. In the
 * page, invoke sends a call either as JSON text through the message handler or, when it has bytes,
 * as a POST with the call in a header, and both answers end in settle, which returns the value or
 * throws the error. Events go the other way: the host evaluates dispatch, which runs the callbacks
 * added by listen and returns their number. The backend builds the text once at start, and each
 * view adds it as a user script.
 */
#pragma once
// The page side of the transport, injected at document start into the top
// frame only. It keeps the message channel and the per-process token in its
// closure before any page script runs, so neither a later page script nor a
// sub-frame (which gets no copy of this script) can post in its name.
#include <string>

namespace nimbo::gtk {

// Must match the text written out in the script below, where it may stand only once, because only
// the first occurrence is replaced.
inline constexpr const char* kTokenPlaceholder = "@NIMBO_TOKEN@";

// JSON.parse, fetch and the other built-ins are captured at the start, so a page that replaces
// them later does not change the transport. Arguments are encoded twice: invoke("add", {n: 1})
// sends args as the string {"n":1} inside the JSON of the call. Each listen wraps its callback
// anew, so one callback added twice runs twice and each returned function removes its own entry.
// dispatch works on a copy of the set, so listeners may come or go while it runs, and its count
// includes those that threw.
inline constexpr const char* kTransportScript = R"JS((() => {
  "use strict";
  if (window.__NIMBO__) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.nimbo;
  const post = channel ? channel.postMessage.bind(channel) : null;
  const token = "@NIMBO_TOKEN@";
  const listeners = new Map();
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const P = Promise;
  const later = setTimeout;

  const send = window.fetch.bind(window);
  const encode = encodeURIComponent;

  // The host's answer, {ok, value} or {ok, error}, which it sends as JSON text.
  function settle(reply) {
    if (reply && reply.ok === true) return reply.value;
    if (reply && reply.ok === false) throw reply.error;
    throw "the host gave no answer";
  }
  const settleText = (text) => settle(typeof text === "string" ? parse(text) : null);

  // A posted call's answer comes as the message of the reply's rejection: the
  // one reply the host can send without holding a value of its JavaScript
  // engine. Any other rejection is the transport's own.
  function answered(e) {
    let reply = null;
    try {
      reply = parse(e && e.message);
    } catch {
      reply = null;
    }
    if (!reply || typeof reply !== "object" || typeof reply.ok !== "boolean") throw e;
    return settle(reply);
  }

  // body, when given (an ArrayBuffer or a typed array), goes as raw bytes
  // in the body of a request of the app's own scheme, the call in a header;
  // a message can carry only text.
  function invoke(cmd, args, body) {
    let call;
    try {
      // Arguments travel as JSON text, the host's own form: what JSON drops
      // (functions, undefined) is dropped, what it cannot hold is refused.
      const text = args === undefined ? "{}" : stringify(args);
      call = { cmd: String(cmd), args: text === undefined ? "null" : text, token };
      if (body !== undefined) {
        return send("/__nimbo/invoke", {
          method: "POST",
          headers: { "x-nimbo-call": encode(stringify(call)) },
          body,
        }).then((response) => response.text()).then(settleText);
      }
      if (!post) return P.reject("the host transport is not available");
      // The message goes as JSON text too: the host reads it as it is, with no
      // object to carry over and serialise again on its side.
      return P.resolve(post(stringify(call))).then(() => settle(null), answered);
    } catch (e) {
      return P.reject(e);
    }
  }

  function listen(event, cb) {
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Set()));
    const entry = (payload) => cb(payload);
    set.add(entry);
    return () => {
      set.delete(entry);
    };
  }

  // Answers how many listeners took the event, so the host can tell an event
  // that nobody heard.
  function dispatch(event, payloadText) {
    const set = listeners.get(event);
    if (!set || set.size === 0) return 0;
    const payload = parse(payloadText);
    const taken = Array.from(set);
    for (const cb of taken) {
      try {
        cb(payload);
      } catch (e) {
        // Reported like any uncaught error of the page, without stopping
        // the other listeners.
        later(() => {
          throw e;
        });
      }
    }
    return taken.length;
  }

  // Elements marked data-nimbo-drag-region move the frameless window.
  window.addEventListener(
    "mousedown",
    (e) => {
      if (e.button !== 0 || e.detail > 1) return;
      const t = e.target;
      if (t && t.nodeType === 1 && t.hasAttribute("data-nimbo-drag-region")) {
        e.preventDefault();
        invoke("plugin:window|start_dragging").catch(() => {});
      }
    },
    true,
  );

  Object.defineProperty(window, "__NIMBO__", {
    value: Object.freeze({ invoke, listen, dispatch }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
)JS";

// The token lands unescaped between double quotes in the script, so it must hold no quote,
// backslash or line break. The 64 hex digits of random_token meet this.
inline std::string transport_script(const std::string& token) {
  std::string s = kTransportScript;
  // If the placeholder were not found, find would give npos and replace would throw
  // std::out_of_range, so a mismatch stops start-up instead of sending a page without a token.
  s.replace(s.find(kTokenPlaceholder), std::string(kTokenPlaceholder).size(), token);
  return s;
}

}  // namespace nimbo::gtk
