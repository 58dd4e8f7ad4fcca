// Init script of the browser tests: stands in for the desktop shell's injected bridge. Commands are recorded in
// window.__E2E_CALLS__; the account proxy forwards to the fake backend the way the native one does; the secret
// store keeps its values in this origin's local storage under one key. Areas add answers with
// window.__E2E_SHELL__.handle(cmd, fn(args, call)) (fn may return a promise or throw the rejection) and send events
// to this page with window.__E2E_SHELL__.emit(event, payload). Pages of one browser context are the windows of one
// program: the page at ?view=ticker is the window "ticker", and emit and emit_to reach the other pages' listeners.
// eslint-disable-next-line @typescript-eslint/no-unused-expressions -- the runner calls it with the page's config
(function (config) {
  "use strict";
  var label = new URLSearchParams(location.search).get("view") === "ticker" ? "ticker" : config.label;
  var calls = [];
  var secretKey = "__e2e_secrets";
  var readSecrets = function () {
    try {
      return JSON.parse(localStorage.getItem(secretKey) || "{}");
    } catch (e) {
      return {};
    }
  };
  var writeSecrets = function (s) {
    localStorage.setItem(secretKey, JSON.stringify(s));
  };
  var listeners = {};
  var dispatch = function (message) {
    window.dispatchEvent(new CustomEvent("tidewell:event", { detail: message }));
  };
  var deliver = function (message) {
    if (listeners[message.event] && Object.keys(listeners[message.event]).length) dispatch(message);
  };
  var windows = typeof BroadcastChannel === "function" ? new BroadcastChannel("__e2e_shell_events") : null;
  if (windows)
    windows.onmessage = function (e) {
      if (e.data.target === null || e.data.target === label) deliver(e.data.message);
    };
  var send = function (target, event, payload) {
    var message = { event: event, payload: payload === undefined ? null : payload, source: label };
    if (target === null || target === label) deliver(message);
    if (windows) windows.postMessage({ target: target, message: message });
  };
  var handlers = {};
  var answer = function (cmd, args) {
    var a = args || {};
    if (Object.prototype.hasOwnProperty.call(handlers, cmd)) return handlers[cmd](a, calls.length - 1);
    switch (cmd) {
      case "plugin:app|version":
        return "1.8.6";
      case "plugin:event|listen":
        (listeners[a.event] = listeners[a.event] || {})[a.handler] = true;
        return a.handler;
      case "plugin:event|unlisten":
        if (listeners[a.event]) delete listeners[a.event][a.eventId];
        return null;
      case "plugin:event|emit":
        send(null, a.event, a.payload);
        return null;
      case "plugin:event|emit_to":
        send(a.target, a.event, a.payload);
        return null;
      case "plugin:secret|get":
        return readSecrets()[a.key] || null;
      case "plugin:secret|set": {
        var s = readSecrets();
        s[a.key] = a.value;
        writeSecrets(s);
        return null;
      }
      case "plugin:secret|delete": {
        var d = readSecrets();
        delete d[a.key];
        writeSecrets(d);
        return null;
      }
      case "set_window_alpha":
      case "set_close_to_tray":
      case "plugin:window|set_always_on_top":
      case "plugin:window|minimize":
      case "plugin:window|close":
      case "plugin:window|start_dragging":
        return null;
      case "auth_request": {
        var r = a.args || {};
        var headers = { "Content-Type": "application/json" };
        if (r.accessToken) headers.Authorization = "Bearer " + r.accessToken;
        var method = (r.method || "POST").toUpperCase();
        return fetch(config.apiBase + r.path, {
          method: method,
          headers: headers,
          body: method === "GET" ? undefined : JSON.stringify(r.body === undefined ? null : r.body),
        }).then(function (res) {
          return res.text().then(function (text) {
            var body;
            try {
              body = JSON.parse(text);
            } catch (e) {
              body = { error: "SERVICE_UNREACHABLE", message: "网络繁忙，请稍后重试" };
            }
            return { status: res.status, body: body };
          });
        });
      }
    }
    throw "Command " + cmd + " not found";
  };
  var invoke = function (cmd, args) {
    calls.push({ cmd: cmd, args: args === undefined ? null : JSON.parse(JSON.stringify(args)) });
    try {
      return Promise.resolve(answer(cmd, args));
    } catch (e) {
      return Promise.reject(e);
    }
  };
  Object.defineProperty(window, "__E2E_CALLS__", { value: calls });
  Object.defineProperty(window, "__E2E_SHELL__", {
    value: Object.freeze({
      config: config,
      calls: calls,
      listeners: listeners,
      handle: function (cmd, fn) {
        handlers[cmd] = fn;
      },
      emit: function (event, payload, source) {
        deliver({ event: event, payload: payload, source: source || label });
      },
    }),
  });
  Object.defineProperty(window, "__TIDEWELL__", {
    value: Object.freeze({
      label: label,
      platform: "linux",
      shellVersion: "0.0.0-e2e",
      apiBase: config.apiBase,
      contentBase: config.contentBase || "http://127.0.0.1:9",
      invoke: invoke,
      __dispatch: dispatch,
    }),
  });
});
