// The GTK shell's tray icons, made in this process on the test desktop (DISPLAY must be set:
// `source scripts/desktop-env; desktop_start`; icewm's tray embeds the XEmbed icons).
//
//   BM_XEmbedIcons/<n>      n page tray icons on a session bus without a StatusNotifierWatcher
//                           (the XEmbed path), against
//   BM_GtkStatusIcons/<n>   the anchor: n of GTK's own XEmbed icons (GtkStatusIcon), made alike
//   BM_SniItems/<n>         n page tray icons on a bus with a watcher and host of the test's own,
//                           until the watcher has them all
//   BM_RefusedGroupCall     a dbusmenu GetGroupProperties of 100 000 ids, refused, against
//   BM_PingAnchor           the anchor: a Peer.Ping of the same connection
//
// For the icons: make_ms is the making itself (the main loop held), settle_ms the time until the
// main loop has been idle for 300 ms (the tray manager docking them), cpu_ms this process's CPU
// time over both, longest_ms the longest single main-loop dispatch while they settle; each also
// as a ratio to the anchor's figure of the same n in the same run (printed by the anchor's row).
#include "platform/glib/owned.h"
#include "platform/webshell/gtk/icons.h"
#include "platform/webshell/gtk/tray.h"
#include "tests/support/desktop/quiet_host.h"
#include "tests/support/desktop/session_bus.h"
#include "tests/support/desktop/sni_host.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

using namespace qv::webshell;
using namespace qv::webshell::gtk;
using namespace std::chrono_literals;

namespace {

double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double cpu_ms() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  auto ms = [](const timeval& t) { return double(t.tv_sec) * 1000 + double(t.tv_usec) / 1000; };
  return ms(r.ru_utime) + ms(r.ru_stime);
}

// Turns the main loop until it has had nothing to do for `quiet`; gives the longest dispatch.
double settle(std::chrono::milliseconds quiet, double* longest = nullptr) {
  double last = now_ms(), worst = 0;
  while (now_ms() - last < double(quiet.count())) {
    const double before = now_ms();
    if (g_main_context_iteration(nullptr, FALSE)) {
      last = now_ms();
      worst = std::max(worst, last - before);
    } else {
      std::this_thread::sleep_for(1ms);
    }
  }
  if (longest) *longest = worst;
  return last;
}

bool display_ready(benchmark::State& state) {
  static const bool ready = gtk_init_check(nullptr, nullptr);
  if (!ready) state.SkipWithError("no X display: run on the test desktop");
  return ready;
}

// A private session bus, without a watcher unless the benchmark starts one.
const std::string& bus_address() {
  static std::optional<qv::e2e::SessionBus> bus = [] {
    auto b = qv::e2e::SessionBus::start();
    return b ? std::optional(std::move(*b)) : std::nullopt;
  }();
  static const std::string address = bus ? bus->address() : "";
  return address;
}

RgbaImage icon(size_t i) {
  RgbaImage img{std::vector<uint8_t>(32 * 32 * 4, 0), 32, 32};
  for (size_t p = 0; p < img.pixels.size(); p += 4) {
    img.pixels[p] = uint8_t(i * 37);
    img.pixels[p + 1] = 90;
    img.pixels[p + 2] = 200;
    img.pixels[p + 3] = 255;
  }
  return img;
}

struct Figures {
  double make = 0, settle = 0, cpu = 0, longest = 0;
};
// The anchor's figures by n, for the ratios.
std::map<int64_t, Figures>& anchors() {
  static std::map<int64_t, Figures> a;
  return a;
}

