// The page-to-host bridge against its transport floor, side by side in one run, on the test desktop
// (DISPLAY must be set: `source scripts/desktop-env; desktop_start`):
//
//   BM_EmitToOwnListener/500000  a page's emit of 500 KB (a capture frame's size) until its own
//                                listener has the payload, five in turn at a time
//   BM_OwnCommandRoundTrip       invoke -> answer of an own command (test_echo), forty in turn at a time
//
// each timed in the page, in rounds that alternate between the shell's test host and the bare host
// (bridge-bare-host: a WebKitGTK window and a web-process extension of the benchmark's own that pass
// the same text up and back down over the same WebKitUserMessage messages, unparsed). Counters:
// p50 / p99 of each in milliseconds, and ratio = the bridge's p50 / the bare host's p50; load1 is
// the machine's load average at the end. QV_BRIDGE_BENCH_HOST names another test host to measure
// (a build of an earlier commit, say).
#include "tests/support/desktop/desktop.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

using namespace qv::e2e;
using namespace std::chrono_literals;

namespace {

struct Fixture {
  std::optional<DevService> service;
  std::optional<App> host;
  std::optional<App> bare;
  std::optional<Control> control;
  std::string error;
};

Fixture& fixture() {
  static Fixture f = [] {
    Fixture f;
    auto fail = [&](std::string why) {
      f.error = std::move(why);
      return std::move(f);
    };
    if (auto d = display(); !d) return fail(d.error());
    auto s = DevService::start(0);
    if (!s) return fail(s.error());
    f.service.emplace(std::move(*s));
    const char* other = std::getenv("QV_BRIDGE_BENCH_HOST");
    auto host = launch_app("bridge-bench-host",
                           {other && *other ? other : testhost_path(), "--url",
                            f.service->url("/chat?desktop=1&control=host"), "--title", "qv-testhost-bridge-bench"});
    if (!host) return fail(host.error());
    f.host.emplace(std::move(*host));
    auto bare = launch_app("bridge-bench-bare", {QV_BARE_HOST_PATH, f.service->url("/chat?desktop=1&control=bare")}, {},
                           "bridge-bare-host");
    if (!bare) return fail(bare.error());
    f.bare.emplace(std::move(*bare));
    f.control.emplace(f.service->port());
    for (const char* client : {"host", "bare"})
      if (auto ready = f.control->wait_for_client(client, 30s); !ready) return fail(ready.error());
    return f;
  }();
  return f;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

double load_average() {
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

// Runs each client's script (which yields an array of milliseconds) once per iteration, the two in
// turn; reports both clients' p50 and p99 and the ratio of the p50s.
void run_side_by_side(benchmark::State& state, const std::string& host_script, const std::string& bare_script) {
  Fixture& f = fixture();
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  std::vector<double> host, bare;
  for (auto _ : state) {
    for (auto [client, script, into] : {std::tuple{"host", &host_script, &host}, {"bare", &bare_script, &bare}}) {
      auto times = f.control->eval(client, *script, 120s);
      if (!times || !times->is_array()) {
        state.SkipWithError(times ? "page gave no timings" : times.error().c_str());
        return;
      }
      for (auto& t : *times) into->push_back(t.get<double>());
    }
    state.SetIterationTime(percentile(host, 0.5) / 1000.0);
  }
  state.counters["p50_ms"] = percentile(host, 0.50);
  state.counters["p99_ms"] = percentile(host, 0.99);
  state.counters["bare_p50_ms"] = percentile(bare, 0.50);
  state.counters["bare_p99_ms"] = percentile(bare, 0.99);
  state.counters["ratio"] = percentile(bare, 0.5) > 0 ? percentile(host, 0.5) / percentile(bare, 0.5) : 0;
  state.counters["samples"] = double(host.size());
  state.counters["load1"] = load_average();
}

// The payload and its timing are the same on both sides; only the way out differs: the page API's
// emit and listener, or the bare extension's post and event handler (with the page's own
// JSON.stringify and JSON.parse, as the page API does).
std::string emit_script(bool bridge, int bytes) {
  const std::string send =
      bridge ? "q.emit('bench-frame', payload);" : "b.post('emit', JSON.stringify(payload), () => {});";
  const std::string listen = bridge ? R"(await q.listen("bench-frame", (e) => arrived(e.payload));)"
                                    : R"(b.events((text) => arrived(JSON.parse(text)));)";
  return "(async () => {\n const q = window.quorvella, b = window.__bare, bytes = " + std::to_string(bytes) + R"(;
    // The listener notes when it has the payload: what runs after it (the page's await) is not timed.
    const arrived = (payload) => {
      const at = performance.now();
      if (window.__benchArrived) window.__benchArrived([payload.jpegBase64.length, at]);
    };
    if (!window.__benchListening) {
      )" +
         listen + R"(
      window.__benchListening = true;
    }
    const emitOne = async (i) => {
      const payload = { jpegBase64: "x".repeat(bytes - 1) + String(i % 10), sentAtMs: i };
      const got = new Promise((r) => { window.__benchArrived = r; });
      const t = performance.now();
      )" +
         send + R"(
      const [length, at] = await got;
      if (length !== bytes) throw new Error("payload of " + length);
      return at - t;
    };
    for (let i = 0; i < 5; i++) await emitOne(i);
    // WebKit coarsens performance.now() for pages to a millisecond: the mean of five emits in turn is
    // one sample.
    const times = [];
    for (let g = 0; g < 10; g++) {
      let sum = 0;
      for (let i = 0; i < 5; i++) sum += await emitOne(i);
      times.push(sum / 5);
    }
    return times;
  })())";
}

void BM_EmitToOwnListener(benchmark::State& state) {
  const int bytes = int(state.range(0));
  run_side_by_side(state, emit_script(true, bytes), emit_script(false, bytes));
}
BENCHMARK(BM_EmitToOwnListener)->Arg(500000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// WebKit coarsens performance.now() for pages to a millisecond, so calls are timed forty in turn and
// each group's mean is one sample.
std::string round_trip_script(bool bridge) {
  const std::string call =
      bridge ? "await q.invoke('test_echo', { i });"
             : "await new Promise((r) => b.post('call', JSON.stringify({ i }), (ok, t) => r(JSON.parse(t))));";
  return R"((async () => {
    const q = window.quorvella, b = window.__bare, times = [];
    for (let i = 0; i < 20; i++) { )" +
         call + R"( }
    for (let g = 0; g < 25; g++) {
      const t = performance.now();
      for (let i = 0; i < 40; i++) { )" +
         call + R"( }
      times.push((performance.now() - t) / 40);
    }
    return times;
  })())";
}

void BM_OwnCommandRoundTrip(benchmark::State& state) {
  run_side_by_side(state, round_trip_script(true), round_trip_script(false));
}
BENCHMARK(BM_OwnCommandRoundTrip)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
