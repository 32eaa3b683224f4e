// Runs in the shell's own script world of the top-level frame: a click on a link that asks to be
// downloaded (<a download>) of an http, https or data address goes to the window, which fetches it
// itself or hands it to the default browser, instead of the engine fetching it before anyone
// has looked at the address. A click the page has cancelled is left alone.
(function () {
  "use strict";
  var native = window.__kestolShell;
  if (!native || typeof native.download !== "function") return;

  window.addEventListener("click", function (event) {
    if (event.defaultPrevented || event.button !== 0) return;
    var path = event.composedPath();
    for (var i = 0; i < path.length; i++) {
      var node = path[i];
      if (!(node instanceof HTMLAnchorElement) && !(node instanceof HTMLAreaElement)) continue;
      if (!node.hasAttribute("download")) return;
      var address = node.href;
      if (!/^(https?|data):/i.test(address)) return;
      event.preventDefault();
      native.download(address, String(node.getAttribute("download")));
      return;
    }
  });
})();
