// The updater and process answers. Without window.__E2E_UPDATE__ nothing newer exists; with {version, body,
// contentLength, chunks, stepMs, installed} `download_and_install` sends this page one "updater://download" event
// every stepMs of page time (Started, a Progress per chunk, Finished) and then answers the installed version
// (`installed`, when the host has moved on since the check, else `version`).
(function () {
  "use strict";
  var shell = window.__E2E_SHELL__;
  var update = function () {
    return window.__E2E_UPDATE__ || null;
  };
  shell.handle("plugin:updater|check", function () {
    var u = update();
    return u
      ? { version: u.version, currentVersion: "1.8.6", date: null, body: u.body === undefined ? null : u.body }
      : null;
  });
  shell.handle("plugin:updater|download_and_install", function () {
    var u = update();
    if (!u) return null;
    var events = [
      { event: "Started", data: { contentLength: u.contentLength === undefined ? null : u.contentLength } },
    ];
    (u.chunks || []).forEach(function (n) {
      events.push({ event: "Progress", data: { chunkLength: n } });
    });
    events.push({ event: "Finished" });
    return new Promise(function (resolve) {
      var next = function () {
        if (!events.length) return resolve(u.installed || u.version);
        shell.emit("updater://download", events.shift());
        setTimeout(next, u.stepMs || 500);
      };
      next();
    });
  });
  shell.handle("plugin:process|restart", function () {
    return null;
  });
})();
