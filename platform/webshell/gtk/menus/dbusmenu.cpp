// The dbusmenu export of a tray icon's menu (see dbusmenu.h).
#include "platform/webshell/gtk/menus/dbusmenu.h"

#include "platform/glib/owned.h"
#include "platform/webshell/gtk/icons.h"
#include "platform/webshell/gtk/menus/gtk_accelerator.h"
#include "platform/webshell/gtk/menus/menu_model.h"
#include "platform/webshell/gtk/sni_dbus.h"

#include <gtk/gtk.h>

#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace qv::webshell::gtk {
namespace {

constexpr const char* kMenuInterface = "com.canonical.dbusmenu";

constexpr const char* kMenuXml = R"xml(<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>)xml";

GDBusInterfaceInfo* menu_interface() {
  static GDBusInterfaceInfo* info = sni::interface_info(kMenuXml, kMenuInterface);
  return info;
}

using Kind = PageMenuNode::Kind;
using namespace dbusmenu_limits;

// Icons new to the menu are encoded at once for this long, the rest in idle time.
constexpr auto kIconBudget = std::chrono::milliseconds(5);
// GetLayout answers kept for the current revision, one per request (a host asks a few ways).
constexpr size_t kLayoutsKept = 32;
// A request's property names longer than this are answered without keeping the answer.
constexpr size_t kLayoutKeyBytes = 1024;

// A call that waits for the answers before it to be written.
struct Waiting {
  GDBusMethodInvocation* invocation = nullptr;  // owned until answered
  glib::Variant answer;
  size_t bytes = 0;
};

}  // namespace

struct DbusMenu::State {
  glib::Object<GDBusConnection> connection;
  std::string path;
  guint object = 0;
  Activate activate;
  uint32_t revision = 1;
  MenuModel model;
  std::unordered_map<int32_t, glib::Variant> props;  // a{sv}: each entry's every property
  std::unordered_map<uint64_t, glib::Variant> pngs;  // "ay": the icons encoded, by digest
  std::map<uint64_t, std::shared_ptr<const RgbaImage>> unencoded;
  std::unordered_map<std::string, glib::Variant> shortcuts;  // "aas" by accelerator text
  guint icon_idle = 0;
  std::map<std::string, glib::Variant, std::less<>> layouts;  // this revision's answers by request
  // Large answers not yet written, and those held back until they are.
  size_t unwritten = 0;
  size_t flushing = 0;  // of `unwritten`, what the flush running now waits for
  bool flush_running = false;
  std::deque<Waiting> waiting;
  guint send_idle = 0;

  ~State() {
    if (icon_idle) g_source_remove(icon_idle);
    if (send_idle) g_source_remove(send_idle);
    for (Waiting& w : waiting) {
      g_dbus_method_invocation_return_error_literal(w.invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT,
                                                    "the menu is gone");
    }
  }

  void emit(const char* signal, GVariant* args) {
    g_dbus_connection_emit_signal(connection.get(), nullptr, path.c_str(), kMenuInterface, signal, args, nullptr);
  }
};

