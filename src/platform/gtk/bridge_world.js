// Runs in the shell's own script world of the top-level frame: carries page bridge calls and the
// page's requests for new windows to the native side, and the calls' answers back. The native
// side checks every call against the address of the top-level document, so nothing here needs
// to be trusted.
(function () {
  "use strict";
  // Put here by the web process before any script of this world runs.
  var native = window.__kestolShell;

  // A document rewritten with document.open() runs this world's scripts again, while the
  // listeners taken up before may still hear its events: the first listener that hears a
  // message takes it, and the others leave it.
  function onCall(event) {
    if (event.defaultPrevented) return;
    // Cancelling tells the page that the call has arrived.
    event.preventDefault();
    var call;
    try {
      call = JSON.parse(event.detail);
    } catch (e) {
      return;
    }
    if (typeof call !== "object" || call === null || typeof call.command !== "string") return;
    function answer(reply) {
      reply.id = call.id;
      document.dispatchEvent(new CustomEvent("kestol-bridge-reply", { detail: JSON.stringify(reply) }));
    }
    // A lone surrogate would not reach the native side as it stands: refused, never altered.
    if (!call.command.isWellFormed()) {
      answer({ ok: false, error: "malformed call" });
      return;
    }
    if (!native) {
      answer({ ok: false, error: "the page bridge is not available" });
      return;
    }
    native.call(call.command, function (ok, text) {
      // The answer comes from outside any task of the page: hand it over in a task of its own,
      // so that the page's promise callbacks run right after it.
      setTimeout(function () {
        if (!ok) {
          answer({ ok: false, error: String(text) });
          return;
        }
        var value;
        try {
          value = JSON.parse(text);
        } catch (e) {
          answer({ ok: false, error: "malformed answer" });
          return;
        }
        answer({ ok: true, value: value === undefined ? null : value });
      }, 0);
    });
  }

  function onNewWindow(event) {
    if (event.defaultPrevented) return;
    event.preventDefault();
    if (native && typeof event.detail === "string") native.newWindow(event.detail);
  }

  function listen() {
    document.addEventListener("kestol-bridge-call", onCall);
    document.addEventListener("kestol-new-window", onNewWindow);
  }
  listen();
  // document.open() drops every listener of the document: take them up again when it does.
  new MutationObserver(listen).observe(document, { childList: true });
})();
