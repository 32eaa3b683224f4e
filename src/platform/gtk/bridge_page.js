// The page bridge as pages see it: window.__KESTOL_BRIDGE__.invoke(command) returns a promise.
// Calls cross to the shell's own script world through DOM events on the document; only that
// world can reach the native side, and only in the top-level frame. The document's own
// window.open() goes the same way: it hands the address to the shell and opens nothing here.
(function () {
  "use strict";
  var CALL = "kestol-bridge-call";
  var REPLY = "kestol-bridge-reply";
  var NEW_WINDOW = "kestol-new-window";
  var pending = new Map();
  var next = 1;
  var doc = document;

  function onReply(event) {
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
  }

  function listen() {
    doc.addEventListener(REPLY, onReply);
  }
  listen();
  // document.open() drops every listener of the document: take ours up again when it does.
  new MutationObserver(listen).observe(doc, { childList: true });

  // True when the shell's world took the event.
  function send(type, detail) {
    return !doc.dispatchEvent(new CustomEvent(type, { detail: detail, cancelable: true }));
  }

  // The shell's world takes its listener up again in a microtask after document.open(); a
  // message that finds no listener is sent once more after that, and otherwise fails.
  function deliver(type, detail, fail) {
    listen();
    if (send(type, detail)) return;
    Promise.resolve().then(function () {
      if (!send(type, detail)) fail(new Error("the page bridge is not available"));
    });
  }

  function invoke(command) {
    return new Promise(function (resolve, reject) {
      var id = next++;
      pending.set(id, { resolve: resolve, reject: reject });
      deliver(CALL, JSON.stringify({ id: id, command: String(command) }), function (error) {
        pending.delete(id);
        reject(error);
      });
    });
  }

  // The targets that name this top-level window itself rather than a new one.
  var SAME_WINDOW = ["_self", "_top", "_parent"];

  function open(address, name) {
    var text = address === undefined || address === null ? "" : String(address);
    var target;
    try {
      target = text === "" ? "about:blank" : new URL(text, doc.baseURI).href;
    } catch (notAnAddress) {
      return null;
    }
    var frame = name === undefined || name === null ? "" : String(name).toLowerCase();
    if (SAME_WINDOW.indexOf(frame) >= 0) {
      // The window navigates, under the same rules as any other navigation of the page.
      if (text !== "") window.location.assign(target);
      return window;
    }
    deliver(NEW_WINDOW, target, function () {});
    return null;
  }

  Object.defineProperty(window, "open", { value: open, enumerable: true, configurable: true, writable: true });
  Object.defineProperty(window, "__KESTOL_BRIDGE__", {
    value: Object.freeze({ invoke: invoke }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
