// Start at login: window.quorvella.autostart.
(function () {
  "use strict";
  var q = window.quorvella;
  if (!q || q.autostart) return;
  function call(command) { return function () { return q.invoke("plugin:autostart|" + command, {}); }; }
  q.autostart = Object.freeze({ enable: call("enable"), disable: call("disable"), isEnabled: call("is_enabled") });
})();
