// The window's one initialization script, run at the start of every top-level document before
// the page's own scripts. The program fills the five __KESTOL_SLOT_…__ names once per run: the
// first four with string literals, the last with the title-bar script's text.
(function () {
  var app = location.protocol + "//" + location.host === __KESTOL_SLOT_APP_ORIGIN__;
  if (location.origin !== __KESTOL_SLOT_WEB_ORIGIN__ && !app) return;
  if (app) window.__KESTOL_START__ = __KESTOL_SLOT_START_ADDRESS__;

  function mark() {
    var root = document.documentElement;
    if (!root) return false;
    root.setAttribute("data-kestol-desktop", __KESTOL_SLOT_FRAME_MODE__);
    return true;
  }

  // The script normally runs before the markup is parsed, so the document element comes later.
  // An engine may parse a short document and fire DOMContentLoaded in one task, before the
  // observer hears of the element; marking then as well keeps the mark ahead of the title bar
  // and of the page's own listeners.
  if (!mark()) {
    var observer = new MutationObserver(markLate);
    observer.observe(document, { childList: true });
    document.addEventListener("DOMContentLoaded", markLate);
  }

  // Marks once: at the first of the observer's notices and DOMContentLoaded to find the element.
  function markLate() {
    if (!observer || !mark()) return;
    observer.disconnect();
    observer = null;
  }

  __KESTOL_SLOT_TITLEBAR__
})();
