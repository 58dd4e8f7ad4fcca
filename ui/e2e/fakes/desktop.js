// The desktop answers: the ticker window, tray title and background drag commands, the window's size, position
// and monitors, and launch at login. window.__E2E_DESKTOP__ = {scale, monitors, autostart} changes the defaults
// (one 1920 x 1080 monitor at scale 1, launch at login off).
(function () {
  "use strict";
  var shell = window.__E2E_SHELL__;
  var desktop = function () {
    return window.__E2E_DESKTOP__ || {};
  };
  var monitors = function () {
    return (
      desktop().monitors || [
        {
          name: "e2e",
          size: { width: 1920, height: 1080 },
          position: { x: 0, y: 0 },
          scaleFactor: desktop().scale || 1,
        },
      ]
    );
  };
  var autostart = null;
  var nothing = function () {
    return null;
  };
  [
    "set_ticker_window",
    "set_tray_title",
    "set_background_drag",
    "plugin:window|set_size",
    "plugin:window|set_position",
  ].forEach(function (cmd) {
    shell.handle(cmd, nothing);
  });
  shell.handle("plugin:window|scale_factor", function () {
    return desktop().scale || 1;
  });
  shell.handle("plugin:window|current_monitor", function () {
    return monitors()[0] || null;
  });
  shell.handle("plugin:window|available_monitors", function () {
    return monitors();
  });
  shell.handle("plugin:autostart|is_enabled", function () {
    if (autostart === null) autostart = desktop().autostart === true;
    return autostart;
  });
  shell.handle("plugin:autostart|enable", function () {
    autostart = true;
    return null;
  });
  shell.handle("plugin:autostart|disable", function () {
    autostart = false;
    return null;
  });
})();
