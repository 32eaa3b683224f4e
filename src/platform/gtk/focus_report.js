// Runs in the shell's own script world of the top-level frame: tells the native side whether the
// top-level document has the focus itself (the user acts in it) or has lost it, to an embedded
// frame or to another window. The engine asks for some permissions without naming the document
// that asks; the one the user acts in is the one that has the focus.
(function () {
  "use strict";
  var native = window.__kestolShell;
  if (!native || typeof native.focus !== "function") return;

  function topLevelFocused() {
    var active = document.activeElement;
    return document.hasFocus() && !(active && /^(IFRAME|FRAME|OBJECT|EMBED)$/.test(active.tagName));
  }

  window.addEventListener("focus", function (event) {
    if (event.target === window) native.focus(true);
  }, true);
  window.addEventListener("blur", function (event) {
    if (event.target === window) native.focus(false);
  }, true);
  native.focus(topLevelFocused());
})();