void report(benchmark::State& state, const Figures& f, bool anchor) {
  state.counters["make_ms"] = f.make;
  state.counters["settle_ms"] = f.settle;
  state.counters["cpu_ms"] = f.cpu;
  state.counters["longest_ms"] = f.longest;
  if (anchor) {
    anchors()[state.range(0)] = f;
    return;
  }
  auto it = anchors().find(state.range(0));
  if (it == anchors().end()) return;
  state.counters["make_vs_anchor"] = f.make / std::max(it->second.make, 0.001);
  state.counters["cpu_vs_anchor"] = f.cpu / std::max(it->second.cpu, 0.001);
  state.counters["longest_vs_anchor"] = f.longest / std::max(it->second.longest, 0.001);
}

// Makes the icons with `make` (i from 0), measures, then ends them with `end`.
template <class Make, class End>
Figures measure(int64_t n, Make make, End end) {
  settle(300ms);
  Figures f;
  const double cpu0 = cpu_ms(), t0 = now_ms();
  for (int64_t i = 0; i < n; ++i) make(size_t(i));
  const double t1 = now_ms();
  const double quiet = settle(300ms, &f.longest);
  f.make = t1 - t0;
  f.settle = quiet - t1;
  f.cpu = cpu_ms() - cpu0;
  end();
  settle(300ms);
  return f;
}

void BM_GtkStatusIcons(benchmark::State& state) {
  if (!display_ready(state)) return;
  for (auto _ : state) {
    std::vector<qv::glib::Object<GtkStatusIcon>> icons;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    const Figures f = measure(
        state.range(0),
        [&](size_t i) {
          auto made = pixbuf_from_rgba(icon(i));
          const qv::glib::Object<GdkPixbuf> pixbuf = made ? std::move(*made) : nullptr;
          GtkStatusIcon* s = gtk_status_icon_new_from_pixbuf(pixbuf.get());
          gtk_status_icon_set_title(s, ("bench " + std::to_string(i)).c_str());
          gtk_status_icon_set_tooltip_text(s, "bench");
          icons.emplace_back(s);
        },
        [&] {
          for (const auto& s : icons) gtk_status_icon_set_visible(s.get(), FALSE);
          icons.clear();
        });
    G_GNUC_END_IGNORE_DEPRECATIONS
    state.SetIterationTime((f.make + f.settle) / 1000);
    report(state, f, true);
  }
}

void BM_XEmbedIcons(benchmark::State& state) {
  if (!display_ready(state)) return;
  setenv("DBUS_SESSION_BUS_ADDRESS", bus_address().c_str(), 1);
  for (auto _ : state) {
    qv::test::QuietHost host;
    auto tray = std::make_unique<TrayAndMenus>(host);
    const Figures f = measure(
        state.range(0),
        [&](size_t i) {
          PageTraySpec spec;
          spec.icon = icon(i);
          spec.tooltip = "bench";
          spec.title = "bench " + std::to_string(i);
          (void)tray->set_page_tray("bench-" + std::to_string(i), spec, nullptr);
        },
        [&] { tray.reset(); });
    state.SetIterationTime((f.make + f.settle) / 1000);
    report(state, f, false);
  }
}

void BM_SniItems(benchmark::State& state) {
  if (!display_ready(state)) return;
  auto bus = qv::e2e::SessionBus::start();
  if (!bus) return state.SkipWithError(bus.error().c_str());
  auto watcher = qv::e2e::SniHost::start(bus->address());
  if (!watcher) return state.SkipWithError(watcher.error().c_str());
  setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
  size_t seen = 0;
  for (auto _ : state) {
    qv::test::QuietHost host;
    auto tray = std::make_unique<TrayAndMenus>(host);
    const double t0 = now_ms();
    for (int64_t i = 0; i < state.range(0); ++i) {
      PageTraySpec spec;
      spec.icon = icon(size_t(i));
      spec.tooltip = "bench";
      (void)tray->set_page_tray("bench-" + std::to_string(i), spec, nullptr);
    }
    const double made = now_ms();
    seen += size_t(state.range(0));
    while ((*watcher)->registrations() < seen && now_ms() - t0 < 60000) g_main_context_iteration(nullptr, FALSE);
    const double registered = now_ms();
    state.SetIterationTime((registered - t0) / 1000);
    state.counters["make_ms"] = made - t0;
    state.counters["registered_ms"] = registered - t0;
    tray.reset();
    settle(100ms);
  }
}

