// The desktop portal's global shortcuts (org.freedesktop.portal.GlobalShortcuts) played by a test
// on a private session bus, answering as a backend that binds what it is given or as KDE's backend
// of Plasma 5.27 was seen to answer: it records the sessions created, the shortcuts bound and the
// sessions closed, and emits Activated, Deactivated and ShortcutsChanged when the test says.
#pragma once

#include "tests/support/desktop/portal_bus.h"

#include <gio/gio.h>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::test {

inline constexpr char kShortcutsInterface[] = "org.freedesktop.portal.GlobalShortcuts";

// The portal's object as the fake serves it: the interface, with or without its version property,
// or (as a frontend whose backends have no global shortcuts exports, under sway) other portals only.
inline const char* shortcuts_portal_xml(bool interface, bool version) {
  static const std::string methods = R"xml(
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/><arg type="o" name="handle" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="session_handle" direction="in"/><arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/><arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>)xml";
  static const std::string property = R"xml(<property name="version" type="u" access="read"/>)xml";
  static const std::string with_version = std::string("<node><interface name=\"") + kShortcutsInterface + "\">" +
                                          methods + property + "</interface></node>";
  static const std::string without_version =
      std::string("<node><interface name=\"") + kShortcutsInterface + "\">" + methods + "</interface></node>";
  static const std::string other = R"xml(<node><interface name="org.freedesktop.portal.Trash">
    <method name="TrashFile"><arg type="h" name="fd" direction="in"/><arg type="u" name="result" direction="out"/></method>
    )xml" + property + "</interface></node>";
  return (!interface ? other : version ? with_version : without_version).c_str();
}

// How the fake portal answers.
struct ShortcutsPortalAnswers {
  enum class Offer { Interface, WithoutVersion, OtherInterfacesOnly } offer = Offer::Interface;
  // BindShortcuts' answer lists every shortcut given (a backend that binds them); with `kde`, only
  // those that CreateSession's "shortcuts" option registered (KDE's backend of Plasma 5.27 reads
  // them there, an earlier draft of the interface), and those only when the frontend forwarded
  // that option: xdg-desktop-portal 1.16 does, later ones drop it. KDE's BindShortcuts then opens
  // its shortcut settings page and answers 0 with an empty list.
  bool kde = false;
  bool frontend_forwards_create_options = true;
};

// Until `serve` is called nothing is at the portal's path, as on a bus without a portal.
class FakePortal : public PortalBus {
 public:
  struct Binding {
    std::string session, id, description, trigger;
  };

  using Answers = ShortcutsPortalAnswers;

  explicit FakePortal(const std::string& address) : PortalBus(address) {}
  ~FakePortal() override { shut_down(); }

  // From now on the portal's object offers what `answers` says; CreateSession and BindShortcuts
  // answer through their Request's Response.
  void serve(Answers answers = {}) {
    {
      std::lock_guard lock(mutex_);
      answers_ = answers;
    }
    static const GDBusInterfaceVTable vtable = {&FakePortal::on_call, &FakePortal::on_property, nullptr, {}};
    serve_interface(shortcuts_portal_xml(answers.offer != Answers::Offer::OtherInterfacesOnly,
                                         answers.offer == Answers::Offer::Interface),
                    &vtable);
  }

  // The next binding made after the last one taken, waiting up to `timeout`.
  std::optional<Binding> next_binding(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    return next_record(bindings_, taken_, timeout);
  }

  // How many sessions callers have created since the portal started.
  size_t sessions_created() {
    std::lock_guard lock(mutex_);
    return created_;
  }

