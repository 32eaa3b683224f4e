// The drawn title bar: a 32-pixel band across the top of the page, in its own shadow tree so the
// page's styles stay out. It runs as the tail of the start marker script, inside that script's
// function, so it reaches only the pages that carry the marker.
//
// The band is the window's only title bar and carries its only caption buttons, so no style of
// the page may hide or cover it. Three things hold it up, each against what the others leave:
// - it lies in the top layer (a manual popover, shown again whenever it is put back), above every
//   z-index of the page, its pseudo-elements and whatever comes later in the tree, and out of
//   reach of the transforms, opacity, clipping and filters of its ancestors;
// - a guard sheet adopted by its shadow root repeats the host's own rules as important: for
//   important declarations the shadow tree's win over the page's, so no rule of the page on the
//   host element (display:none!important, all:unset!important and the like) takes hold;
// - it is put back when the page removes it.
// A closed shadow root would not help here: the page's sheets reach the host whatever the mode.
(function () {
  var SHEET =
    ":host{all:initial;position:fixed;top:0;left:0;right:0;height:32px;z-index:2147483647;display:block}" +
    ".bar{height:32px;display:flex;align-items:stretch;box-sizing:border-box;background:var(--kestol-titlebar-bg,#F3F0E9);" +
    "box-shadow:inset 0 -1px 0 var(--kestol-titlebar-line,#E8E3D8);user-select:none;-webkit-user-select:none;cursor:default;" +
    'font:650 12px/1 "Pretendard Variable",Pretendard,"Segoe UI Variable Text","Segoe UI",system-ui,sans-serif}' +
    ".title{flex:1;display:flex;align-items:center;padding-left:84px;color:var(--kestol-titlebar-label,#736E64)}" +
    "button{all:unset;width:46px;display:grid;place-items:center;color:var(--kestol-titlebar-ink,#4A463E)}" +
    "button:hover{background:rgba(27,26,23,.07)}" +
    "button:active{background:rgba(27,26,23,.12)}" +
    "button.close:hover{background:#C42B1C;color:#fff}" +
    "button.close:active{background:#B3261A;color:#fff}" +
    "svg{width:10px;height:10px;fill:none;stroke:currentColor;stroke-width:1;vector-effect:non-scaling-stroke}" +
    ".inactive .title,.inactive button:not(:hover){opacity:.55}";

  var GUARD =
    ":host{all:initial!important;position:fixed!important;top:0!important;left:0!important;right:0!important;" +
    "bottom:auto!important;width:auto!important;height:32px!important;margin:0!important;padding:0!important;" +
    "z-index:2147483647!important;display:block!important}" +
    ":host::before,:host::after{content:none!important;display:none!important}";

  var ICON_MINIMIZE = '<svg viewBox="0 0 10 10"><path d="M0 5.5h10"/></svg>';
  var ICON_MAXIMIZE = '<svg viewBox="0 0 10 10"><rect x=".5" y=".5" width="9" height="9"/></svg>';
  var ICON_RESTORE =
    '<svg viewBox="0 0 10 10"><rect x=".5" y="2.5" width="7" height="7"/><path d="M2.5 2.5v-2h7v7h-2"/></svg>';
  var ICON_CLOSE = '<svg viewBox="0 0 10 10"><path d="M.5.5l9 9M9.5.5l-9 9"/></svg>';

  var PRODUCT_NAME = "케스톨";
  var LABEL_MINIMIZE = "최소화";
  var LABEL_MAXIMIZE = "최대화";
  var LABEL_RESTORE = "이전 크기로";
  var LABEL_CLOSE = "닫기";
  var DRAG_REGION = "data-kestol-drag-region";
  var WINDOWS_OVERLAY = "windows-overlay";
  var RESIZE_SETTLE_MS = 80;

  var host = null;
  var maximizeButton = null;
  var resizeTimer = 0;

  // A window command through the shell's page bridge. Any failure, including a bridge that is
  // not there, ends as a rejected promise that the callers drop.
  function invoke(command) {
    try {
      return Promise.resolve(window.__KESTOL_BRIDGE__.invoke("plugin:window|" + command));
    } catch (error) {
      return Promise.reject(error);
    }
  }

  function ignore() {}

  function makeButton(className, label, icon, command) {
    var button = document.createElement("button");
    button.className = className;
    button.tabIndex = -1;
    button.setAttribute("aria-label", label);
    button.title = label;
    button.innerHTML = icon;
    button.addEventListener("click", function () {
      invoke(command).catch(ignore);
    });
    return button;
  }

  function showMaximized(maximized) {
    var label = maximized ? LABEL_RESTORE : LABEL_MAXIMIZE;
    maximizeButton.innerHTML = maximized ? ICON_RESTORE : ICON_MAXIMIZE;
    maximizeButton.setAttribute("aria-label", label);
    maximizeButton.title = label;
  }

  function syncMaximized() {
    invoke("is_maximized").then(function (maximized) {
      showMaximized(!!maximized);
    }, ignore);
  }

  function build() {
    var element = document.createElement("kestol-titlebar");
    var root = element.attachShadow({ mode: "open" });
    element.setAttribute("popover", "manual");
    try {
      var guard = new CSSStyleSheet();
      guard.replaceSync(GUARD);
      root.adoptedStyleSheets = [guard];
    } catch (error) {
      // An engine without constructed sheets keeps the band's own sheet alone.
    }
    // Closed by anyone but the document's end: back on top once the closing is over.
    element.addEventListener("toggle", function (event) {
      if (event.newState === "closed") setTimeout(raise, 0);
    });
    var sheet = document.createElement("style");
    sheet.textContent = SHEET;
    var bar = document.createElement("div");
    bar.className = "bar";
    bar.setAttribute("role", "presentation");
    var title = document.createElement("div");
    title.className = "title";
    title.setAttribute(DRAG_REGION, "");
    var windowsMode = document.documentElement.getAttribute("data-kestol-desktop") === WINDOWS_OVERLAY;
    if (windowsMode) title.textContent = PRODUCT_NAME;
    bar.appendChild(title);
    root.appendChild(sheet);
    root.appendChild(bar);
    window.addEventListener("blur", function () {
      bar.classList.add("inactive");
    });
    window.addEventListener("focus", function () {
      bar.classList.remove("inactive");
    });
    if (!windowsMode) return element;

    maximizeButton = makeButton("max", LABEL_MAXIMIZE, ICON_MAXIMIZE, "internal_toggle_maximize");
    bar.appendChild(makeButton("min", LABEL_MINIMIZE, ICON_MINIMIZE, "minimize"));
    bar.appendChild(maximizeButton);
    bar.appendChild(makeButton("close", LABEL_CLOSE, ICON_CLOSE, "close"));
    // Maximising, restoring and snapping all arrive as a burst of resizes; ask once it settles.
    window.addEventListener("resize", function () {
      clearTimeout(resizeTimer);
      resizeTimer = setTimeout(syncMaximized, RESIZE_SETTLE_MS);
    });
    syncMaximized();
    return element;
  }

  // A page that replaces the body's children, or the body itself, gets the same band back, with
  // its state.
  function mount() {
    if (!document.body) return;
    if (!host) host = build();
    if (!host.isConnected) document.body.appendChild(host);
    raise();
  }

  // Into the top layer; a band taken out of the document left it, and comes back there.
  function raise() {
    try {
      if (typeof host.showPopover === "function" && !host.matches(":popover-open")) host.showPopover();
    } catch (error) {
      // Not in the document, or an engine without popovers: the band stays where it is.
    }
  }

  // Watches the body's children and the root's, so that a page that puts a new body element in
  // place of the old one gets the band back as well. A document without a body (an SVG or XML
  // document of the origin) gets no band.
  var observer = null;
  var watchedBody = null;

  function watch() {
    mount();
    if (document.body && document.body !== watchedBody) {
      watchedBody = document.body;
      observer.observe(watchedBody, { childList: true });
    }
  }

  function start() {
    observer = new MutationObserver(watch);
    watch();
    if (document.documentElement) observer.observe(document.documentElement, { childList: true });
  }

  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", start);
  } else {
    start();
  }
})();
