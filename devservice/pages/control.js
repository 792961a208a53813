// The remote control's page side: long-polls the dev service for work, does it through the
// real bridge (window.quorvella) and reports answers, rejections and received events back.
// The client's name is ?control=<name>, else the page's default (data-control on <html>).
(function () {
  "use strict";
  const params = new URLSearchParams(location.search);
  const name = params.get("control") || document.documentElement.dataset.control || "page";
  const listeners = new Set();
  const log = [];

  function report(body) {
    return fetch("/control/report?client=" + encodeURIComponent(name), {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body),
    }).catch(() => {});
  }

  function bridge() {
    return window.quorvella && typeof window.quorvella.invoke === "function" ? window.quorvella : null;
  }

  function fromBase64(text) {
    const bin = atob(text);
    const bytes = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
    return bytes;
  }

  // Pages show what the control did; the demo page hooks in here.
  const hooks = { onAnswer: null, onEvent: null };

  async function listenTo(event, id) {
    const q = bridge();
    if (!q) {
      report({ id, ok: false, error: "bridge unavailable" });
      return;
    }
    if (listeners.has(event)) {
      report({ id, ok: true, value: null, kind: "listening", event });
      return;
    }
    try {
      await q.listen(event, (e) => {
        report({ kind: "event", event: e.event, payload: e.payload });
        if (hooks.onEvent) hooks.onEvent(e);
      });
      listeners.add(event);
      report({ id, ok: true, value: null, kind: "listening", event });
    } catch (err) {
      report({ id, ok: false, error: typeof err === "string" ? err : String(err), kind: "listening", event });
    }
  }

  async function run(job) {
    if (job.kind === "listen") return listenTo(job.event, job.id);
    if (job.kind === "script") {
      try {
        const value = await (0, eval)(job.script);
        report({ id: job.id, ok: true, value: value === undefined ? null : value });
      } catch (err) {
        report({ id: job.id, ok: false, error: String(err) });
      }
      return;
    }
    if (job.kind !== "invoke") return;
    const q = bridge();
    if (!q) {
      report({ id: job.id, ok: false, error: "bridge unavailable" });
      return;
    }
    const args = job.rawBase64 !== undefined ? fromBase64(job.rawBase64) : job.args;
    try {
      const value = await q.invoke(job.command, args);
      report({ id: job.id, ok: true, value: value === undefined ? null : value });
      if (hooks.onAnswer) hooks.onAnswer(job.command, true, value);
    } catch (err) {
      const error = typeof err === "string" ? err : String(err);
      report({ id: job.id, ok: false, error });
      if (hooks.onAnswer) hooks.onAnswer(job.command, false, error);
    }
  }

  async function loop() {
    for (;;) {
      try {
        const res = await fetch("/control/poll?client=" + encodeURIComponent(name) + "&wait=10000", {
          cache: "no-store",
        });
        const jobs = await res.json();
        for (const job of jobs) run(job);
      } catch (err) {
        await new Promise((r) => setTimeout(r, 500));
      }
    }
  }

  window.qvControl = { name, hooks, report, listenTo: (event) => listenTo(event, 0) };
  report({ kind: "hello", url: location.href, bridge: !!bridge() });
  loop();
})();
