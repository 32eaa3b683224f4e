// Runs in the shell's own script world of the top-level frame: carries page bridge calls and the
// page's requests for new windows to the native side, and the calls' answers back. The native
// side checks every call against the address of the top-level document, so nothing here needs
// to be trusted.
(function () {
  "use strict";
  var channel = window.webkit.messageHandlers.kestolBridge;
  var windows = window.webkit.messageHandlers.kestolNewWindow;

  function onCall(event) {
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
    channel.postMessage(call.command).then(
      function (value) { answer({ ok: true, value: value === undefined ? null : value }); },
      function (error) { answer({ ok: false, error: String(error && error.message || error) }); });
  }

  function onNewWindow(event) {
    event.preventDefault();
    if (typeof event.detail === "string") windows.postMessage(event.detail);
  }

  function listen() {
    document.addEventListener("kestol-bridge-call", onCall);
    document.addEventListener("kestol-new-window", onNewWindow);
  }
  listen();
  // document.open() drops every listener of the document: take them up again when it does.
  new MutationObserver(listen).observe(document, { childList: true });
})();