namespace {

using MenuState = DbusMenu::State;
using Names = std::set<std::string, std::less<>>;

// ---- bounds, on the connection's own thread ----

std::string too_many(size_t count, const char* what, size_t bound) {
  return std::to_string(count) + " " + what + " in one call, at most " + std::to_string(bound);
}

// Why a dbusmenu call is refused, if it is: too many ids, events or property names, or arguments
// too large. Counts are read first (each in constant time), then the size.
std::optional<std::string> refusal(std::string_view method, GVariant* body) {
  if (!body) return std::nullopt;
  auto count = [&](const char* type, size_t child) -> std::optional<size_t> {
    if (!g_variant_is_of_type(body, G_VARIANT_TYPE(type))) return std::nullopt;
    const glib::Variant list = glib::take(g_variant_get_child_value(body, child));
    return g_variant_n_children(list.get());
  };
  struct Bound {
    const char* method;
    const char* type;
    size_t child;
    const char* what;
    size_t most;
  };
  static constexpr Bound kBounds[] = {
      {"GetGroupProperties", "(aias)", 0, "ids", kIdsPerCall},
      {"GetGroupProperties", "(aias)", 1, "property names", kPropertyNames},
      {"GetLayout", "(iias)", 2, "property names", kPropertyNames},
      {"EventGroup", "(a(isvu))", 0, "events", kIdsPerCall},
      {"AboutToShowGroup", "(ai)", 0, "ids", kIdsPerCall},
  };
  for (const Bound& b : kBounds) {
    if (method != b.method) continue;
    if (auto n = count(b.type, b.child); n && *n > b.most) return too_many(*n, b.what, b.most);
  }
  if (const size_t bytes = g_variant_get_size(body); bytes > kCallBytes)
    return "a call of " + std::to_string(bytes) + " bytes, at most " + std::to_string(kCallBytes);
  return std::nullopt;
}

// Refuses, as it arrives, a dbusmenu call past its bounds: its arguments are read, answered and
// freed on the connection's thread, never on the main thread.
GDBusMessage* bound_calls(GDBusConnection* connection, GDBusMessage* message, gboolean incoming, gpointer) {
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
      g_strcmp0(g_dbus_message_get_interface(message), kMenuInterface) != 0)
    return message;
  const char* member = g_dbus_message_get_member(message);
  auto refused = refusal(member ? member : "", g_dbus_message_get_body(message));
  if (!refused) return message;
  const glib::Object<GDBusMessage> call(message);
  if (!(g_dbus_message_get_flags(message) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED)) {
    const glib::Object<GDBusMessage> reply(g_dbus_message_new_method_error_literal(
        message, "org.freedesktop.DBus.Error.LimitsExceeded", refused->c_str()));
    g_dbus_connection_send_message(connection, reply.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
  }
  return nullptr;
}

// Once for each connection that carries a menu.
void bound_calls_on(GDBusConnection* connection) {
  static const GQuark kBounded = g_quark_from_static_string("qv-dbusmenu-bounded");
  if (g_object_get_qdata(G_OBJECT(connection), kBounded)) return;
  g_dbus_connection_add_filter(connection, bound_calls, nullptr, nullptr);
  g_object_set_qdata(G_OBJECT(connection), kBounded, GINT_TO_POINTER(1));
}

// ---- properties ----

GVariant* root_properties() {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&b, "{sv}", "children-display", g_variant_new_string("submenu"));
  return g_variant_builder_end(&b);
}

// A GTK accelerator as a dbusmenu shortcut: the modifiers' names, then the key's ({"Control", "q"}).
GVariant* shortcut(guint key, GdkModifierType mods) {
  GVariantBuilder keys;
  g_variant_builder_init(&keys, G_VARIANT_TYPE("as"));
  if (mods & GDK_CONTROL_MASK) g_variant_builder_add(&keys, "s", "Control");
  if (mods & GDK_MOD1_MASK) g_variant_builder_add(&keys, "s", "Alt");
  if (mods & GDK_SHIFT_MASK) g_variant_builder_add(&keys, "s", "Shift");
  if (mods & GDK_SUPER_MASK) g_variant_builder_add(&keys, "s", "Super");
  const char* name = gdk_keyval_name(key);
  g_variant_builder_add(&keys, "s", name ? name : "");
  GVariantBuilder out;
  g_variant_builder_init(&out, G_VARIANT_TYPE("aas"));
  g_variant_builder_add_value(&out, g_variant_builder_end(&keys));
  return g_variant_builder_end(&out);
}