  void shortcut(bool activated, const std::string& session, const char* id = "push-to-talk") {
    signal(activated ? "Activated" : "Deactivated",
           g_variant_new("(ost@a{sv})", session.c_str(), id, guint64{0},
                         g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)));
  }

  // ShortcutsChanged of `session` listing `ids` (as KDE's after the user assigned a key).
  void shortcuts_changed(const std::string& session, const std::vector<std::string>& ids) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    for (const std::string& id : ids) g_variant_builder_add_value(&list, bound_shortcut(id));
    signal("ShortcutsChanged", g_variant_new("(oa(sa{sv}))", session.c_str(), &list));
  }

  // A GlobalShortcuts signal with any arguments (a faulty portal's too).
  void signal(const char* name, GVariant* parameters) {
    g_dbus_connection_emit_signal(bus_, nullptr, kPortalPath, kShortcutsInterface, name, parameters, nullptr);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }

 private:
  static FakePortal& of(gpointer data) { return *static_cast<FakePortal*>(static_cast<PortalBus*>(data)); }

  // A shortcut as the answers list it: "description" and "trigger_description".
  static GVariant* bound_shortcut(const std::string& id) {
    GVariantDict properties;
    g_variant_dict_init(&properties, nullptr);
    g_variant_dict_insert(&properties, "description", "s", id.c_str());
    g_variant_dict_insert(&properties, "trigger_description", "s", "");
    return g_variant_new("(s@a{sv})", id.c_str(), g_variant_dict_end(&properties));
  }

  // The ids of an a(sa{sv}) list, each shortcut's properties checked against the documented types.
  std::vector<std::string> ids_of(GVariant* shortcuts, const std::string& where) {
    std::vector<std::string> ids;
    for (size_t i = 0, n = g_variant_n_children(shortcuts); i < n; ++i) {
      const char* id = nullptr;
      GVariant* properties = nullptr;
      g_variant_get_child(shortcuts, i, "(&s@a{sv})", &id, &properties);
      check_types(where + " shortcut", properties, {{"description", "s"}, {"preferred_trigger", "s"}});
      ids.emplace_back(id);
      g_variant_unref(properties);
    }
    return ids;
  }

  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                               gpointer) {
    return g_variant_new_uint32(1);  // version, as xdg-desktop-portal 1.16 reports it
  }

  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    FakePortal& self = of(data);
    GVariant* options = g_variant_get_child_value(parameters, g_variant_n_children(parameters) - 1);
    const std::string request = under_sender("request", sender, option(options, "handle_token"));
    self.register_request(request);
    GVariantBuilder listed;
    g_variant_builder_init(&listed, G_VARIANT_TYPE("a(sa{sv})"));
    GVariantDict results;
    g_variant_dict_init(&results, nullptr);
    std::vector<Binding> pending_bindings;
    std::unique_lock lock(self.mutex_);
    if (std::string_view(method) == "CreateSession") {
      lock.unlock();
      self.check_types("CreateSession option", options,
                       {{"handle_token", "s"}, {"session_handle_token", "s"}, {"shortcuts", "a(sa{sv})"}});
      const std::string session = under_sender("session", sender, option(options, "session_handle_token"));
      self.register_session(session);
      std::set<std::string> registered;
      if (GVariant* given = g_variant_lookup_value(options, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"))) {
        for (const std::string& id : self.ids_of(given, "CreateSession")) registered.insert(id);
        g_variant_unref(given);
      }
      lock.lock();
      ++self.created_;
      if (!self.answers_.frontend_forwards_create_options) registered.clear();
      if (self.answers_.kde) {
        for (const std::string& id : registered) g_variant_builder_add_value(&listed, bound_shortcut(id));
        g_variant_dict_insert_value(&results, "shortcuts", g_variant_builder_end(&listed));
      } else {
        g_variant_builder_clear(&listed);
      }
      self.registered_[session] = std::move(registered);
      g_variant_dict_insert(&results, "session_handle", "s", session.c_str());
    } else {
      // BindShortcuts(o session, a(sa{sv}) shortcuts, s parent, a{sv} options)
      lock.unlock();
      self.check_types("BindShortcuts option", options, {{"handle_token", "s"}});
      const char* session = nullptr;
      GVariant* shortcuts = nullptr;
      g_variant_get(parameters, "(&o@a(sa{sv})&s@a{sv})", &session, &shortcuts, nullptr, nullptr);
      std::vector<Binding> bindings;
      for (size_t i = 0, n = g_variant_n_children(shortcuts); i < n; ++i) {
        const char* id = nullptr;
        GVariant* properties = nullptr;
        g_variant_get_child(shortcuts, i, "(&s@a{sv})", &id, &properties);
        bindings.push_back({session, id, option(properties, "description"), option(properties, "preferred_trigger")});
        g_variant_unref(properties);
      }
      const std::vector<std::string> ids = self.ids_of(shortcuts, "BindShortcuts");
      g_variant_unref(shortcuts);
      lock.lock();
      const std::set<std::string>& registered = self.registered_[session];
      for (const std::string& id : ids)
        if (!self.answers_.kde || registered.contains(id)) g_variant_builder_add_value(&listed, bound_shortcut(id));
      g_variant_dict_insert_value(&results, "shortcuts", g_variant_builder_end(&listed));
      pending_bindings = std::move(bindings);
    }
    lock.unlock();
    g_variant_unref(options);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
    self.respond(sender, request, g_variant_dict_end(&results));
    // Recorded once answered: a signal the test sends for the binding comes after the answer.
    lock.lock();
    for (Binding& binding : pending_bindings) self.bindings_.push_back(std::move(binding));
    lock.unlock();
    self.changed_.notify_all();
  }

  Answers answers_;
  std::vector<Binding> bindings_;
  size_t taken_ = 0;
  size_t created_ = 0;
  std::map<std::string, std::set<std::string>> registered_;  // by session: what CreateSession registered
};

}  // namespace qv::test
