// The page API of the Quorvella desktop shell: window.quorvella.
// Injected at document start into every page; the host fills in the bridge key below.
(function () {
  "use strict";
  // The shell's web-process extension hands this document its bridge (post, events) and nothing
  // else may see it: taken and removed before any script of the page runs.
  var native = window.__quorvellaNative;
  if (native) delete window.__quorvellaNative;
  // Only the top-level page gets the API (and the key); frames inside it have no bridge.
  if (window.quorvella || window.top !== window) return;

  var KEY = "__QUORVELLA_BRIDGE_KEY__";
  var post = native && native.post;
  var stringify = JSON.stringify;
  var parse = JSON.parse;

  var nextCall = 1;
  var nextListener = 1;
  var listeners = new Map();     // event name -> Map(listener id -> handler)

  function deliver(name, payload) {
    var byId = listeners.get(name);
    if (!byId) return;
    Array.from(byId.values()).forEach(function (handler) {
      try {
        handler({ event: name, payload: payload });
      } catch (error) {
        setTimeout(function () { throw error; });
      }
    });
  }

  // The host sends events in runs: one JSON text, [[name, payload], ...] in emit order.
  if (native) {
    native.events(function (text) {
      var batch = parse(text);
      for (var i = 0; i < batch.length; ++i) deliver(batch[i][0], batch[i][1]);
    });
  }

  function toBase64(bytes) {
    var chunks = [];
    for (var i = 0; i < bytes.length; i += 0x8000) {
      chunks.push(String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000)));
    }
    return btoa(chunks.join(""));
  }

  function bytesOf(args) {
    if (args instanceof ArrayBuffer) return new Uint8Array(args);
    if (ArrayBuffer.isView(args)) return new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
    return null;
  }

  // invoke(command, args): args a JSON object (default {}) or bytes (Uint8Array / ArrayBuffer).
  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      if (!post) {
        reject("the Quorvella desktop bridge is not available");
        return;
      }
      var id = nextCall++;
      // No prototype: nothing the page adds to Object.prototype (a toJSON) sees the key.
      var message = Object.create(null);
      message.id = id;
      message.key = KEY;
      message.cmd = String(command);
      var bytes = bytesOf(args);
      if (bytes) message.raw = toBase64(bytes);
      else message.args = args === undefined ? {} : args;
      var text;
      try {
        text = stringify(message);
      } catch (error) {
        reject(String(error));
        return;
      }
      // The answer: ok ? the JSON text of the value : the error text.
      var sent = post(text, function (ok, answer) {
        if (ok) resolve(parse(answer)); else reject(answer);
      });
      if (!sent) reject("the Quorvella desktop bridge is not available");
    });
  }

  function unlisten(event, id) {
    var byId = listeners.get(event);
    if (!byId || !byId.delete(id)) return Promise.resolve();
    if (byId.size === 0) listeners.delete(event);
    return invoke("plugin:event|unlisten", { event: event, eventId: id });
  }

  // listen(name, handler): handler({event, payload}); resolves to a function that unsubscribes.
  function listen(event, handler) {
    var id = nextListener++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    return invoke("plugin:event|listen", { event: event, handler: id }).then(
      function () { return function () { return unlisten(event, id); }; },
      function (error) {
        var byId = listeners.get(event);
        if (byId) {
          byId.delete(id);
          if (byId.size === 0) listeners.delete(event);
        }
        throw error;
      });
  }

  function once(event, handler) {
    var stop = null;
    var done = false;
    return listen(event, function (e) {
      if (done) return;
      done = true;
      if (stop) stop();
      handler(e);
    }).then(function (unlistenFn) {
      stop = unlistenFn;
      if (done) unlistenFn();
      return unlistenFn;
    });
  }

  function emit(event, payload) {
    return invoke("plugin:event|emit", { event: event, payload: payload === undefined ? null : payload });
  }

  function emitTo(target, event, payload) {
    return invoke("plugin:event|emit_to",
                  { target: target, event: event, payload: payload === undefined ? null : payload });
  }

  function area(name, commands) {
    var api = {};
    Object.keys(commands).forEach(function (fn) {
      api[fn] = commands[fn](function (command, args) { return invoke("plugin:" + name + "|" + command, args); });
    });
    return api;
  }

  // A window command on the calling window, or on the window labelled `label`.
  function onWindow(command) {
    return function (call) {
      return function (label) { return call(command, label === undefined ? {} : { label: label }); };
    };
  }
  function plain(command) {
    return function (call) { return function () { return call(command, {}); }; };
  }

  var windowApi = area("window", {
    currentMonitor: onWindow("current_monitor"),
    innerPosition: onWindow("inner_position"),
    innerSize: onWindow("inner_size"),
    outerPosition: onWindow("outer_position"),
    outerSize: onWindow("outer_size"),
    scaleFactor: onWindow("scale_factor"),
    theme: onWindow("theme"),
    title: onWindow("title"),
    isAlwaysOnTop: onWindow("is_always_on_top"),
    isClosable: onWindow("is_closable"),
    isDecorated: onWindow("is_decorated"),
    isEnabled: onWindow("is_enabled"),
    isFocused: onWindow("is_focused"),
    isFullscreen: onWindow("is_fullscreen"),
    isMaximizable: onWindow("is_maximizable"),
    isMaximized: onWindow("is_maximized"),
    isMinimizable: onWindow("is_minimizable"),
    isMinimized: onWindow("is_minimized"),
    isResizable: onWindow("is_resizable"),
    isVisible: onWindow("is_visible"),
    close: onWindow("close"),
    minimize: onWindow("minimize"),
    toggleMaximize: onWindow("toggle_maximize"),
    startDragging: onWindow("start_dragging"),
    activityName: plain("activity_name"),
    sceneIdentifier: plain("scene_identifier"),
    availableMonitors: plain("available_monitors"),
    primaryMonitor: plain("primary_monitor"),
    cursorPosition: plain("cursor_position"),
    getAllWindows: plain("get_all_windows"),
    monitorFromPoint: function (call) { return function (x, y) { return call("monitor_from_point", { x: x, y: y }); }; }
  });

  var appApi = area("app", {
    getVersion: plain("version"),
    getName: plain("name"),
    getIdentifier: plain("identifier"),
    getShellVersion: plain("shell_version"),
    getBundleType: plain("bundle_type"),
    supportsMultipleWindows: plain("supports_multiple_windows")
  });

  // Listeners of an area's or component's own events ("plugin:<name>|register_listener").
  function addPluginListener(plugin, event, handler) {
    var name = plugin + ":" + event;
    var id = nextListener++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    function forget() {
      var byId = listeners.get(name);
      if (byId && byId.delete(id) && byId.size === 0) listeners.delete(name);
    }
    return invoke("plugin:" + plugin + "|register_listener", { event: name, handler: id }).then(function () {
      return function () {
        forget();
        return invoke("plugin:" + plugin + "|remove_listener", { event: name, eventId: id });
      };
    }, function (error) {
      // A refused registration leaves no handler behind, as with listen.
      forget();
      throw error;
    });
  }

  var webviewApi = area("webview", {
    getAllWebviews: plain("get_all_webviews"),
    position: onWindow("webview_position"),
    size: onWindow("webview_size")
  });

  var pathApi = area("path", {
    resolveDirectory: function (call) {
      return function (directory, path) {
        return call("resolve_directory", path === undefined ? { directory: directory } : { directory: directory, path: path });
      };
    },
    resolve: function (call) { return function () { return call("resolve", { paths: Array.from(arguments) }); }; },
    join: function (call) { return function () { return call("join", { paths: Array.from(arguments) }); }; },
    normalize: function (call) { return function (path) { return call("normalize", { path: path }); }; },
    dirname: function (call) { return function (path) { return call("dirname", { path: path }); }; },
    extname: function (call) { return function (path) { return call("extname", { path: path }); }; },
    basename: function (call) {
      return function (path, ext) { return call("basename", ext === undefined ? { path: path } : { path: path, ext: ext }); };
    },
    isAbsolute: function (call) { return function (path) { return call("is_absolute", { path: path }); }; }
  });

  var resourcesApi = area("resources", {
    close: function (call) { return function (rid) { return call("close", { rid: rid }); }; }
  });

  // A command whose arguments are the function's, named in order; undefined ones are left out.
  function named(command, names) {
    return function (call) {
      return function () {
        var args = {};
        for (var i = 0; i < names.length; i++) if (arguments[i] !== undefined) args[names[i]] = arguments[i];
        return call(command, args);
      };
    };
  }

  var imageApi = area("image", {
    // RGBA pixels go as a raw body: width and height (32-bit little-endian), then the pixels.
    new: function (call) {
      return function (rgba, width, height) {
        var pixels = bytesOf(rgba) || Uint8Array.from(rgba);
        var body = new Uint8Array(8 + pixels.length);
        var head = new DataView(body.buffer);
        head.setUint32(0, width, true);
        head.setUint32(4, height, true);
        body.set(pixels, 8);
        return call("new", body);
      };
    },
    fromBytes: function (call) {
      return function (bytes) { return call("from_bytes", bytesOf(bytes) || { bytes: Array.from(bytes) }); };
    },
    fromPath: named("from_path", ["path"]),
    rgba: named("rgba", ["rid"]),
    size: named("size", ["rid"])
  });

  var menuApi = area("menu", {
    new: named("new", ["kind", "options"]),
    createDefault: plain("create_default"),
    append: named("append", ["rid", "items"]),
    prepend: named("prepend", ["rid", "items"]),
    insert: named("insert", ["rid", "items", "position"]),
    remove: named("remove", ["rid", "item"]),
    removeAt: named("remove_at", ["rid", "position"]),
    items: named("items", ["rid"]),
    get: named("get", ["rid", "id"]),
    text: named("text", ["rid"]),
    setText: named("set_text", ["rid", "text"]),
    isEnabled: named("is_enabled", ["rid"]),
    setEnabled: named("set_enabled", ["rid", "enabled"]),
    isChecked: named("is_checked", ["rid"]),
    setChecked: named("set_checked", ["rid", "checked"]),
    setAccelerator: named("set_accelerator", ["rid", "accelerator"]),
    setIcon: named("set_icon", ["rid", "icon"]),
    popup: named("popup", ["rid", "at", "label"]),
    setAsWindowMenu: named("set_as_window_menu", ["rid", "label"]),
    setAsAppMenu: named("set_as_app_menu", ["rid"]),
    setAsHelpMenuForNSApp: named("set_as_help_menu_for_nsapp", ["rid"]),
    setAsWindowsMenuForNSApp: named("set_as_windows_menu_for_nsapp", ["rid"])
  });
  // handler({event, payload: {id}}) for every item of this page's menus.
  menuApi.onActivated = function (handler) { return listen("menu:activated", handler); };

  var trayApi = area("tray", {
    new: function (call) { return function (options) { return call("new", options || {}); }; },
    getById: named("get_by_id", ["id"]),
    removeById: named("remove_by_id", ["id"]),
    setIcon: named("set_icon", ["rid", "icon"]),
    setIconAsTemplate: named("set_icon_as_template", ["rid", "asTemplate"]),
    setIconWithAsTemplate: named("set_icon_with_as_template", ["rid", "icon", "asTemplate"]),
    setMenu: named("set_menu", ["rid", "menu"]),
    setShowMenuOnLeftClick: named("set_show_menu_on_left_click", ["rid", "onLeft"]),
    setTempDirPath: named("set_temp_dir_path", ["rid", "path"]),
    setTitle: named("set_title", ["rid", "title"]),
    setTooltip: named("set_tooltip", ["rid", "tooltip"]),
    setVisible: named("set_visible", ["rid", "visible"])
  });
  // handler({event, payload}) for clicks on this page's tray icons.
  trayApi.onEvent = function (handler) { return listen("tray:event", handler); };

  var api = {
    invoke: invoke,
    listen: listen,
    once: once,
    unlisten: unlisten,
    emit: emit,
    emitTo: emitTo,
    addPluginListener: addPluginListener,
    window: windowApi,
    app: appApi,
    webview: webviewApi,
    path: pathApi,
    resources: resourcesApi,
    image: imageApi,
    menu: menuApi,
    tray: trayApi
  };
  Object.defineProperty(window, "quorvella", { value: api, writable: false, enumerable: true, configurable: false });

  // The drag region: a primary-button press over an element marked data-quorvella-drag-region
  // moves the window; a double click there maximises or restores it. Controls inside the region
  // (buttons, links, fields) keep their own clicks.
  var INTERACTIVE = "button, a, input, select, textarea, [contenteditable], [data-quorvella-drag-region=false]";
  document.addEventListener("mousedown", function (e) {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    var region = e.target.closest("[data-quorvella-drag-region]");
    if (!region || region.getAttribute("data-quorvella-drag-region") === "false") return;
    var control = e.target.closest(INTERACTIVE);
    if (control && region.contains(control) && control !== region) return;
    if (e.detail === 2) {
      invoke("plugin:window|internal_toggle_maximize", {});
    } else {
      invoke("plugin:window|start_dragging", {});
    }
  }, true);
})();
