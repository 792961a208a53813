// Notifications: window.quorvella.notification.
(function () {
  "use strict";
  var q = window.quorvella;
  if (!q || q.notification) return;
  function call(command, args) { return q.invoke("plugin:notification|" + command, args || {}); }
  function withOptions(command) { return function (options) { return call(command, { options: options || {} }); }; }
  q.notification = Object.freeze({
    isPermissionGranted: function () { return call("is_permission_granted"); },
    requestPermission: function () { return call("request_permission"); },
    permissionState: function () { return call("permission_state"); },
    checkPermissions: function () { return call("check_permissions"); },
    notify: withOptions("notify"),
    show: withOptions("show"),
    batch: function (notifications) { return call("batch", { notifications: notifications || [] }); },
    cancel: function (ids) { return call("cancel", { notifications: ids || [] }); },
    getPending: function () { return call("get_pending"); },
    getActive: function () { return call("get_active"); },
    removeActive: function (notifications) { return call("remove_active", { notifications: notifications || [] }); },
    registerActionTypes: function (types) { return call("register_action_types", { types: types || [] }); },
    createChannel: function (channel) { return call("create_channel", { channel: channel }); },
    deleteChannel: function (id) { return call("delete_channel", { id: id }); },
    listChannels: function () { return call("list_channels"); },
    onAction: function (handler) { return q.addPluginListener("notification", "actionPerformed", handler); }
  });
})();