// Every property of one entry, as dbusmenu names them.
GVariant* entry_properties(const MenuEntry& e, GVariant* icon_png, GVariant* keys) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  auto add = [&b](const char* name, GVariant* value) { g_variant_builder_add(&b, "{sv}", name, value); };
  if (e.kind == Kind::Separator) {
    add("type", g_variant_new_string("separator"));
    add("visible", g_variant_new_boolean(TRUE));
    return g_variant_builder_end(&b);
  }
  add("label", g_variant_new_string(mnemonic_label(e.text).c_str()));
  add("enabled", g_variant_new_boolean(e.enabled));
  add("visible", g_variant_new_boolean(TRUE));
  if (e.kind == Kind::Check) {
    add("toggle-type", g_variant_new_string("checkmark"));
    add("toggle-state", g_variant_new_int32(e.checked ? 1 : 0));
  }
  if (e.kind == Kind::Submenu) add("children-display", g_variant_new_string("submenu"));
  if (icon_png) add("icon-data", icon_png);
  if (keys) add("shortcut", keys);
  return g_variant_builder_end(&b);
}

// The shortcut of an accelerator (none for one GTK does not know), made once for each text.
GVariant* shortcut_of(MenuState& s, const std::string& accelerator) {
  // Kept for the texts the menu holds, and then some: a menu whose accelerators keep changing
  // starts afresh now and then.
  if (s.shortcuts.size() > 2 * s.props.size() + 64) s.shortcuts.clear();
  auto [it, fresh] = s.shortcuts.try_emplace(accelerator);
  if (fresh) {
    if (auto a = gtk_accelerator(accelerator)) it->second = glib::take(shortcut(a->first, a->second));
  }
  return it->second.get();
}

void make_properties(MenuState& s, int32_t id) {
  if (id == 0) {
    s.props[0] = glib::take(root_properties());
    return;
  }
  const MenuEntry& e = *s.model.find(id);
  GVariant* png = nullptr;
  if (e.icon) {
    if (auto it = s.pngs.find(e.icon_digest); it != s.pngs.end()) png = it->second.get();
  }
  s.props[id] = glib::take(entry_properties(e, png, e.accelerator ? shortcut_of(s, *e.accelerator) : nullptr));
}

// The names of `props` that `now` lacks.
GVariant* names_gone(GVariant* props, GVariant* now) {
  GVariantBuilder gone;
  g_variant_builder_init(&gone, G_VARIANT_TYPE("as"));
  GVariantIter it;
  g_variant_iter_init(&it, props);
  const gchar* key = nullptr;
  while (g_variant_iter_next(&it, "{&sv}", &key, nullptr)) {
    const glib::Variant still = glib::take(g_variant_lookup_value(now, key, nullptr));
    if (!still) g_variant_builder_add(&gone, "s", key);
  }
  return g_variant_builder_end(&gone);
}

// ---- icons ----

// Encodes the icons still to be encoded for at most `budget` (one at least); the digests done.
std::unordered_set<uint64_t> encode_icons(MenuState& s, std::chrono::milliseconds budget) {
  std::unordered_set<uint64_t> done;
  const auto until = std::chrono::steady_clock::now() + budget;
  while (!s.unencoded.empty() && (done.empty() || std::chrono::steady_clock::now() < until)) {
    auto [digest, image] = *s.unencoded.begin();
    s.unencoded.erase(s.unencoded.begin());
    // An icon that cannot be encoded shows as none.
    if (auto png = png_icon(*image, kIconSide)) {
      s.pngs[digest] = glib::take(g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, png->data(), png->size(), 1));
    }
    done.insert(digest);
  }
  return done;
}

// Makes again the properties of the entries whose icon is among `encoded`; their ids.
std::vector<int32_t> show_icons(MenuState& s, const std::unordered_set<uint64_t>& encoded) {
  std::vector<int32_t> ids;
  for (const auto& [id, e] : s.model.entries()) {
    if (e.icon && encoded.contains(e.icon_digest) && s.pngs.contains(e.icon_digest)) {
      make_properties(s, id);
      ids.push_back(id);
    }
  }
  return ids;
}

