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
//
// Pages' menus and trays under load, through a core of the shell whose menus and trays are the GTK
// backend's (GtkMenusBackend):
//
//   BM_PageCommandAnchor         the anchor: a page command that shows nothing
//   BM_PlainMenuSetText/<n>      setText of an item of a 1000-entry menu shown by n tray icons
//   BM_IconMenuSetText/<n>       the same, each entry with an icon of its own
//   BM_IconMenuTrayNew           a tray icon made with that menu
//   BM_AppMenuInstall/<n>        an application menu of 9 999 entries shown, installed on n windows
//   BM_AppMenuSetText/<n>        setText of one of its items
// with call_ms (the command on the main thread; vs_anchor its ratio) and longest_ms (the longest
// main-loop dispatch until what it set off has settled). And calls of a flooding peer on the bus,
// sent at once from another thread while the main loop turns:
//
//   BM_ContextMenuFlood/<n>        n ContextMenu calls on an item with an 8-entry menu
//   BM_ContextMenuFloodBigMenu/<n> the same with a 1000-entry icon menu
//   BM_GetLayoutFlood/<n>          n GetLayout calls of a 1000-entry icon menu
//   BM_HugeEvent/<MiB>/<shape>     one Event whose data is that large: short strings (0), bytes (1)
// with total_ms (until all are answered), longest_ms (the longest main-loop dispatch), menus_mapped
// (menu windows left open), peak_growth_mib (the resident set's growth at its peak), failed (calls
// refused, the last refusal as the label) and per_call_vs_ping.
#include "platform/glib/owned.h"
#include "platform/webshell/core_probe.h"
#include "platform/webshell/gtk/icons.h"
#include "platform/webshell/gtk/tray.h"
#include "platform/webshell/headless/test_shell.h"
#include "tests/support/desktop/quiet_host.h"
#include "tests/support/desktop/session_bus.h"
#include "tests/support/desktop/sni_host.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <fstream>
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

// A private bus with a watcher and host, in this process's environment while it lives.
struct HostedBus {
  std::optional<qv::e2e::SessionBus> bus;
  std::unique_ptr<qv::e2e::SniHost> watcher;
  std::string error;
  HostedBus() {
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
  }
};

// The item's menu answering from this thread's main loop while the calls come from another.
struct MenuCalls {
  qv::test::QuietHost host;
  HostedBus hosted;
  std::unique_ptr<TrayAndMenus> tray;
  std::string item;
  std::string error;

  MenuCalls() {
    if (!hosted.error.empty()) {
      error = hosted.error;
      return;
    }
    tray = std::make_unique<TrayAndMenus>(host);
    PageTraySpec spec;
    spec.tooltip = "bench";
    PageMenuNode node;
    node.uid = 1;
    node.text = "entry";
    spec.menu = PageMenu{node};
    (void)tray->set_page_tray("bench", spec, nullptr);
    auto registered = hosted.watcher->wait_for_registration(0);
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
    (void)m.hosted.watcher->call(service,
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

// ---- issue rows: pages' menus and the tray's dbusmenu under load ----

// A core on the headless backend whose pages' menu bars and tray icons are the GTK backend's own, in
// this process: a page command's whole main-thread path (the core's page objects, then GTK and the
// bus), windows apart.
class GtkMenusBackend final : public qv::webshell::headless::HeadlessBackend {
 public:
  Result<> init(BackendHost& host) override {
    auto done = HeadlessBackend::init(host);
    if (done) tray = std::make_unique<TrayAndMenus>(host);
    return done;
  }
  Result<> set_page_tray(const std::string& id, const PageTraySpec& spec) override {
    return tray->set_page_tray(id, spec, nullptr);
  }
  Result<> remove_page_tray(const std::string& id) override { return tray->remove_tray(id); }
  // Each window a GTK window of its own, shown, to hold its menu bar.
  Result<> create_window(const std::string& label, const WindowOptions& options) override {
    auto made = HeadlessBackend::create_window(label, options);
    if (!made) return made;
    Shown& w = windows[label];
    w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(w.window), 640, 200);
    w.box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(w.window), w.box);
    gtk_widget_show_all(w.window);
    return {};
  }
  Result<> set_window_menu(const std::string& label, const std::optional<PageMenu>& menu) override {
    Shown& w = windows.at(label);
    if (!menu) {
      w.bar.reset();
      return {};
    }
    if (!w.bar) {
      w.bar = std::make_unique<GtkMenuView>(true, [](uint64_t) {});
      gtk_box_pack_start(GTK_BOX(w.box), w.bar->widget(), FALSE, FALSE, 0);
      gtk_widget_show(w.bar->widget());
    }
    w.bar->set(*menu);
    return {};
  }
  ~GtkMenusBackend() override {
    for (auto& [label, w] : windows) {
      w.bar.reset();
      gtk_widget_destroy(w.window);
    }
  }

  struct Shown {
    GtkWidget* window = nullptr;
    GtkWidget* box = nullptr;
    std::unique_ptr<GtkMenuView> bar;
  };
  std::unique_ptr<TrayAndMenus> tray;
  std::map<std::string, Shown> windows;
};

// Pages on that core: "main" and `extra_windows` more, each a window of the headless backend.
struct PageShell {
  GtkMenusBackend* backend = nullptr;
  std::unique_ptr<CoreProbe> core;
  std::optional<ShellHandle> shell;
  std::string error;

