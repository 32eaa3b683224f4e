// Runs in the shell's own script world of the top-level frame: carries page bridge calls to
// the native side and their answers back. The native side checks every call against the
// address of the top-level document, so nothing here needs to be trusted.
(function () {
  "use strict";
  var channel = window.webkit.messageHandlers.kestolBridge;
  document.addEventListener("kestol-bridge-call", function (event) {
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
  });
})();
