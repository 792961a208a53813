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

  // What the bridge uses of the page's globals, taken now, before any script of the page runs: a
  // page that replaces them later changes nothing here. Methods are called through `call` bound to
  // them (uncurry), never looked up again on the objects they act on. Nothing the page can reach
  // ever holds the key: it exists only in the text given to `post`.
  var bind = Function.prototype.bind;
  var uncurry = bind.call(bind, Function.prototype.call);
  var apply = uncurry(Function.prototype.apply);
  var create = Object.create;
  var getPrototypeOf = Object.getPrototypeOf;
  var ownDescriptor = Object.getOwnPropertyDescriptor;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var PromiseOf = Promise;
  var MapOf = Map;
  var mapGet = uncurry(Map.prototype.get);
  var mapSet = uncurry(Map.prototype.set);
  var mapHas = uncurry(Map.prototype.has);
  var mapDelete = uncurry(Map.prototype.delete);
  var mapForEach = uncurry(Map.prototype.forEach);
  var mapSize = uncurry(ownDescriptor(Map.prototype, "size").get);
  var slice = uncurry(Array.prototype.slice);
  var StringOf = String;
  var fromCharCode = String.fromCharCode;
  var toBase64Text = uncurry(window.btoa);
  var later = uncurry(window.setTimeout);
  var Uint8ArrayOf = Uint8Array;
  var isView = ArrayBuffer.isView;
  var hasInstance = uncurry(Function.prototype[Symbol.hasInstance]);
  var ArrayBufferOf = ArrayBuffer;
  var TypedArrayOf = getPrototypeOf(Uint8Array);
  var bufferLength = uncurry(ownDescriptor(ArrayBuffer.prototype, "byteLength").get);
  var typedArray = getPrototypeOf(Uint8Array.prototype);
  var subarray = uncurry(typedArray.subarray);
  var typedBuffer = uncurry(ownDescriptor(typedArray, "buffer").get);
  var typedOffset = uncurry(ownDescriptor(typedArray, "byteOffset").get);
  var typedLength = uncurry(ownDescriptor(typedArray, "byteLength").get);
  var viewBuffer = uncurry(ownDescriptor(DataView.prototype, "buffer").get);
  var viewOffset = uncurry(ownDescriptor(DataView.prototype, "byteOffset").get);
  var viewLength = uncurry(ownDescriptor(DataView.prototype, "byteLength").get);
  var DataViewOf = DataView;
  var setUint32 = uncurry(DataView.prototype.setUint32);
  var setBytes = uncurry(typedArray.set);

  var post = native && native.post;
  var maxText = native && native.callTextBytes;
  var tooLarge = native && native.tooLarge;
  var UNAVAILABLE = "the Quorvella desktop bridge is not available";

  var nextCall = 1;
  var nextListener = 1;
  var listeners = new MapOf();     // event name -> Map(listener id -> handler)

  // A record of the bridge's own arguments: no prototype of the page's below it, so nothing the page
  // adds to Object.prototype (a toJSON, a setter) takes part. record("a", 1, "b", 2) is {a: 1, b: 2}.
  // Only records have recordProto, which never leaves this script: `send` writes them member by
  // member (recordParts).
  var recordProto = create(null);
  function record() {
    var out = create(recordProto);
    for (var i = 0; i + 1 < arguments.length; i += 2) out[arguments[i]] = arguments[i + 1];
    return out;
  }

  function isRecord(value) {
    return value !== null && typeof value === "object" && getPrototypeOf(value) === recordProto;
  }

  // A record's JSON text as [before, last], the text being before + last + "}". Each value is
  // written alone, so that its JSON.stringify takes the engine's fast path when it is plain data (a
  // whole record, having no usual prototype, would take the slow one), and the last value, the large
  // one of an emit, stays a string of its own up to `post`. A value JSON leaves out (undefined, a
  // function) is left out here too.
  function recordParts(fields) {
    var done = "", separator = "", name = null, json = "";
    for (var key in fields) {
      var next = stringify(fields[key]);
      if (typeof next !== "string") continue;
      if (name !== null) {
        done += separator + name + ":" + json;
        separator = ",";
      }
      name = stringify(key);
      json = next;
    }
    if (name === null) return ["{" + done, ""];
    return ["{" + done + separator + name + ":", json];
  }

  function addHandler(event, id, handler) {
    if (!mapHas(listeners, event)) mapSet(listeners, event, new MapOf());
    mapSet(mapGet(listeners, event), id, handler);
  }
  function removeHandler(event, id) {
    var byId = mapGet(listeners, event);
    if (!byId || !mapDelete(byId, id)) return false;
    if (mapSize(byId) === 0) mapDelete(listeners, event);
    return true;
  }

  function deliver(name, payload) {
    var byId = mapGet(listeners, name);
    if (!byId) return;
    // The handlers as they are now: one that subscribes or unsubscribes changes the next event's.
    var handlers = new MapOf();
    mapForEach(byId, function (handler, id) { mapSet(handlers, id, handler); });
    mapForEach(handlers, function (handler) {
      try {
        handler({ event: name, payload: payload });
      } catch (error) {
        later(window, function () { throw error; });
      }
    });
  }

  // The host sends events in runs: one JSON text, ["<name>", <payload>, ...] in delivery order.
  if (native) {
    native.events(function (text) {
      var flat = parse(text);
      for (var i = 0; i + 1 < flat.length; i += 2) deliver(flat[i], flat[i + 1]);
    });
  }

  function toBase64(bytes) {
    var text = "";
    var length = typedLength(bytes);
    for (var i = 0; i < length; i += 0x8000) text += apply(fromCharCode, null, subarray(bytes, i, i + 0x8000));
    return toBase64Text(window, text);
  }

  // The bytes of a Uint8Array, another typed array, a DataView or an ArrayBuffer; null for anything
  // else. Read through the engine's own accessors, whatever the page has done to the prototypes;
  // nothing throws on the way for arguments that are plain JSON (a throw costs every call).
  function bytesOf(args) {
    if (args === null || typeof args !== "object") return null;
    try {
      if (isView(args)) {
        return hasInstance(TypedArrayOf, args)
          ? new Uint8ArrayOf(typedBuffer(args), typedOffset(args), typedLength(args))
          : new Uint8ArrayOf(viewBuffer(args), viewOffset(args), viewLength(args));
      }
      if (hasInstance(ArrayBufferOf, args)) return new Uint8ArrayOf(args, 0, bufferLength(args));
    } catch (notBytes) {
      // An object that only claims a typed array's prototype: JSON like any other.
    }
    return null;
  }

  // Sends one call; `settle(ok, value)` runs with its outcome: the answer's JSON value, or the error
  // text. The arguments are written alone, so that a toJSON or getter of the page can change only
  // them; the envelope with the id, key and command is written around them here. The text goes to
  // `post` in three parts, head + body + tail, the body (the arguments, or the largest of them) a
  // string of its own that the extension copies once.
  function send(command, args, settle) {
    if (!post) {
      settle(false, UNAVAILABLE);
      return;
    }
    var head, body, tail;
    try {
      var bytes = bytesOf(args);
      if (bytes) {
        head = ',"raw":"';
        body = toBase64(bytes);
        tail = '"}';
      } else if (args === undefined || isRecord(args)) {
        var parts = recordParts(args === undefined ? record() : args);
        head = ',"args":' + parts[0];
        body = parts[1];
        tail = "}}";
      } else {
        var json = stringify(args);
        head = ',"args":';
        body = typeof json === "string" ? json : "{}";
        tail = "}";
      }
    } catch (error) {
      settle(false, StringOf(error));
      return;
    }
    head = '{"id":' + nextCall++ + ',"key":"' + KEY + '","cmd":' + stringify(StringOf(command)) + head;
    // A text longer than a call may be is refused by its length, before it is converted to be sent.
    if (maxText && head.length + body.length + tail.length > maxText) {
      settle(false, tooLarge);
      return;
    }
    // The answer: ok ? the JSON text of the value : the error text.
    var refused = post(head, body, tail, function (ok, answer) {
      if (ok) settle(true, parse(answer)); else settle(false, answer);
    });
    if (refused) settle(false, refused);
  }

  // A Promise settled by `start(settle)`: settle(true, value) resolves it, settle(false, error)
  // rejects it.
  function promised(start) {
    return new PromiseOf(function (resolve, reject) {
      start(function (ok, value) { if (ok) resolve(value); else reject(value); });
    });
  }

  // invoke(command, args): args a JSON value (default {}) or bytes (Uint8Array / ArrayBuffer).
  function invoke(command, args) {
    return promised(function (settle) { send(command, args, settle); });
  }

  function unlisten(event, id) {
    if (!removeHandler(event, id)) return promised(function (settle) { settle(true, undefined); });
    return invoke("plugin:event|unlisten", record("event", event, "eventId", id));
  }

  // Registers `handler` for `event` and sends `command` with its id; settle(true, a function that
  // calls stop(event, id)), or settle(false, error) with no handler left behind.
  function subscribe(command, event, handler, stop, settle) {
    var id = nextListener++;
    addHandler(event, id, handler);
    send(command, record("event", event, "handler", id), function (ok, value) {
      if (ok) {
        settle(true, function () { return stop(event, id); });
      } else {
        removeHandler(event, id);
        settle(false, value);
      }
    });
  }

  // listen(name, handler): handler({event, payload}); resolves to a function that unsubscribes.
  function listen(event, handler) {
    return promised(function (settle) { subscribe("plugin:event|listen", event, handler, unlisten, settle); });
  }

  function once(event, handler) {
    var stop = null;
    var done = false;
    return promised(function (settle) {
      subscribe("plugin:event|listen", event, function (e) {
        if (done) return;
        done = true;
        if (stop) stop();
        handler(e);
      }, unlisten, function (ok, value) {
        if (ok) {
          stop = value;
          if (done) value();
        }
        settle(ok, value);
      });
    });
  }

  function emit(event, payload) {
    return invoke("plugin:event|emit", record("event", event, "payload", payload === undefined ? null : payload));
  }

  function emitTo(target, event, payload) {
    return invoke("plugin:event|emit_to",
                  record("target", target, "event", event, "payload", payload === undefined ? null : payload));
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
    return promised(function (settle) {
      subscribe("plugin:" + plugin + "|register_listener", name, handler, function (n, id) {
        removeHandler(n, id);
        return invoke("plugin:" + plugin + "|remove_listener", record("event", n, "eventId", id));
      }, settle);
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
    resolve: function (call) { return function () { return call("resolve", record("paths", slice(arguments))); }; },
    join: function (call) { return function () { return call("join", record("paths", slice(arguments))); }; },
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
        var pixels = bytesOf(rgba) || new Uint8ArrayOf(rgba);
        var body = new Uint8ArrayOf(8 + typedLength(pixels));
        var head = new DataViewOf(typedBuffer(body));
        setUint32(head, 0, width, true);
        setUint32(head, 4, height, true);
        setBytes(body, pixels, 8);
        return call("new", body);
      };
    },
    fromBytes: function (call) {
      return function (bytes) { return call("from_bytes", bytesOf(bytes) || record("bytes", slice(bytes))); };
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
      invoke("plugin:window|internal_toggle_maximize", record());
    } else {
      invoke("plugin:window|start_dragging", record());
    }
  }, true);
})();
