// Process control: window.quorvella.process.
(function () {
  "use strict";
  var q = window.quorvella;
  if (!q || q.process) return;
  q.process = Object.freeze({
    exit: function (code) { return q.invoke("plugin:process|exit", { code: code === undefined ? 0 : code }); },
    restart: function () { return q.invoke("plugin:process|restart", {}); }
  });
})();