void grow_revision(MenuState& s) {
  ++s.revision;
  s.layouts.clear();
}

gboolean on_icon_idle(gpointer data) {
  auto s = sni::held<MenuState>(data);
  if (!s) return G_SOURCE_REMOVE;
  const std::vector<int32_t> ids = show_icons(*s, encode_icons(*s, kIconBudget));
  if (!ids.empty()) {
    grow_revision(*s);
    GVariantBuilder updated;
    g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
    for (int32_t id : ids) g_variant_builder_add(&updated, "(i@a{sv})", id, s->props.at(id).get());
    s->emit("ItemsPropertiesUpdated", g_variant_new("(@a(ia{sv})@a(ias))", g_variant_builder_end(&updated),
                                                    g_variant_new_array(G_VARIANT_TYPE("(ias)"), nullptr, 0)));
  }
  if (!s->unencoded.empty()) return G_SOURCE_CONTINUE;
  s->icon_idle = 0;
  return G_SOURCE_REMOVE;
}

// ---- answers ----

// The properties in `wanted` (all when it is empty).
GVariant* filtered(GVariant* props, const Names& wanted) {
  if (wanted.empty()) return props;
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  GVariantIter it;
  g_variant_iter_init(&it, props);
  const gchar* key = nullptr;
  GVariant* v = nullptr;
  while (g_variant_iter_next(&it, "{&s@v}", &key, &v)) {
    const glib::Variant owned(v);
    if (wanted.contains(std::string_view(key)))
      g_variant_builder_add_value(&b, g_variant_new_dict_entry(g_variant_new_string(key), owned.get()));
  }
  return g_variant_builder_end(&b);
}

// (ia{sv}av): the entry and its children down to `depth` levels (-1: all).
GVariant* layout(const MenuState& s, int32_t id, int32_t depth, const Names& wanted) {
  const MenuEntry& e = *s.model.find(id);
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  if (depth != 0) {
    for (int32_t child : e.children)
      g_variant_builder_add(&children, "v", layout(s, child, depth < 0 ? depth : depth - 1, wanted));
  }
  return g_variant_new("(i@a{sv}av)", id, filtered(s.props.at(id).get(), wanted), &children);
}

void fail(GDBusMethodInvocation* invocation, GDBusError code, const std::string& text) {
  g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR, code, text.c_str());
}

void unknown_id(GDBusMethodInvocation* invocation, int32_t id) {
  fail(invocation, G_DBUS_ERROR_INVALID_ARGS, "no menu item " + std::to_string(id));
}

// Whether an answer of `bytes` may go now.
bool room_for(const MenuState& s, size_t bytes) {
  return s.unwritten == 0 || s.unwritten + bytes <= kAnswerBytesUnwritten;
}

void on_flushed(GObject* source, GAsyncResult* result, gpointer data);

void send(const std::shared_ptr<MenuState>& s, GDBusMethodInvocation* invocation, GVariant* answer, size_t bytes) {
  g_dbus_method_invocation_return_value(invocation, answer);
  s->unwritten += bytes;
  if (s->flush_running) return;
  s->flush_running = true;
  s->flushing = s->unwritten;
  g_dbus_connection_flush(s->connection.get(), nullptr, on_flushed, new std::weak_ptr<MenuState>(s));
}

// Sends the answers that wait while there is room, one a turn of the main loop: each is written
// out (serialised) on the main thread.
gboolean send_waiting(gpointer data) {
  auto s = sni::held<MenuState>(data);
  if (!s) return G_SOURCE_REMOVE;
  if (!s->waiting.empty() && room_for(*s, s->waiting.front().bytes)) {
    Waiting next = std::move(s->waiting.front());
    s->waiting.pop_front();
    send(s, next.invocation, next.answer.get(), next.bytes);
  }
  if (!s->waiting.empty() && room_for(*s, s->waiting.front().bytes)) return G_SOURCE_CONTINUE;
  s->send_idle = 0;
  return G_SOURCE_REMOVE;
}

