// Fake notification commands: send_alert_notification (checked as the native side checks a navigation),
// list_pending_notification_navigations, ack_pending_notification_navigation, the notification permission and the
// URL opener. window.__E2E_ALERTS__.click(navigation) stands for a click on an alert toast: it queues a record with
// a generated notification id (at most 64, an id already queued is not queued again) and sends the wake-up event
// "notification-navigation-wakeup" with a null payload. .sent lists the notifications, .acks the acknowledged ids,
// .opened the opened URLs. The permission answers granted unless localStorage "__e2e_notify_denied" is "1".
(function () {
  "use strict";
  var sent = [];
  var queue = [];
  var acks = [];
  var opened = [];
  var seq = 1;
  var check = function (n) {
    if (typeof n.ownerUserId !== "string" || !n.ownerUserId.trim()) throw "invalid notification navigation ownerUserId";
    if (!/^[0-9]{6}$/.test(n.code)) throw "invalid notification navigation code";
    if (typeof n.name !== "string" || !n.name.trim()) throw "invalid notification navigation name";
    if (["sh", "sz", "bj"].indexOf(n.market) < 0) throw "invalid notification navigation market";
    if (!(typeof n.price === "number" && isFinite(n.price) && n.price > 0))
      throw "invalid notification navigation price";
    if (typeof n.triggeredAt !== "string" || n.triggeredAt.indexOf("T") < 0)
      throw "invalid notification navigation triggeredAt";
  };
  var recordOf = function (n, id) {
    return {
      notificationId: id,
      ownerUserId: n.ownerUserId.trim(),
      code: n.code,
      name: n.name.trim(),
      market: n.market,
      price: n.price,
      changePercent: n.changePercent === undefined ? null : n.changePercent,
      triggeredAt: n.triggeredAt,
    };
  };
  var shell = window.__E2E_SHELL__;
  shell.handle("plugin:notification|is_permission_granted", function () {
    return localStorage.getItem("__e2e_notify_denied") !== "1";
  });
  shell.handle("plugin:notification|request_permission", function () {
    return localStorage.getItem("__e2e_notify_denied") === "1" ? "denied" : "granted";
  });
  shell.handle("send_alert_notification", function (a) {
    if (a.navigation && !a.focusOnClick) throw "notification navigation requires focusOnClick";
    if (a.navigation) check(a.navigation);
    sent.push({
      title: a.title,
      body: a.body,
      focusOnClick: a.focusOnClick,
      navigation: a.navigation || null,
      t: Date.now(),
    });
    return null;
  });
  shell.handle("list_pending_notification_navigations", function () {
    return JSON.parse(JSON.stringify(queue));
  });
  shell.handle("ack_pending_notification_navigation", function (a) {
    if (!a.notificationId) throw "notificationId is required";
    acks.push({ id: a.notificationId, t: Date.now() });
    for (var i = 0; i < queue.length; i++)
      if (queue[i].notificationId === a.notificationId) {
        queue.splice(i, 1);
        break;
      }
    return null;
  });
  shell.handle("plugin:opener|open_url", function (a) {
    opened.push(a.url);
    return null;
  });
  Object.defineProperty(window, "__E2E_ALERTS__", {
    value: Object.freeze({
      sent: sent,
      queue: queue,
      acks: acks,
      opened: opened,
      click: function (navigation, id) {
        var nid = id || "tidewell-alert-1-" + Date.now() + "-" + seq++;
        if (
          !queue.some(function (r) {
            return r.notificationId === nid;
          })
        ) {
          while (queue.length >= 64) queue.shift();
          queue.push(recordOf(navigation, nid));
        }
        shell.emit("notification-navigation-wakeup", null, null);
        return nid;
      },
    }),
  });
})();
