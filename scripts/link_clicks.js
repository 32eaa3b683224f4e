// Link clicks that should leave the window: a primary click on an http, https, mailto or tel
// link whose target is "_blank", or any such click with Ctrl or Shift held. The click's default
// action is cancelled and the address goes to the external opener, through the function that
// the shell passes in when it injects this text: "<this file>(openExternal);".
(function (openExternal) {
  var SCHEMES = ["http:", "https:", "mailto:", "tel:"];

  function linkTarget(link) {
    if (link.hasAttribute("target")) return link.getAttribute("target");
    var base = document.querySelector("base[target]");
    return base ? base.getAttribute("target") : null;
  }

  function firstLink(path) {
    for (var i = 0; i < path.length; i++) {
      if (path[i].localName === "a" && path[i].namespaceURI === "http://www.w3.org/1999/xhtml") {
        return path[i];
      }
    }
    return null;
  }

  // Registered on the window and so heard last, after the page's own handlers have had their
  // chance to cancel the click.
  window.addEventListener("click", function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    var link = firstLink(event.composedPath());
    if (!link || !link.href) return;
    if (linkTarget(link) !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    if (SCHEMES.indexOf(link.protocol) < 0) return;
    event.preventDefault();
    openExternal(link.href);
  });
})
