// Runs the page API scripts in Node with a minimal page around them, for page_script_test.
// stdin: one JavaScript line per step; stdout: "MSG <text>" for each message the page posts to the
// host, "LOG <text>" for what a step logs, and "DONE" when a step has settled. The host's side of
// the web-process extension: answer(id, ok, text) settles a call, events(text) delivers a batch.
// Like the real extension (native code), the harness's own side uses nothing a page can replace.
"use strict";
const fs = require("fs");
const readline = require("readline");
const vm = require("vm");

const { apply } = Reflect;
const parseJson = JSON.parse;
const replaceText = String.prototype.replace;
const { get: mapGet, set: mapSet, delete: mapDelete } = Map.prototype;
const write = process.stdout.write.bind(process.stdout);
const out = (line) => write(apply(replaceText, line, [/\n/g, "\\n"]) + "\n");

class Element {
  constructor(tag, attributes = {}, parent = null) {
    this.tagName = tag.toUpperCase();
    this.attributes = attributes;
    this.parentElement = parent;
  }
  getAttribute(name) { return name in this.attributes ? this.attributes[name] : null; }
  matches(selector) {
    return selector.split(",").map((s) => s.trim()).some((s) => {
      const attr = /^\[([\w-]+)(?:=([\w-]+))?\]$/.exec(s);
      if (!attr) return this.tagName === s.toUpperCase();
      return attr[1] in this.attributes && (attr[2] === undefined || this.attributes[attr[1]] === attr[2]);
    });
  }
  closest(selector) {
    for (let e = this; e; e = e.parentElement) if (e.matches(selector)) return e;
    return null;
  }
  contains(other) {
    for (let e = other; e; e = e.parentElement) if (e === this) return true;
    return false;
  }
}

const listeners = {};
globalThis.window = globalThis;
globalThis.top = globalThis;
globalThis.Element = Element;
globalThis.document = {
  addEventListener: (type, fn) => { (listeners[type] = listeners[type] || []).push(fn); },
};
// What the web-process extension puts on a top-level document's window.
const replies = new Map();
let eventsHandler = null;
const makeNative = () => ({
  // The extension joins the call's three parts into one text.
  post: (head, body, tail, reply) => {
    const text = head + body + tail;
    out("MSG " + text);
    apply(mapSet, replies, [parseJson(text).id, reply]);
    return "";
  },
  events: (handler) => { eventsHandler = handler; },
  // A small bound, so that a test reaches it.
  callTextBytes: 1 << 20,
  tooLarge: "<too large>",
});
globalThis.__quorvellaNative = makeNative();
globalThis.answer = (id, ok, text) => {
  const reply = apply(mapGet, replies, [id]);
  apply(mapDelete, replies, [id]);
  if (reply) reply(ok, text);
};
globalThis.events = (text) => { if (eventsHandler) eventsHandler(text); };
globalThis.log = (text) => out("LOG " + text);
globalThis.press = (target, button, detail) => {
  (listeners.mousedown || []).forEach((fn) => fn({ target, button, detail }));
};
globalThis.page = {};
const bar = new Element("header", { "data-quorvella-drag-region": "" });
page.bar = bar;
page.title = new Element("span", {}, bar);
page.button = new Element("button", {}, bar);
page.icon = new Element("svg", {}, page.button);
page.body = new Element("main");
page.off = new Element("div", { "data-quorvella-drag-region": "false" }, bar);

const scripts = JSON.parse(fs.readFileSync(process.argv[2], "utf8"));
for (const script of scripts) vm.runInThisContext(script);
globalThis.nativeLeft = typeof globalThis.__quorvellaNative;

// The same scripts in a frame inside the page: what the frame's window ends up with.
globalThis.inFrame = () => {
  const frame = { document: globalThis.document, top: globalThis };
  frame.window = frame;
  const context = vm.createContext(frame);
  for (const script of scripts) vm.runInContext(script, context);
  return typeof frame.quorvella;
};

(async () => {
  for await (const line of readline.createInterface({ input: process.stdin })) {
    try {
      vm.runInThisContext(line);
    } catch (error) {
      out("LOG threw " + error);
    }
    for (let i = 0; i < 5; ++i) await new Promise((r) => setImmediate(r));
    out("DONE");
  }
})();
