// Updates: window.quorvella.updater.
(function () {
  "use strict";
  var q = window.quorvella;
  if (!q || q.updater) return;
  function call(command, args) { return q.invoke("plugin:updater|" + command, args || {}); }
  // onProgress({event: "Started" | "Progress" | "Finished", data}) follows a download.
  function withProgress(command, options, onProgress) {
    var name = "updater://download-progress";
    var ready = onProgress ? q.listen(name, function (e) { onProgress(e.payload); }) : Promise.resolve(null);
    return ready.then(function (stop) {
      var done = function () { if (stop) stop(); };
      return call(command, options || {}).then(function (v) { done(); return v; }, function (e) { done(); throw e; });
    });
  }
  q.updater = Object.freeze({
    check: function (options) { return call("check", options || {}); },
    download: function (options, onProgress) { return withProgress("download", options, onProgress); },
    install: function (options) { return call("install", options || {}); },
    downloadAndInstall: function (options, onProgress) { return withProgress("download_and_install", options, onProgress); }
  });
})();
