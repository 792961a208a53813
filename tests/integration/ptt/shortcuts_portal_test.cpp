// Push-to-talk in a Wayland session through the desktop portal's global shortcuts, the portal
// played by the test on a private session bus: the chosen key is bound with its trigger, the
// portal's Activated and Deactivated reach the pages as press and release, a new key gets a new
// binding, and a key that both the portal and the X keyboard report is reported once.
// GoogleTest before Xlib, whose macros (None, Bool, ...) would break it.
#include <gtest/gtest.h>

#include "tests/integration/ptt/ptt_reports.h"
#include "tests/integration/ptt/x_desktop.h"
#include "tests/support/desktop/session_bus.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kShortcutsInterface[] = "org.freedesktop.portal.GlobalShortcuts";

constexpr char kPortalXml[] = R"xml(<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/><arg type="o" name="handle" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="session_handle" direction="in"/><arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/><arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
  </interface>
</node>)xml";

constexpr char kSessionXml[] = R"xml(<node>
  <interface name="org.freedesktop.portal.Session"><method name="Close"/></interface>
</node>)xml";

// The portal: owns org.freedesktop.portal.Desktop on the bus from the start (so the bus never
// starts a real one); answers GlobalShortcuts calls only once `serve()` is called, until then
// the interface is missing, as on desktops without it.
class FakePortal {
 public:
  struct Binding {
    std::string session, id, description, trigger;
  };

  explicit FakePortal(const std::string& address) {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus_) {
      error_ = error->message;
      g_error_free(error);
    } else {
      GVariant* reply = g_dbus_connection_call_sync(
          bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
      guint32 result = 0;
      if (reply) {
        g_variant_get(reply, "(u)", &result);
        g_variant_unref(reply);
      } else {
        g_error_free(error);
      }
      if (result != 1) error_ = "the portal's name could not be owned";
    }
    g_main_context_pop_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
  }

  ~FakePortal() {
    g_main_loop_quit(loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    if (bus_) g_object_unref(bus_);
    g_main_context_unref(context_);
  }

  const std::string& error() const { return error_; }

  // From now on CreateSession and BindShortcuts answer, each through its Request's Response.
  void serve() {
    if (std::exchange(serving_, true)) return;
    run_on_portal_thread([this] {
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kPortalXml, nullptr);
      static const GDBusInterfaceVTable vtable = {&FakePortal::on_call, nullptr, nullptr, {}};
      g_dbus_connection_register_object(bus_, kPortalPath, info->interfaces[0], &vtable, this, nullptr, nullptr);
      g_dbus_node_info_unref(info);
    });
  }