  explicit PageShell(size_t windows) {
    auto made = std::make_unique<GtkMenusBackend>();
    backend = made.get();
    core = std::make_unique<CoreProbe>(std::move(made));
    ShellContext context = qv::webshell::headless::TestShell::default_context();
    for (size_t i = 0; i < windows; ++i) {
      WindowOptions options;
      options.url = "https://quorvella.ru/chat?desktop=1";
      context.windows.push_back({i == 0 ? "main" : "window-" + std::to_string(i), options});
    }
    auto started = core->builder().start(std::move(context));
    if (!started) {
      error = started.error();
      return;
    }
    shell = *started;
  }
  ~PageShell() {
    backend->end_loop();
    core->shutdown();
  }

  // A page command of "main"; its answer's JSON, the rejection as an error.
  Result<Json> call(const std::string& command, InvokeBody body) {
    qv::webshell::headless::PageCallSpec spec;
    spec.command = command;
    spec.body = std::move(body);
    return backend->call(std::move(spec))->json();
  }
  void pump() {
    backend->pump();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
};

// A 32 x 32 image of noise (as a photo's crop compresses: hardly), the raw body of image.new.
RawBody noise_icon(uint32_t seed) {
  RawBody raw(8 + 32 * 32 * 4);
  raw[0] = raw[4] = 32;
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 8; i < raw.size(); ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    raw[i] = (i - 8) % 4 == 3 ? 255 : uint8_t(x);
  }
  return raw;
}

// A menu made by the page: `entries` items (with an icon each when `icons`), or, when `placements`
// is more than 0, one submenu of them placed that many times. Its rid, and the rid of an item in
// its middle.
struct PageMenuMade {
  uint64_t menu = 0;
  uint64_t item = 0;
};
Result<PageMenuMade> make_page_menu(PageShell& s, size_t entries, bool icons, size_t placements = 0) {
  PageMenuMade out;
  Json items = Json::array();
  for (size_t i = 0; i < entries; ++i) {
    Json options = {{"text", "Entry " + std::to_string(i)},
                    {"accelerator", "Ctrl+Shift+F" + std::to_string(i % 12 + 1)}};
    if (icons) {
      auto image = s.call("plugin:image|new", noise_icon(uint32_t(i)));
      if (!image) return std::unexpected(image.error());
      options["icon"] = *image;
    }
    auto item = s.call("plugin:menu|new", Json{{"kind", icons ? "icon" : "item"}, {"options", options}});
    if (!item) return std::unexpected(item.error());
    if (i == entries / 2) out.item = (*item)["rid"];
    items.push_back((*item)["rid"]);
  }
  if (placements > 0) {
    auto sub = s.call("plugin:menu|new", Json{{"kind", "submenu"}, {"options", {{"text", "Menu"}, {"items", items}}}});
    if (!sub) return std::unexpected(sub.error());
    items = Json::array();
    for (size_t i = 0; i < placements; ++i) items.push_back((*sub)["rid"]);
  }
  auto menu = s.call("plugin:menu|new", Json{{"kind", "menu"}, {"options", {{"items", items}}}});
  if (!menu) return std::unexpected(menu.error());
  out.menu = (*menu)["rid"];
  return out;
}

double g_page_command_ms = 0;

// The anchor of the page rows: a page command that shows nothing (an item's text read back).
void BM_PageCommandAnchor(benchmark::State& state) {
  if (!display_ready(state)) return;
  PageShell s(1);
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  auto menu = make_page_menu(s, 10, false);
  if (!menu) return state.SkipWithError(menu.error().c_str());
  double total = 0;
  for (auto _ : state) {
    const double t0 = now_ms();
    auto text = s.call("plugin:menu|text", Json{{"rid", menu->item}});
    const double ms = now_ms() - t0;
    benchmark::DoNotOptimize(text);
    total += ms;
    state.SetIterationTime(ms / 1000);
  }
  g_page_command_ms = total / double(state.iterations());
}

// Times one page command of "main" on the main thread (call_ms, also as a ratio to the anchor),
// and the longest main-loop dispatch (longest_ms) from its start until what it set off has settled:
// icons encoded, menus made a part at a time, signals sent. `command` gives each iteration's.
void time_command(benchmark::State& state, PageShell& s,
                  const std::function<std::pair<std::string, Json>(int)>& command) {
  settle(300ms);
  double worst = 0, total = 0;
  int n = 0;
  for (auto _ : state) {
    auto [name, args] = command(n++);
    const double t0 = now_ms();
    auto done = s.call(name, std::move(args));
    const double ms = now_ms() - t0;
    if (!done) return state.SkipWithError(done.error().c_str());
    double longest = 0;
    settle(300ms, &longest);
    worst = std::max({worst, longest, ms});
    total += ms;
    state.SetIterationTime(ms / 1000);
  }
  const double mean = total / double(state.iterations());
  state.counters["call_ms"] = mean;
  state.counters["longest_ms"] = worst;
  if (g_page_command_ms > 0) state.counters["vs_anchor"] = mean / g_page_command_ms;
}

// One page's setText of an item of a menu of 1000 entries shown by `trays` tray icons on a bus with
// a watcher (icons: each entry with an icon of its own).
void tray_menu_edit(benchmark::State& state, bool icons) {
  if (!display_ready(state)) return;
  HostedBus hosted;
  if (!hosted.error.empty()) return state.SkipWithError(hosted.error.c_str());
  PageShell s(1);
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  auto menu = make_page_menu(s, 1000, icons);
  if (!menu) return state.SkipWithError(menu.error().c_str());
  for (int64_t i = 0; i < state.range(0); ++i) {
    auto tray = s.call("plugin:tray|new", Json{{"menu", menu->menu}, {"tooltip", "bench " + std::to_string(i)}});
    if (!tray) return state.SkipWithError(tray.error().c_str());
  }
  time_command(state, s, [&](int n) {
    return std::pair{std::string("plugin:menu|set_text"),
                     Json{{"rid", menu->item}, {"text", "Text " + std::to_string(n)}}};
  });
}
void BM_IconMenuSetText(benchmark::State& state) { tray_menu_edit(state, true); }
void BM_PlainMenuSetText(benchmark::State& state) { tray_menu_edit(state, false); }

// A new tray icon of the page with a menu of 1000 entries, each with an icon of its own: the export
// made and its icons encoded.
void BM_IconMenuTrayNew(benchmark::State& state) {
  if (!display_ready(state)) return;
  HostedBus hosted;
  if (!hosted.error.empty()) return state.SkipWithError(hosted.error.c_str());
  PageShell s(1);
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  auto menu = make_page_menu(s, 1000, true);
  if (!menu) return state.SkipWithError(menu.error().c_str());
  time_command(state, s, [&](int) { return std::pair{std::string("plugin:tray|new"), Json{{"menu", menu->menu}}}; });
}

// An application menu of 9 999 entries shown (a submenu of 1110 items placed 9 times) as the menu bar
// of `windows` windows: installed (the menu bars made), and then one item's setText.
void app_menu(benchmark::State& state, bool install) {
  if (!display_ready(state)) return;
  PageShell s(size_t(state.range(0)));
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  auto menu = make_page_menu(s, 1110, false, 9);
  if (!menu) return state.SkipWithError(menu.error().c_str());
  if (install) {
    return time_command(state, s, [&](int) {
      return std::pair{std::string("plugin:menu|set_as_app_menu"), Json{{"rid", menu->menu}}};
    });
  }
  if (auto set = s.call("plugin:menu|set_as_app_menu", Json{{"rid", menu->menu}}); !set)
    return state.SkipWithError(set.error().c_str());
  time_command(state, s, [&](int n) {
    return std::pair{std::string("plugin:menu|set_text"),
                     Json{{"rid", menu->item}, {"text", "Text " + std::to_string(n)}}};
  });
}
void BM_AppMenuInstall(benchmark::State& state) { app_menu(state, true); }
void BM_AppMenuSetText(benchmark::State& state) { app_menu(state, false); }

// Calls sent at once from a connection of another thread, as a flooding peer would; the main loop
// turns meanwhile. Gives the time until every call is answered and the longest dispatch.
struct Flood {
  double total_ms = 0;
  double longest_ms = 0;
  size_t failed = 0;
  std::string error;  // the last call's that failed
};
Flood flood(const std::string& bus_address, const std::string& service, const std::string& path, const char* interface,
            const char* method, const std::function<GVariant*()>& args, size_t calls) {
  std::atomic<bool> done = false;
  Flood f;
  const double t0 = now_ms();
  std::thread caller([&] {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    qv::glib::Error error;
    qv::glib::Object<GDBusConnection> c(
        g_dbus_connection_new_for_address_sync(bus_address.c_str(),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, qv::glib::out(error)));
    struct Count {
      size_t answered = 0, failed = 0;
      std::string error;
    } count;
    for (size_t i = 0; c && i < calls; ++i) {
      g_dbus_connection_call(
          c.get(), service.c_str(), path.c_str(), interface, method, args(), nullptr, G_DBUS_CALL_FLAGS_NONE, 120000,
          nullptr,
          +[](GObject* source, GAsyncResult* result, gpointer data) {
            auto* n = static_cast<Count*>(data);
            qv::glib::Error e;
            qv::glib::Variant reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, qv::glib::out(e)));
            ++n->answered;
            if (!reply) {
              ++n->failed;
              n->error = qv::glib::message(e);
            }
          },
          &count);
    }
    while (c && count.answered < calls) g_main_context_iteration(context, TRUE);
    f.failed = count.failed;
    f.error = count.error;
    c.reset();
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    done = true;
  });
  while (!done) {
    const double before = now_ms();
    if (g_main_context_iteration(nullptr, FALSE)) {
      f.longest_ms = std::max(f.longest_ms, now_ms() - before);
    } else {
      std::this_thread::sleep_for(100us);
    }
  }
  caller.join();
  f.total_ms = now_ms() - t0;
  return f;
}

