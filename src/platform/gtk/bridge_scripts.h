#pragma once
// The page side of the bridge, injected into the top frame of a window that has one
// before any script of the page runs.
//
// Two scripts cooperate. The page script (the page's own script world) defines
// window.zav.api, a Proxy whose every member is an operation returning a Promise,
// and posts each call to its own window. The relay script runs in an isolated script
// world that page scripts cannot reach: it alone can talk to the program, takes
// calls only from the top window itself (never from frames), adds the document's
// real origin and posts the answer back. A page therefore cannot claim another
// origin, and a frame of a foreign site inside a trusted page cannot call at all.
namespace zav::platform::gtk {

inline constexpr const char* kBridgeHandlerName = "zav";
inline constexpr const char* kBridgeWorldName = "zav-bridge";

inline constexpr const char* kBridgePageScript = R"JS((function () {
  'use strict';
  if (window.zav) return;
  var pending = new Map();
  var nextId = 1;
  var ready = false;
  var post = window.postMessage.bind(window);
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  window.addEventListener('message', function (event) {
    var data = event.data;
    if (event.source !== window || !data || data.zavBridge !== 'reply') return;
    var call = pending.get(data.id);
    if (!call) return;
    pending.delete(data.id);
    if (typeof data.error === 'string') {
      call.reject(new Error(data.error));
      return;
    }
    try {
      call.resolve(parse(data.answer));
    } catch (err) {
      call.reject(err);
    }
  });
  function invoke(method, args) {
    return new Promise(function (resolve, reject) {
      var text;
      try {
        text = stringify(args);
      } catch (err) {
        reject(err);
        return;
      }
      var id = nextId++;
      pending.set(id, { resolve: resolve, reject: reject });
      post({ zavBridge: 'call', id: id, method: method, args: text }, '*');
    });
  }
  var cache = Object.create(null);
  var api = new Proxy(Object.create(null), {
    get: function (target, name) {
      // 'then' stays undefined so that the object is never taken for a promise.
      if (typeof name !== 'string' || name === 'then') return undefined;
      if (!cache[name]) {
        cache[name] = function () {
          return invoke(name, Array.prototype.slice.call(arguments));
        };
      }
      return cache[name];
    },
    has: function (target, name) {
      return typeof name === 'string' && name !== 'then';
    },
    set: function () {
      return false;
    },
    defineProperty: function () {
      return false;
    },
    deleteProperty: function () {
      return false;
    }
  });
  var zav = Object.freeze({
    api: api,
    get ready() {
      return ready;
    }
  });
  Object.defineProperty(window, 'zav', { value: zav, enumerable: true });
  function announce() {
    if (ready) return;
    ready = true;
    window.dispatchEvent(new Event('zavready'));
  }
  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', announce, { once: true });
  } else {
    setTimeout(announce, 0);
  }
})();)JS";

inline constexpr const char* kBridgeRelayScript = R"JS((function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.zav;
  if (!handler) return;
  var origin = location.origin;
  var NAME = /^[A-Za-z_$][A-Za-z0-9_$]*$/;
  window.addEventListener('message', function (event) {
    var data = event.data;
    if (event.source !== window || !data || data.zavBridge !== 'call') return;
    if (typeof data.id !== 'number' || typeof data.method !== 'string' || typeof data.args !== 'string') return;
    var id = data.id;
    function reply(fields) {
      fields.zavBridge = 'reply';
      fields.id = id;
      window.postMessage(fields, '*');
    }
    if (!NAME.test(data.method)) {
      reply({ error: 'invalid operation name' });
      return;
    }
    handler.postMessage(JSON.stringify({ method: data.method, args: data.args, origin: origin })).then(
      function (answer) {
        reply({ answer: String(answer) });
      },
      function (err) {
        reply({ error: String((err && err.message) || err) });
      });
  });
})();)JS";

}  // namespace zav::platform::gtk