  // The next binding made after the last one taken, waiting up to `timeout`.
  std::optional<Binding> next_binding(std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return bindings_.size() > taken_; });
    if (bindings_.size() <= taken_) return std::nullopt;
    return bindings_[taken_++];
  }

  bool closed(const std::string& session, std::chrono::milliseconds timeout = 3s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return std::ranges::count(closed_, session) > 0; });
  }

  void shortcut(bool activated, const std::string& session, const char* id = "push-to-talk") {
    g_dbus_connection_emit_signal(bus_, nullptr, kPortalPath, kShortcutsInterface,
                                  activated ? "Activated" : "Deactivated",
                                  g_variant_new("(ost@a{sv})", session.c_str(), id, guint64{0},
                                                g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
                                  nullptr);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }

 private:
  template <class F>
  void run_on_portal_thread(F body) {
    std::promise<void> done;
    auto call = [&] {
      body();
      done.set_value();
    };
    using Call = decltype(call);
    g_main_context_invoke(
        context_,
        [](gpointer data) {
          (*static_cast<Call*>(data))();
          return gboolean(G_SOURCE_REMOVE);
        },
        &call);
    done.get_future().wait();
  }

  // Objects of the caller live under its unique name, ":" dropped and "." as "_".
  static std::string under_sender(const char* kind, const gchar* sender, const std::string& token) {
    std::string name = sender + 1;
    std::ranges::replace(name, '.', '_');
    return std::string(kPortalPath) + "/" + kind + "/" + name + "/" + token;
  }

  static std::string option(GVariant* options, const char* key) {
    const char* value = nullptr;
    return g_variant_lookup(options, key, "&s", &value) ? value : "";
  }

  void respond(const gchar* sender, const std::string& request, GVariant* results) {
    g_dbus_connection_emit_signal(bus_, sender, request.c_str(), "org.freedesktop.portal.Request", "Response",
                                  g_variant_new("(u@a{sv})", 0u, results), nullptr);
  }

  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakePortal*>(data);
    GVariantDict results;
    g_variant_dict_init(&results, nullptr);
    if (std::string_view(method) == "CreateSession") {
      GVariant* options = g_variant_get_child_value(parameters, 0);
      std::string request = under_sender("request", sender, option(options, "handle_token"));
      std::string session = under_sender("session", sender, option(options, "session_handle_token"));
      g_variant_unref(options);
      self->register_session(session);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
      g_variant_dict_insert(&results, "session_handle", "s", session.c_str());
      self->respond(sender, request, g_variant_dict_end(&results));
      return;
    }
    // BindShortcuts(o session, a(sa{sv}) shortcuts, s parent, a{sv} options)
    const char* session = nullptr;
    GVariantIter* shortcuts = nullptr;
    GVariant* options = nullptr;
    g_variant_get(parameters, "(&oa(sa{sv})&s@a{sv})", &session, &shortcuts, nullptr, &options);
    std::string request = under_sender("request", sender, option(options, "handle_token"));
    g_variant_unref(options);
    const char* id = nullptr;
    GVariant* properties = nullptr;
    while (g_variant_iter_next(shortcuts, "(&s@a{sv})", &id, &properties)) {
      {
        std::lock_guard lock(self->mutex_);
        self->bindings_.push_back({session, id, option(properties, "description"), option(properties, "preferred_trigger")});
      }
      g_variant_unref(properties);
    }
    g_variant_iter_free(shortcuts);
    self->changed_.notify_all();
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
    self->respond(sender, request, g_variant_dict_end(&results));
  }

  void register_session(const std::string& path) {
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kSessionXml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*, GVariant*,
           GDBusMethodInvocation* invocation, gpointer data) {
          auto* self = static_cast<FakePortal*>(data);
          {
            std::lock_guard lock(self->mutex_);
            self->closed_.push_back(path);
          }
          self->changed_.notify_all();
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus_, path.c_str(), info->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(info);
  }

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::string error_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Binding> bindings_;
  size_t taken_ = 0;
  std::vector<std::string> closed_;
  bool serving_ = false;
};

// One bus, portal and push-to-talk hook thread for the whole program, set up before the hooks
// start, as in a Wayland session.
struct WaylandSession {
  qv::e2e::Result<qv::e2e::SessionBus> bus;
  std::unique_ptr<FakePortal> portal;

  WaylandSession() : bus(qv::e2e::SessionBus::start()) {
    if (!bus) return;
    setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
    setenv("WAYLAND_DISPLAY", "quorvella-test-wayland-0", 1);
    portal = std::make_unique<FakePortal>(bus->address());
  }
};

class ShortcutsPortal : public ::testing::Test {
 protected:
  static WaylandSession& session() {
    static WaylandSession s;
    return s;
  }

  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "these tests need an X display (scripts/test starts one)";
    ASSERT_TRUE(session().bus) << session().bus.error();
    ASSERT_TRUE(session().portal->error().empty()) << session().portal->error();
    ASSERT_TRUE(ptt.started());
    ptt.take(0, 0ms);
  }

  FakePortal& portal() { return *session().portal; }
  void configure(std::string_view name, bool enabled) { ASSERT_TRUE(ptt.configure(name, enabled)); }

  // The binding the last configure made: its trigger must be `trigger`.
  std::string bound_session(const std::string& trigger) {
    auto binding = portal().next_binding();
    if (!binding) {
      ADD_FAILURE() << "no shortcut was bound for " << trigger;
      return "";
    }
    EXPECT_EQ(binding->trigger, trigger);
    EXPECT_EQ(binding->id, "push-to-talk");
    EXPECT_FALSE(binding->description.empty());
    return binding->session;
  }

  qv::test::PttReports& ptt = (session(), qv::test::PttReports::start());
  qv::test::XInjector x;
};

