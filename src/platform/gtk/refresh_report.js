// Runs in the shell's own script world of the top-level frame: tells the native side where each
// <meta http-equiv="refresh"> of the document is to send the window, as the element is put in
// (by the parser or a script) or changed. The engine carries a refresh out only once the document
// has loaded, and says then neither which frame navigates nor why: told beforehand, the window
// turns down a refresh of the top-level document to an address it refuses before anything of
// it commits, and the page stays as it is.
(function () {
  "use strict";
  var native = window.__kestolShell;
  if (!native || typeof native.refresh !== "function") return;

  // The address of a refresh's content ("5; url=/next"), as the engine reads it; nothing for a
  // refresh of the document itself.
  function target(meta) {
    if (String(meta.getAttribute("http-equiv")).trim().toLowerCase() !== "refresh") return null;
    var match = /^[\s]*[0-9.]*[\s]*[;,]?[\s]*(?:url[\s]*=[\s]*)?([\s\S]*)$/i.exec(
      String(meta.getAttribute("content") || ""));
    var address = match ? match[1].trim() : "";
    var quote = address.charAt(0);
    if (quote === "'" || quote === "\"") {
      var end = address.indexOf(quote, 1);
      address = end < 0 ? address.slice(1) : address.slice(1, end);
    }
    if (!address) return null;
    try {
      return new URL(address, document.baseURI).href;
    } catch (error) {
      return null;
    }
  }

  function report(node) {
    if (!(node instanceof Element)) return;
    var metas = node.localName === "meta" ? [node] : node.querySelectorAll("meta");
    for (var i = 0; i < metas.length; i++) {
      var address = target(metas[i]);
      if (address) native.refresh(address);
    }
  }

  new MutationObserver(function (records) {
    for (var i = 0; i < records.length; i++) {
      var record = records[i];
      if (record.type === "attributes") report(record.target);
      for (var j = 0; j < record.addedNodes.length; j++) report(record.addedNodes[j]);
    }
  }).observe(document, {
    childList: true,
    subtree: true,
    attributes: true,
    attributeFilter: ["http-equiv", "content"],
  });
})();
