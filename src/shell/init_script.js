// Defines window.__TIDEWELL__ in every app page, at document start, before any page script runs. The shell
// replaces the @NAME@ markers with JSON strings.
(function () {
  "use strict";
  if (window.__TIDEWELL__) return;
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tidewell;
  if (!handler) return;
  var post = handler.postMessage.bind(handler);
  var token = @TOKEN@;
  var parse = JSON.parse, stringify = JSON.stringify;
  var bytesToBase64 = function (u8) {
    var s = "";
    for (var i = 0; i < u8.length; i += 0x8000) s += String.fromCharCode.apply(null, u8.subarray(i, i + 0x8000));
    return btoa(s);
  };
  var wire = function (args) {
    if (args instanceof ArrayBuffer) return { __bytes: bytesToBase64(new Uint8Array(args)) };
    if (ArrayBuffer.isView(args)) {
      return { __bytes: bytesToBase64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength)) };
    }
    return args === undefined ? {} : args;
  };
  var invoke = function (cmd, args) {
    var text;
    try { text = stringify({ v: 1, token: token, cmd: cmd, args: wire(args) }); }
    catch (e) { return Promise.reject(String(e)); }
    return post(text).then(function (reply) {
      var r = parse(reply);
      if (r.ok) return r.value;
      throw r.error;
    });
  };
  // A left press on an element that itself carries data-drag-region moves the window (its children do not,
  // unless they carry the attribute too).
  window.addEventListener("mousedown", function (e) {
    var target = e.target;
    if (e.button !== 0 || !target || typeof target.hasAttribute !== "function") return;
    if (!target.hasAttribute("data-drag-region")) return;
    e.preventDefault();
    invoke("plugin:window|start_dragging").catch(function () {});
  });
  // The shell hands an event over as its JSON text.
  var dispatch = function (message) {
    if (typeof message === "string") message = parse(message);
    window.dispatchEvent(new CustomEvent("tidewell:event", { detail: message }));
  };
  // Links meant for a new window (target "_blank", or a left click with Ctrl or Shift) to web, mail and phone
  // addresses open with the desktop's handler. Alt and Meta clicks, other buttons and clicks the page handled
  // itself stay with the page.
  window.addEventListener("click", function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.altKey || e.metaKey) return;
    var node = e.target;
    var isLink = function (n) {
      return n.nodeType === 1 && n.localName === "a" && typeof n.href === "string";
    };
    while (node && !isLink(node)) node = node.parentNode;
    if (!node || !node.href) return;
    if (node.target !== "_blank" && !e.ctrlKey && !e.shiftKey) return;
    var url;
    try { url = new URL(node.href, document.baseURI); } catch (x) { return; }
    if (["http:", "https:", "mailto:", "tel:"].indexOf(url.protocol) < 0) return;
    e.preventDefault();
    invoke("plugin:opener|open_url", { url: url.href }).catch(function () {});
  });
  Object.defineProperty(window, "__TIDEWELL__", {
    value: Object.freeze({
      label: @LABEL@, platform: @PLATFORM@, shellVersion: @SHELL_VERSION@, apiBase: @API_BASE@,
      contentBase: @CONTENT_BASE@,
      invoke: invoke, __dispatch: dispatch
    }),
    writable: false, configurable: false, enumerable: false
  });
})();