void on_flushed(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::weak_ptr<MenuState>> weak(static_cast<std::weak_ptr<MenuState>*>(data));
  glib::Error error;
  g_dbus_connection_flush_finish(G_DBUS_CONNECTION(source), result, glib::out(error));
  auto s = weak->lock();
  if (!s) return;
  // Written, or never to be (the connection closed): either way no longer held here.
  s->unwritten -= s->flushing;
  s->flushing = 0;
  s->flush_running = false;
  if (s->unwritten > 0) {
    // Sent while the flush ran: the next flush waits for them.
    s->flush_running = true;
    s->flushing = s->unwritten;
    g_dbus_connection_flush(s->connection.get(), nullptr, on_flushed, new std::weak_ptr<MenuState>(s));
  }
  if (!s->waiting.empty() && !s->send_idle)
    s->send_idle = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, send_waiting, sni::holder(s), sni::free_holder<MenuState>);
}

// Answers with a large value, or holds the call back while the answers before it are unwritten.
void answer_large(const std::shared_ptr<MenuState>& s, GDBusMethodInvocation* invocation, GVariant* value) {
  const glib::Variant answer = glib::take(value);
  const size_t bytes = g_variant_get_size(answer.get());
  if (room_for(*s, bytes) && s->waiting.empty()) return send(s, invocation, answer.get(), bytes);
  if (s->waiting.size() >= kWaitingAnswers) {
    return fail(invocation, G_DBUS_ERROR_LIMITS_EXCEEDED,
                std::to_string(kWaitingAnswers) + " calls already wait for the menu's answers to be read");
  }
  s->waiting.push_back(Waiting{invocation, glib::take(g_variant_ref(answer.get())), bytes});
}

// The property names of an "as" argument.
Names names_of(GVariant* array) {
  Names out;
  GVariantIter it;
  g_variant_iter_init(&it, array);
  const gchar* name = nullptr;
  while (g_variant_iter_next(&it, "&s", &name)) out.emplace(name);
  return out;
}

// The ids of an "ai" argument.
std::vector<int32_t> ids_of(GVariant* array) {
  gsize n = 0;
  const auto* ids = static_cast<const int32_t*>(g_variant_get_fixed_array(array, &n, sizeof(int32_t)));
  return std::vector<int32_t>(ids, ids + n);
}

// The layout answer for the request, made once per revision.
GVariant* layout_answer(MenuState& s, int32_t parent, int32_t depth, const Names& wanted) {
  std::string key = std::to_string(parent) + " " + std::to_string(depth);
  for (const auto& name : wanted) key.append(" ").append(name);
  if (auto it = s.layouts.find(key); it != s.layouts.end()) return g_variant_ref(it->second.get());
  GVariant* answer = g_variant_ref_sink(g_variant_new("(u@(ia{sv}av))", s.revision, layout(s, parent, depth, wanted)));
  if (key.size() <= kLayoutKeyBytes) {
    if (s.layouts.size() >= kLayoutsKept) s.layouts.clear();
    s.layouts.emplace(std::move(key), glib::take(g_variant_ref(answer)));
  }
  return answer;
}

// A click chosen in the host's rendering activates an entry that can be chosen. The activation may
// change or end the menu, so nothing of it is touched afterwards.
void click(const std::shared_ptr<MenuState>& s, int32_t id) {
  const MenuEntry* chosen = id == 0 ? nullptr : s->model.find(id);
  if (!chosen || !chosen->enabled || chosen->kind == Kind::Separator || chosen->kind == Kind::Submenu) return;
  if (s->activate) s->activate(chosen->uid);
}

