// The shell's drag handling, on every page of the window: a primary press directly on an element
// marked data-kestol-drag-region (empty or "true") moves the window, and the second press of a
// double click toggles maximise. The attribute marks the element itself, not its descendants.
(function () {
  var DRAG_REGION = "data-kestol-drag-region";
  var CLICKABLE_TAGS = ["button", "a", "input", "select", "textarea", "label", "summary"];
  var CLICKABLE_ROLES = ["button", "link", "menuitem", "tab", "checkbox", "radio", "switch", "option"];

  function isClickable(element) {
    if (CLICKABLE_TAGS.indexOf(element.localName) >= 0) return true;
    if (element.isContentEditable) return true;
    if (typeof element.tabIndex === "number" && element.tabIndex !== -1) return true;
    var role = (element.getAttribute("role") || "").trim().toLowerCase().split(/\s+/)[0];
    return CLICKABLE_ROLES.indexOf(role) >= 0;
  }

  // The command for a press, or "" when the press is not a drag. The path is walked from the
  // target outward, so shadow trees (the title bar's) are seen too.
  function dragCommand(event) {
    if (event.button !== 0 || (event.detail !== 1 && event.detail !== 2)) return "";
    var path = event.composedPath();
    for (var i = 0; i < path.length; i++) {
      var node = path[i];
      if (node.nodeType !== Node.ELEMENT_NODE) continue;
      var value = node.getAttribute(DRAG_REGION);
      if (value === null) {
        if (isClickable(node)) return "";
      } else if ((value === "" || value === "true") && i === 0) {
        return event.detail === 2 ? "internal_toggle_maximize" : "start_dragging";
      }
    }
    return "";
  }

  document.addEventListener("mousedown", function (event) {
    var command = dragCommand(event);
    if (!command) return;
    event.preventDefault();
    event.stopPropagation();
    try {
      window.__KESTOL_BRIDGE__.invoke("plugin:window|" + command).catch(function () {});
    } catch (error) {
      // No bridge, or one that answered without a promise: the press simply does nothing.
    }
  });
})();
