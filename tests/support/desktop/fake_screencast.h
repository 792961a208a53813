// The desktop portal's screen cast (org.freedesktop.portal.ScreenCast) played by a test on a
// private session bus: the test says what the portal offers, how the user answers its dialog and
// which PipeWire node and connection it grants; it records what each caller asked for and which
// sessions and calls were closed.
#pragma once

#include "tests/support/desktop/portal_bus.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::test {

inline constexpr char kScreenCastXml[] = R"xml(<node>
  <interface name="org.freedesktop.portal.ScreenCast">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/><arg type="o" name="handle" direction="out"/>
    </method>
    <method name="SelectSources">
      <arg type="o" name="session_handle" direction="in"/><arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="Start">
      <arg type="o" name="session_handle" direction="in"/><arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/><arg type="o" name="handle" direction="out"/>
    </method>
    <method name="OpenPipeWireRemote">
      <arg type="o" name="session_handle" direction="in"/><arg type="a{sv}" name="options" direction="in"/>
      <arg type="h" name="fd" direction="out"/>
    </method>
    <property name="AvailableSourceTypes" type="u" access="read"/>
    <property name="AvailableCursorModes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)xml";

// Until `serve` is called the interface is missing, as on desktops without a screen cast.
class FakeScreenCast : public PortalBus {
 public:
  struct Offer {
    guint32 source_types = 3;    // AvailableSourceTypes: monitors and windows
    guint32 cursor_modes = 3;    // AvailableCursorModes: hidden and embedded
    guint32 start_response = 0;  // Start's Response: 0 shared, 1 the user cancelled, 2 failed
    // Start's Response waits for `release_start`, as a dialog waits for the user; never released,
    // it is the Start whose Response never came under KDE's portal. A Request.Close drops it.
    bool hold_start = false;
    guint32 node_id = 0;  // the stream that Start reports
    // OpenPipeWireRemote's fd, given away with the answer; -1 answers with an error.
    std::function<int()> open_remote = [] { return -1; };
  };

  // What one caller asked for, from CreateSession to Start.
  struct Request {
    std::string session;
    std::optional<guint32> types, cursor_mode;
    std::optional<bool> multiple;
    std::optional<std::string> parent_window;  // set by Start
    std::string start_request;                 // Start's Request object
  };

  explicit FakeScreenCast(const std::string& address) : PortalBus(address) {}
  ~FakeScreenCast() override {
    shut_down();
    if (held_) g_variant_unref(held_->results);
  }

  // Serves the interface with `offer` (a later call changes the offer).
  void serve(Offer offer) {
    {
      std::lock_guard lock(mutex_);
      offer_ = std::move(offer);
    }
    static const GDBusInterfaceVTable vtable = {&FakeScreenCast::on_call, &FakeScreenCast::on_property, nullptr, {}};
    serve_interface(kScreenCastXml, &vtable);
  }

  // Sends the Response of a Start that the offer held.
  void release_start() {
    Held held;
    {
      std::lock_guard lock(mutex_);
      if (!held_) return;
      held = std::move(*held_);
      held_.reset();
    }
    respond(held.sender.c_str(), held.request, held.results, held.response);
    g_variant_unref(held.results);
  }

  // The next request that reached Start, waiting up to `timeout`.
  std::optional<Request> next_started(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    return next_record(started_, taken_, timeout);
  }

 private:
  static FakeScreenCast& of(gpointer data) { return *static_cast<FakeScreenCast*>(static_cast<PortalBus*>(data)); }

  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                               gpointer data) {
    auto& self = of(data);
    std::lock_guard lock(self.mutex_);
    const std::string_view property = name;
    if (property == "AvailableSourceTypes") return g_variant_new_uint32(self.offer_.source_types);
    if (property == "AvailableCursorModes") return g_variant_new_uint32(self.offer_.cursor_modes);
    return g_variant_new_uint32(4);  // version
  }

  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto& self = of(data);
    const std::string_view name = method;
    GVariant* options = g_variant_get_child_value(parameters, g_variant_n_children(parameters) - 1);
    const std::string request = under_sender("request", sender, option(options, "handle_token"));
    self.check_types(std::string(method) + " option", options,
                     {{"handle_token", "s"},
                      {"session_handle_token", "s"},
                      {"types", "u"},
                      {"multiple", "b"},
                      {"cursor_mode", "u"}});
    std::string session;
    if (name != "CreateSession") {
      const gchar* path = nullptr;
      g_variant_get_child(parameters, 0, "&o", &path);
      session = path;
    }
    GVariantDict results;
    g_variant_dict_init(&results, nullptr);
    guint32 response = 0;
    std::unique_lock lock(self.mutex_);
    if (name == "CreateSession") {
      session = under_sender("session", sender, option(options, "session_handle_token"));
      self.register_session(session);
      self.requests_[session].session = session;
      g_variant_dict_insert(&results, "session_handle", "s", session.c_str());
    } else if (name == "SelectSources") {
      Request& r = self.requests_[session];
      guint32 value = 0;
      gboolean flag = false;
      if (g_variant_lookup(options, "types", "u", &value)) r.types = value;
      if (g_variant_lookup(options, "cursor_mode", "u", &value)) r.cursor_mode = value;
      if (g_variant_lookup(options, "multiple", "b", &flag)) r.multiple = flag;
    } else if (name == "Start") {
      Request& r = self.requests_[session];
      const gchar* parent = nullptr;
      g_variant_get_child(parameters, 1, "&s", &parent);
      r.parent_window = parent;
      r.start_request = request;
      self.started_.push_back(r);
      response = self.offer_.start_response;
      if (response == 0) {
        GVariantBuilder streams;
        g_variant_builder_init(&streams, G_VARIANT_TYPE("a(ua{sv})"));
        GVariantDict properties;
        g_variant_dict_init(&properties, nullptr);
        g_variant_dict_insert(&properties, "source_type", "u", 1u);
        g_variant_builder_add(&streams, "(u@a{sv})", self.offer_.node_id, g_variant_dict_end(&properties));
        g_variant_dict_insert_value(&results, "streams", g_variant_builder_end(&streams));
      }
    } else {  // OpenPipeWireRemote: answered at once, with the fd
      g_variant_unref(options);
      g_variant_dict_clear(&results);
      const int fd = self.offer_.open_remote();
      lock.unlock();
      if (fd < 0) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.Failed",
                                                   "no PipeWire here");
        return;
      }
      GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1);  // takes the fd
      g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", 0), fds);
      g_object_unref(fds);
      return;
    }
    const bool hold = name == "Start" && self.offer_.hold_start;
    self.register_request(request);
    GVariant* answer = g_variant_ref_sink(g_variant_dict_end(&results));
    if (hold) {
      if (self.held_) g_variant_unref(self.held_->results);
      self.held_ = Held{sender, request, answer, response};  // takes the reference
    }
    lock.unlock();
    self.changed_.notify_all();
    g_variant_unref(options);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
    if (!hold) {
      self.respond(sender, request, answer, response);
      g_variant_unref(answer);
    }
  }

  void request_closed(const std::string& path) override {
    std::optional<Held> dropped;
    {
      std::lock_guard lock(mutex_);
      if (!held_ || held_->request != path) return;
      dropped = std::move(held_);
      held_.reset();
    }
    g_variant_unref(dropped->results);
  }

  struct Held {
    std::string sender, request;
    GVariant* results = nullptr;
    guint32 response = 0;
  };

  Offer offer_;
  std::optional<Held> held_;
  std::map<std::string, Request> requests_;  // by session
  std::vector<Request> started_;
  size_t taken_ = 0;
};

}  // namespace qv::test