void on_menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
                  GDBusMethodInvocation* invocation, gpointer data) {
  auto s = sni::held<MenuState>(data);
  if (!s) return fail(invocation, G_DBUS_ERROR_UNKNOWN_OBJECT, "the menu is gone");
  const std::string_view name(method);
  // The arguments' bounds were checked as the call arrived (bound_calls).
  if (name == "GetLayout") {
    gint32 parent = 0, depth = 0;
    GVariant* props = nullptr;
    g_variant_get(parameters, "(ii@as)", &parent, &depth, &props);
    const glib::Variant owned_props(props);
    if (!s->model.find(parent)) return unknown_id(invocation, parent);
    answer_large(s, invocation, layout_answer(*s, parent, depth, names_of(props)));
  } else if (name == "GetGroupProperties") {
    GVariant* ids_arg = nullptr;
    GVariant* props = nullptr;
    g_variant_get(parameters, "(@ai@as)", &ids_arg, &props);
    const glib::Variant owned_ids(ids_arg), owned_props(props);
    std::vector<int32_t> ids = ids_of(ids_arg);
    const Names wanted = names_of(props);
    // No ids asks for every entry.
    if (ids.empty()) {
      for (const auto& [id, e] : s->model.entries()) ids.push_back(id);
    }
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
    for (int32_t id : ids) {
      if (auto it = s->props.find(id); it != s->props.end())
        g_variant_builder_add(&b, "(i@a{sv})", id, filtered(it->second.get(), wanted));
    }
    answer_large(s, invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&b)));
  } else if (name == "GetProperty") {
    gint32 id = 0;
    const gchar* prop = nullptr;
    g_variant_get(parameters, "(i&s)", &id, &prop);
    auto it = s->props.find(id);
    if (it == s->props.end()) return unknown_id(invocation, id);
    const glib::Variant value = glib::take(g_variant_lookup_value(it->second.get(), prop, nullptr));
    if (!value)
      return fail(invocation, G_DBUS_ERROR_INVALID_ARGS,
                  "menu item " + std::to_string(id) + " has no property \"" + prop + "\"");
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value.get()));
  } else if (name == "Event") {
    gint32 id = 0;
    const gchar* event = nullptr;
    g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
    if (!s->model.find(id)) return unknown_id(invocation, id);
    const bool clicked = std::string_view(event) == "clicked";
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (clicked) click(s, id);
  } else if (name == "EventGroup") {
    const glib::Variant group = glib::take(g_variant_get_child_value(parameters, 0));
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    std::vector<int32_t> clicks;
    size_t known = 0, count = 0;
    GVariantIter it;
    g_variant_iter_init(&it, group.get());
    gint32 id = 0;
    const gchar* event = nullptr;
    while (g_variant_iter_next(&it, "(i&svu)", &id, &event, nullptr, nullptr)) {
      ++count;
      if (!s->model.find(id)) {
        g_variant_builder_add(&errors, "i", id);
        continue;
      }
      ++known;
      if (std::string_view(event) == "clicked") clicks.push_back(id);
    }
    if (count > 0 && known == 0) {
      g_variant_builder_clear(&errors);
      return fail(invocation, G_DBUS_ERROR_INVALID_ARGS, "no menu item of the events is known");
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
    // Each click may change or end the menu: the next one goes only to a menu still there.
    const std::weak_ptr<MenuState> weak = s;
    for (int32_t each : clicks) {
      auto alive = weak.lock();
      if (!alive) break;
      click(alive, each);
    }
  } else if (name == "AboutToShow") {
    gint32 id = 0;
    g_variant_get(parameters, "(i)", &id);
    if (!s->model.find(id)) return unknown_id(invocation, id);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else if (name == "AboutToShowGroup") {
    const glib::Variant ids_arg = glib::take(g_variant_get_child_value(parameters, 0));
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    for (int32_t id : ids_of(ids_arg.get())) {
      if (!s->model.find(id)) g_variant_builder_add(&errors, "i", id);
    }
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                  g_variant_builder_end(&errors)));
  } else {
    fail(invocation, G_DBUS_ERROR_UNKNOWN_METHOD, "no method \"" + std::string(name) + "\"");
  }
}