// First, before the portal serves: its interface is missing, nothing is bound, and the keyboard
// still reports through X as before.
TEST_F(ShortcutsPortal, WithoutTheInterfaceNothingIsBoundAndKeysStillReportThroughX) {
  configure("KeyV", true);
  // The hook thread starts on its own: wait until a press of the key comes through.
  bool live = false;
  for (auto deadline = std::chrono::steady_clock::now() + 5s; !live && std::chrono::steady_clock::now() < deadline;) {
    x.keycode_event(55, true);  // V on the US layout
    live = !ptt.take(1, 0ms, 200ms).empty();
    x.keycode_event(55, false);
  }
  ASSERT_TRUE(live) << "push-to-talk never reported on DISPLAY=" << std::getenv("DISPLAY");
  ptt.take(1);
  x.keycode_event(55, true);
  x.keycode_event(55, false);
  EXPECT_EQ(ptt.take(2), (std::vector<bool>{true, false}));
  EXPECT_FALSE(portal().next_binding(300ms));
  configure("Space", false);
}

TEST_F(ShortcutsPortal, BindsTheChosenKeyAndReportsItsActivations) {
  portal().serve();
  configure("KeyV", true);
  std::string session = bound_session("v");
  portal().shortcut(true, session);
  EXPECT_EQ(ptt.take(1), std::vector<bool>{true});
  portal().shortcut(false, session);
  EXPECT_EQ(ptt.take(1), std::vector<bool>{false});
  // Another shortcut's activations, and another session's, are not ours.
  portal().shortcut(true, session, "something-else");
  portal().shortcut(true, session + "x");
  EXPECT_TRUE(ptt.take(0, 300ms).empty());
}

TEST_F(ShortcutsPortal, AKeyThatBothThePortalAndTheKeyboardReportIsReportedOnce) {
  portal().serve();
  configure("Digit1", true);
  std::string session = bound_session("1");
  // The keyboard first, then the portal: its press and release fall inside the keyboard's. The
  // pauses let each report land before the next one is made.
  x.keycode_event(10, true);
  EXPECT_EQ(ptt.take(1), std::vector<bool>{true});
  portal().shortcut(true, session);
  EXPECT_TRUE(ptt.take(0, 300ms).empty());
  x.keycode_event(10, false);
  EXPECT_TRUE(ptt.take(0, 300ms).empty()) << "released while the portal still holds the key";
  portal().shortcut(false, session);
  EXPECT_EQ(ptt.take(1), std::vector<bool>{false});
  // The portal first, the keyboard inside it.
  portal().shortcut(true, session);
  EXPECT_EQ(ptt.take(1), std::vector<bool>{true});
  x.keycode_event(10, true);
  EXPECT_TRUE(ptt.take(0, 300ms).empty());
  portal().shortcut(false, session);
  EXPECT_TRUE(ptt.take(0, 300ms).empty()) << "released while the keyboard still holds the key";
  x.keycode_event(10, false);
  EXPECT_EQ(ptt.take(1), std::vector<bool>{false});
}

TEST_F(ShortcutsPortal, ANewKeyGetsANewBindingAndMouseButtonsNone) {
  portal().serve();
  configure("Backquote", true);
  std::string first = bound_session("grave");
  configure("F5", true);
  std::string second = bound_session("F5");
  EXPECT_NE(first, second);
  EXPECT_TRUE(portal().closed(first));
  portal().shortcut(true, first);
  EXPECT_TRUE(ptt.take(0, 300ms).empty());
  portal().shortcut(true, second);
  EXPECT_EQ(ptt.take(1), std::vector<bool>{true});
  // A new key while the portal holds the old one: the page hears its release once.
  configure("Mouse4", true);
  EXPECT_EQ(ptt.take(1), std::vector<bool>{false});
  EXPECT_TRUE(portal().closed(second));
  EXPECT_FALSE(portal().next_binding(300ms));
  portal().shortcut(false, second);
  EXPECT_TRUE(ptt.take(0, 300ms).empty());
  // Switched off: nothing bound; on again: bound again.
  configure("KeyV", false);
  EXPECT_FALSE(portal().next_binding(300ms));
  configure("KeyV", true);
  bound_session("v");
}

}  // namespace