// The resident set's peak since the last reset, in MiB.
double peak_rss_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024;
  }
  return 0;
}
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }
double rss_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024;
  }
  return 0;
}

// A page's tray icon with a menu of 1000 entries, each with an icon of its own (`icons`), or 8
// plain ones, on a bus with a watcher: what a flooding peer calls.
struct FloodTarget {
  HostedBus hosted;
  std::optional<PageShell> shell;
  std::string service, item_path, menu_path = "/MenuBar/1";
  std::string error;

  explicit FloodTarget(bool big) {
    if (!hosted.error.empty()) {
      error = hosted.error;
      return;
    }
    shell.emplace(1);
    if (!shell->error.empty()) {
      error = shell->error;
      return;
    }
    auto menu = make_page_menu(*shell, big ? 1000 : 8, big);
    if (!menu) {
      error = menu.error();
      return;
    }
    auto tray = shell->call("plugin:tray|new", Json{{"menu", menu->menu}, {"tooltip", "flood"}});
    if (!tray) {
      error = tray.error();
      return;
    }
    auto registered = hosted.watcher->wait_for_registration(0);
    if (!registered) {
      error = registered.error();
      return;
    }
    std::tie(service, item_path) = qv::e2e::SniHost::address_of(*registered);
    settle(300ms);
  }
  const std::string& bus_address() const { return hosted.bus->address(); }
};

