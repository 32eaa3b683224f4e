// Runs in the shell's own script world of the top-level frame: tells the native side whether the
// user's last act (a press of a pointer or a key) was in the top-level document itself, or the
// document has since lost the focus to an embedded frame or another window. The engine asks for
// some permissions without naming the document that asks; the one the user acted in last is the
// one that asks. Only the user's own input counts: a frame that calls top.focus() moves the focus
// but acts for no one.
(function () {
  "use strict";
  var native = window.__kestolShell;
  if (!native || typeof native.focus !== "function") return;

  function userActed(event) {
    if (event.isTrusted) native.focus(true);
  }
  window.addEventListener("pointerdown", userActed, true);
  window.addEventListener("keydown", userActed, true);
  window.addEventListener("blur", function (event) {
    if (event.target === window) native.focus(false);
  }, true);
  native.focus(false);
})();
