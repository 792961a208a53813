// Deep links: window.quorvella.deepLink.
(function () {
  "use strict";
  var q = window.quorvella;
  if (!q || q.deepLink) return;
  function call(command, args) { return q.invoke("plugin:deep-link|" + command, args || {}); }
  q.deepLink = Object.freeze({
    getCurrent: function () { return call("get_current"); },
    isRegistered: function (scheme) { return call("is_registered", { protocol: scheme }); },
    register: function (scheme) { return call("register", { protocol: scheme }); },
    unregister: function (scheme) { return call("unregister", { protocol: scheme }); },
    // handler(urls): called with the array of URLs of each deep link the program receives.
    onOpenUrl: function (handler) {
      return q.listen("deep-link://new-url", function (e) { handler(e.payload); });
    }
  });
})();