// Menu windows mapped now (a menu's toplevel is a GTK_WINDOW_POPUP holding a GtkMenu).
size_t mapped_menus() {
  size_t n = 0;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(w));
    if (gtk_widget_get_mapped(w) && child && GTK_IS_MENU(child)) ++n;
  }
  g_list_free(all);
  return n;
}

// `n` ContextMenu calls at once on the item (big: its menu of 1000 icon entries, else 8 plain).
void context_menu_flood(benchmark::State& state, bool big) {
  if (!display_ready(state)) return;
  FloodTarget t(big);
  if (!t.error.empty()) return state.SkipWithError(t.error.c_str());
  for (auto _ : state) {
    const Flood f = flood(
        t.bus_address(), t.service, t.item_path, "org.kde.StatusNotifierItem", "ContextMenu",
        [] { return g_variant_new("(ii)", 100, 100); }, size_t(state.range(0)));
    double longest = 0;
    settle(300ms, &longest);
    state.SetIterationTime(f.total_ms / 1000);
    state.counters["total_ms"] = f.total_ms;
    state.counters["longest_ms"] = std::max(f.longest_ms, longest);
    state.counters["menus_mapped"] = double(mapped_menus());
    state.counters["failed"] = double(f.failed);
  }
}
void BM_ContextMenuFlood(benchmark::State& state) { context_menu_flood(state, false); }
void BM_ContextMenuFloodBigMenu(benchmark::State& state) { context_menu_flood(state, true); }