GVariant* on_menu_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError** error,
                      gpointer) {
  const std::string_view n(name);
  if (n == "Version") return g_variant_new_uint32(3);
  if (n == "TextDirection")
    return g_variant_new_string(gtk_widget_get_default_direction() == GTK_TEXT_DIR_RTL ? "rtl" : "ltr");
  if (n == "Status") return g_variant_new_string("normal");
  if (n == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property \"%s\"", name);
  return nullptr;
}

const GDBusInterfaceVTable kMenuVTable = {on_menu_call, on_menu_get, nullptr, {}};

}  // namespace

DbusMenu::DbusMenu(GDBusConnection* connection, std::string path, Activate activate)
    : state_(std::make_shared<State>()) {
  State& s = *state_;
  s.connection = glib::ref(connection);
  s.path = std::move(path);
  s.activate = std::move(activate);
  make_properties(s, 0);
  bound_calls_on(connection);
  s.object = g_dbus_connection_register_object(connection, s.path.c_str(), menu_interface(), &kMenuVTable,
                                               sni::holder(state_), sni::free_holder<State>, nullptr);
}

DbusMenu::~DbusMenu() {
  if (state_->object) g_dbus_connection_unregister_object(state_->connection.get(), state_->object);
}

const std::string& DbusMenu::path() const { return state_->path; }
bool DbusMenu::exported() const { return state_->object != 0; }
uint32_t DbusMenu::revision() const { return state_->revision; }

void DbusMenu::set(const PageMenu& menu) {
  State& s = *state_;
  const MenuChanges changes = s.model.set(menu);
  if (!changes.any()) return;

  // Icons new to the menu are encoded (a few at once, the rest in idle time); those no entry shows
  // any more go.
  for (uint64_t digest : changes.icons_gone) {
    s.pngs.erase(digest);
    s.unencoded.erase(digest);
  }
  for (const auto& [digest, image] : changes.icons_shown) s.unencoded.emplace(digest, image);
  if (!changes.icons_shown.empty()) encode_icons(s, kIconBudget);
  if (!s.unencoded.empty() && !s.icon_idle)
    s.icon_idle = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, on_icon_idle, sni::holder(state_), sni::free_holder<State>);

  for (int32_t id : changes.removed) s.props.erase(id);
  for (int32_t id : changes.added) make_properties(s, id);
  GVariantBuilder updated, removed;
  g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
  g_variant_builder_init(&removed, G_VARIANT_TYPE("a(ias)"));
  for (int32_t id : changes.changed) {
    const glib::Variant before = std::move(s.props[id]);
    make_properties(s, id);
    GVariant* now = s.props.at(id).get();
    g_variant_builder_add(&updated, "(i@a{sv})", id, now);
    const glib::Variant gone = glib::take(names_gone(before.get(), now));
    if (g_variant_n_children(gone.get()) > 0) g_variant_builder_add(&removed, "(i@as)", id, gone.get());
  }
  const glib::Variant updated_list = glib::take(g_variant_builder_end(&updated));
  const glib::Variant removed_list = glib::take(g_variant_builder_end(&removed));

  grow_revision(s);
  if (!changes.added.empty() || !changes.removed.empty() || !changes.relaid.empty()) {
    // The host lays out again from the one entry whose children changed, or from the root.
    const int32_t parent = changes.relaid.size() == 1 ? changes.relaid.front() : 0;
    s.emit("LayoutUpdated", g_variant_new("(ui)", s.revision, parent));
  } else {
    s.emit("ItemsPropertiesUpdated", g_variant_new("(@a(ia{sv})@a(ias))", updated_list.get(), removed_list.get()));
  }
}

}  // namespace qv::webshell::gtk