// The item's menu answering from this thread's main loop while the calls come from another.
struct MenuCalls {
  qv::test::QuietHost host;
  std::optional<qv::e2e::SessionBus> bus;
  std::unique_ptr<qv::e2e::SniHost> watcher;
  std::unique_ptr<TrayAndMenus> tray;
  std::string item;
  std::string error;

  MenuCalls() {
    auto b = qv::e2e::SessionBus::start();
    if (!b) {
      error = b.error();
      return;
    }
    bus.emplace(std::move(*b));
    auto w = qv::e2e::SniHost::start(bus->address());
    if (!w) {
      error = w.error();
      return;
    }
    watcher = std::move(*w);
    setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
    tray = std::make_unique<TrayAndMenus>(host);
    PageTraySpec spec;
    spec.tooltip = "bench";
    PageMenuNode node;
    node.uid = 1;
    node.text = "entry";
    spec.menu = PageMenu{node};
    (void)tray->set_page_tray("bench", spec, nullptr);
    auto registered = watcher->wait_for_registration(0);
    if (!registered) error = registered.error();
    item = registered.value_or("");
  }
};

MenuCalls& menu_calls() {
  static MenuCalls calls;
  return calls;
}

// Times one call of the menu from another thread while the main loop turns.
double time_menu_call(MenuCalls& m, const char* interface, const char* method, GVariant* args) {
  const qv::glib::Variant owned = qv::glib::take(args);
  std::atomic<bool> done = false;
  const double t0 = now_ms();
  std::thread caller([&] {
    auto [service, path] = qv::e2e::SniHost::address_of(m.item);
    (void)m.watcher->call(service,
                          std::string_view(interface) == "com.canonical.dbusmenu" ? "/MenuBar/1" : path.c_str(),
                          interface, method, owned.get());
    done = true;
  });
  while (!done) {
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::yield();
  }
  caller.join();
  return now_ms() - t0;
}

double g_ping_ms = 0;

void BM_PingAnchor(benchmark::State& state) {
  if (!display_ready(state)) return;
  MenuCalls& m = menu_calls();
  if (!m.error.empty()) return state.SkipWithError(m.error.c_str());
  double total = 0;
  for (auto _ : state) {
    const double ms = time_menu_call(m, "org.freedesktop.DBus.Peer", "Ping", g_variant_new("()"));
    total += ms;
    state.SetIterationTime(ms / 1000);
  }
  g_ping_ms = total / double(state.iterations());
}

void BM_RefusedGroupCall(benchmark::State& state) {
  if (!display_ready(state)) return;
  MenuCalls& m = menu_calls();
  if (!m.error.empty()) return state.SkipWithError(m.error.c_str());
  std::vector<int32_t> ids(100000);
  for (size_t i = 0; i < ids.size(); ++i) ids[i] = int32_t(i);
  double total = 0;
  for (auto _ : state) {
    GVariant* args =
        g_variant_new("(@ai@as)", g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, ids.data(), ids.size(), 4),
                      g_variant_new_strv(nullptr, 0));
    const double ms = time_menu_call(m, "com.canonical.dbusmenu", "GetGroupProperties", args);
    total += ms;
    state.SetIterationTime(ms / 1000);
  }
  const double mean = total / double(state.iterations());
  if (g_ping_ms > 0) state.counters["vs_ping"] = mean / g_ping_ms;
}

}  // namespace

// The anchors run first, so that each row after them carries its ratio.
BENCHMARK(BM_GtkStatusIcons)->Arg(16)->Arg(200)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_XEmbedIcons)->Arg(16)->Arg(200)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SniItems)->Arg(16)->Arg(200)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PingAnchor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_RefusedGroupCall)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

BENCHMARK_MAIN();
