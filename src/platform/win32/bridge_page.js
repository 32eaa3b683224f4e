// The page bridge as pages see it on WebView2: window.__KESTOL_BRIDGE__.invoke(command) returns
// a promise. Calls travel as web messages of the top-level document; the native side checks
// each one against the engine's address of the document that sent it, nothing the page says.
(function () {
  "use strict";
  var webview = window.chrome && window.chrome.webview;
  if (!webview) return;
  var pending = new Map();
  var next = 1;
  // This document's own key, sent with each call and echoed in its reply: call numbers start
  // again in every document, and a reply to the document before never settles a call of this one.
  var key = Array.prototype.map
    .call(window.crypto.getRandomValues(new Uint32Array(4)), function (n) {
      return n.toString(16);
    })
    .join("-");

  webview.addEventListener("message", function (event) {
    var reply = event.data;
    if (!reply || typeof reply !== "object" || reply.kestol !== "bridge-reply") return;
    if (reply.document !== key) return;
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
      webview.postMessage({ kestol: "bridge-call", id: id, document: key, command: String(command) });
    });
  }

  Object.defineProperty(window, "__KESTOL_BRIDGE__", {
    value: Object.freeze({ invoke: invoke }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
