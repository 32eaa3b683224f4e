// The page bridge as pages see it: window.__KESTOL_BRIDGE__.invoke(command) returns a promise.
// Calls cross to the shell's own script world through DOM events on the document; only that
// world can reach the native side, and only in the top-level frame.
(function () {
  "use strict";
  var CALL = "kestol-bridge-call";
  var REPLY = "kestol-bridge-reply";
  var pending = new Map();
  var next = 1;
  var doc = document;

  doc.addEventListener(REPLY, function (event) {
    var reply;
    try {
      reply = JSON.parse(event.detail);
    } catch (e) {
      return;
    }
    var call = pending.get(reply.id);
    if (!call) return;
    pending.delete(reply.id);
    if (reply.ok) call.resolve(reply.value);
    else call.reject(new Error(reply.error));
  });

  function invoke(command) {
    return new Promise(function (resolve, reject) {
      var id = next++;
      pending.set(id, { resolve: resolve, reject: reject });
      doc.dispatchEvent(
        new CustomEvent(CALL, { detail: JSON.stringify({ id: id, command: String(command) }) }));
    });
  }

  Object.defineProperty(window, "__KESTOL_BRIDGE__", {
    value: Object.freeze({ invoke: invoke }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
