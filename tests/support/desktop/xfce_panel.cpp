// xfce4-panel as a real tray host for the tests (see xfce_panel.h).
#include "tests/support/desktop/xfce_panel.h"

#include "platform/glib/owned.h"
#include "tests/support/desktop/sni_host.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace qv::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One panel along the top of the screen holding the status tray alone. Without a configuration
// the panel asks on screen which one to start with.
constexpr const char* kPanelConfig = R"xml(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="icon-size" type="uint" value="16"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
)xml";

// Counts display n as taken when either its socket or its lock file exists. The error_code
// overloads turn a path that cannot be checked into false instead of an exception.
bool x_server_there(int n) {
  std::error_code ec;
  return fs::exists("/tmp/.X11-unix/X" + std::to_string(n), ec) ||
         fs::exists("/tmp/.X" + std::to_string(n) + "-lock", ec);
}

}  // namespace

// Each step returns the first failure as an error text. A partly built panel is ended by the
// destructor when p goes out of scope. The display and bus must come before the panel, because its
// environment names both.
Result<XfcePanel> XfcePanel::start(std::string_view name) {
  auto scratch = scratch_dir(name);
  if (!scratch) return std::unexpected(scratch.error());
  XfcePanel p;
  p.scratch_ = *scratch;
  // Lies under XDG_CONFIG_HOME as set below (scratch/config), where Xfconf started by the bus
  // looks for the panel's channel.
  const fs::path config = fs::path(p.scratch_) / "config" / "xfce4" / "xfconf" / "xfce-perchannel-xml";
  std::error_code ec;
  fs::create_directories(config, ec);
  fs::create_directories(fs::path(p.scratch_) / "runtime", ec);
  if (ec) return std::unexpected("cannot make the panel's folders: " + ec.message());
  // The runtime folder is made owner-only, as the XDG base directory rules ask of XDG_RUNTIME_DIR.
  chmod((fs::path(p.scratch_) / "runtime").c_str(), 0700);
  // Written before any process that reads it is started.
  std::ofstream(config / "xfce4-panel.xml") << kPanelConfig;

  // An X display no other server holds (other tests and other people's desktops included).
  for (int n = 150; n < 250 && !p.xvfb_; ++n) {
    if (x_server_there(n)) continue;
    const std::string display = ":" + std::to_string(n);
    // The screen is 800x480 at 24 bits. With no TCP listener, the local socket checked below is
    // how readiness shows.
    auto xvfb = Process::spawn({.argv = {"/usr/bin/Xvfb", display, "-screen", "0", "800x480x24", "-nolisten", "tcp"}});
    if (!xvfb) return std::unexpected("Xvfb: " + xvfb.error());
    // Waits up to 10 s for the socket or for the process to end. An Xvfb that found the number
    // taken exits, which ends the wait early.
    const bool up =
        wait_until([&] { return fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) || !xvfb->running(); }, 10s);
    // A timeout and an exit both move on, and the Process dropped here goes away at the end of
    // this pass.
    if (!up || !xvfb->running()) continue;  // taken meanwhile: the next number
    p.display_ = display;
    // Setting xvfb_ ends the loop, since the condition checks for it.
    p.xvfb_.emplace(std::move(*xvfb));
  }
  if (!p.xvfb_) return std::unexpected("no free X display number for the panel");

  // HOME and every XDG folder point into the scratch folder, so the panel and Xfconf read and
  // write nothing of the real user's.
  std::map<std::string, std::string> env = {
      {"DISPLAY", p.display_},
      {"HOME", p.scratch_},
      {"XDG_CONFIG_HOME", p.scratch_ + "/config"},
      {"XDG_DATA_HOME", p.scratch_ + "/data"},
      {"XDG_CACHE_HOME", p.scratch_ + "/cache"},
      {"XDG_RUNTIME_DIR", p.scratch_ + "/runtime"},
      {"NO_AT_BRIDGE", "1"},
  };
  // Xfconf is started by the bus on demand, with the bus's environment: the configuration above.
  auto bus = SessionBus::start(env);
  if (!bus) return std::unexpected(bus.error());
  p.bus_.emplace(std::move(*bus));
  // The address is added only once the bus exists, so the panel is given it but the bus itself was
  // not.
  env["DBUS_SESSION_BUS_ADDRESS"] = p.bus_->address();
  auto panel = Process::spawn({.argv = {"/usr/bin/xfce4-panel", "--disable-wm-check"}, .env = env});
  if (!panel) return std::unexpected("xfce4-panel: " + panel.error());
  p.panel_.emplace(std::move(*panel));

  // A separate client on the same bus, used only to ask the watcher's property.
  auto bus_client = SniHost::listen(p.bus_->address());
  if (!bus_client) return std::unexpected(bus_client.error());
  bool hosted = false;
  // Polls for up to 30 s. A failed call ends the wait only when the panel has exited; otherwise
  // the watcher may simply not be on the bus yet.
  wait_until(
      [&] {
        auto reply =
            (*bus_client)
                ->call("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties",
                       "Get", g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"));
        if (!reply) return !p.panel_->running();
        GVariant* value = nullptr;
        // Properties.Get answers with a variant inside a tuple. "(v)" yields a new reference to
        // the inner value, which is handed to glib::Variant.
        g_variant_get(reply->get(), "(v)", &value);
        const glib::Variant owned(value);
        // hosted keeps the last answer, so after a timeout it is false unless the final poll said
        // true.
        hosted = g_variant_get_boolean(value);
        return hosted;
      },
      30s);
  // The panel's stderr is added to the text, and it is noted when the panel has ended.
  if (!hosted)
    return std::unexpected("xfce4-panel's tray registered no host within 30 s" +
                           std::string(p.panel_->running() ? "" : " (the panel ended)") + ": " +
                           p.panel_->stderr_text());
  return p;
}

XfcePanel::~XfcePanel() {
  // The panel first, then its bus (and Xfconf with it), then its display.
  panel_.reset();
  bus_.reset();
  xvfb_.reset();
}

}  // namespace qv::e2e