// `n` GetLayout calls at once on the 1000-entry icon menu: time, longest dispatch and the growth of
// the resident set at its peak.
void BM_GetLayoutFlood(benchmark::State& state) {
  if (!display_ready(state)) return;
  FloodTarget t(true);
  if (!t.error.empty()) return state.SkipWithError(t.error.c_str());
  for (auto _ : state) {
    settle(100ms);
    const double rss0 = rss_mib();
    reset_peak_rss();
    const Flood f = flood(
        t.bus_address(), t.service, t.menu_path, "com.canonical.dbusmenu", "GetLayout",
        [] { return g_variant_new_parsed("(0, -1, @as [])"); }, size_t(state.range(0)));
    state.SetIterationTime(f.total_ms / 1000);
    state.counters["total_ms"] = f.total_ms;
    state.counters["longest_ms"] = f.longest_ms;
    state.counters["peak_growth_mib"] = peak_rss_mib() - rss0;
    state.counters["failed"] = double(f.failed);
  }
  if (g_ping_ms > 0)
    state.counters["per_call_vs_ping"] = state.counters["total_ms"] / double(state.range(0)) / g_ping_ms;
}

// One Event whose data is a variant of `mib` MiB: short strings (each a node to parse and to free)
// when the second argument is 0, one byte array when 1.
void BM_HugeEvent(benchmark::State& state) {
  if (!display_ready(state)) return;
  FloodTarget t(false);
  if (!t.error.empty()) return state.SkipWithError(t.error.c_str());
  const size_t bytes = size_t(state.range(0)) << 20;
  const bool strings = state.range(1) == 0;
  for (auto _ : state) {
    const double rss0 = rss_mib();
    reset_peak_rss();
    const Flood f = flood(
        t.bus_address(), t.service, t.menu_path, "com.canonical.dbusmenu", "Event",
        [&] {
          if (!strings) {
            auto* data = static_cast<uint8_t*>(g_malloc0(bytes));
            GVariant* array = g_variant_new_from_data(G_VARIANT_TYPE_BYTESTRING, data, bytes, TRUE, g_free, data);
            return g_variant_new("(isvu)", 1, "clicked", array, 0u);
          }
          GVariantBuilder b;
          g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
          for (size_t i = 0; i < bytes / 24; ++i) g_variant_builder_add(&b, "s", "0123456789abcdef");
          return g_variant_new("(isvu)", 1, "clicked", g_variant_builder_end(&b), 0u);
        },
        1);
    state.SetIterationTime(f.total_ms / 1000);
    state.counters["total_ms"] = f.total_ms;
    state.counters["longest_ms"] = f.longest_ms;
    state.counters["peak_growth_mib"] = peak_rss_mib() - rss0;
    state.counters["failed"] = double(f.failed);
    state.SetLabel(f.error);
  }
}

}  // namespace

// The anchors run first, so that each row after them carries its ratio.
BENCHMARK(BM_GtkStatusIcons)->Arg(16)->Arg(200)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_XEmbedIcons)->Arg(16)->Arg(200)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SniItems)->Arg(16)->Arg(200)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PingAnchor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_RefusedGroupCall)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_PageCommandAnchor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_PlainMenuSetText)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_IconMenuSetText)->Arg(1)->Arg(16)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_IconMenuTrayNew)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AppMenuInstall)->Arg(3)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_AppMenuSetText)->Arg(3)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ContextMenuFlood)->Arg(2000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ContextMenuFloodBigMenu)->Arg(20)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_GetLayoutFlood)->Arg(300)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_HugeEvent)->Args({50, 0})->Args({64, 1})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
