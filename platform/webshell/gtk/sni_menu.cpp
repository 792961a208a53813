// The dbusmenu export of a tray icon's menu (see sni_menu.h).
#include "platform/webshell/gtk/sni_menu.h"

#include "platform/glib/owned.h"
#include "platform/webshell/accelerator.h"
#include "platform/webshell/gtk/icons.h"
#include "platform/webshell/gtk/sni_dbus.h"

#include <gtk/gtk.h>

#include <climits>
#include <map>
#include <set>

namespace qv::webshell::gtk {
namespace {

// Used both to look up the parsed description and to emit signals.
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";

// The introspection data GDBus dispatches method calls against, and the layout of every reply and
// signal built below.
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

// Parsed once on first use and kept for the process.
GDBusInterfaceInfo* menu_interface() {
  static GDBusInterfaceInfo* info = sni::interface_info(kMenuXml, kMenuInterface);
  return info;
}

using Kind = PageMenuNode::Kind;

// One exported entry; id 0 is the root.
struct Entry {
  uint64_t uid = 0;
  Kind kind = Kind::Submenu;
  bool enabled = true;
  bool checked = false;
  std::vector<int32_t> children;
  uint64_t icon_digest = 0;
  // Reused by the next set() when the icon's digest is unchanged, so an unchanged icon is not
  // encoded again.
  glib::Variant icon_png;  // "ay"; kept while the icon stays the same
  // The only source of property values for GetLayout, GetGroupProperties and GetProperty, and what
  // set() compares to find changes.
  glib::Variant props;     // a{sv}: every property
};

// An entry is known by its uid and which of that uid's appearances it is: the same item may be
// shown in several places, and each place is an entry of its own.
using Key = std::pair<uint64_t, uint32_t>;

}  // namespace

// Shared with the GDBus callbacks through a weak holder. entries always holds id 0, and every id
// in a children list is also a key of entries.
struct SniMenu::State {
  glib::Object<GDBusConnection> connection;
  std::string path;
  guint object = 0;
  Activate activate;
  // Sent with every GetLayout reply and raised by set() only when something visible changed.
  uint32_t revision = 1;
  std::map<int32_t, Entry> entries;
  std::map<Key, int32_t> ids;
  int32_t next_id = 1;

  // Broadcast to every listener, with no destination.
  void emit(const char* signal, GVariant* args) {
    g_dbus_connection_emit_signal(connection.get(), nullptr, path.c_str(), kMenuInterface, signal, args, nullptr);
  }
};

namespace {

using MenuState = SniMenu::State;
using Names = std::set<std::string, std::less<>>;

// Returns a floating variant that the caller sinks.
GVariant* bytes_variant(const std::vector<uint8_t>& bytes) {
  return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
}

// The root has no label and starts with no children, which is what the menu shows before any
// set().
Entry root_entry() {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&b, "{sv}", "children-display", g_variant_new_string("submenu"));
  Entry root;
  root.props = glib::take(g_variant_builder_end(&b));
  return root;
}

// Every property of one entry, as dbusmenu names them.
GVariant* entry_properties(const PageMenuNode& node, GVariant* icon_png) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  auto add = [&b](const char* name, GVariant* value) { g_variant_builder_add(&b, "{sv}", name, value); };
  if (node.kind == Kind::Separator) {
    add("type", g_variant_new_string("separator"));
    add("visible", g_variant_new_boolean(TRUE));
    return g_variant_builder_end(&b);
  }
  add("label", g_variant_new_string(dbusmenu_label(node.text).c_str()));
  add("enabled", g_variant_new_boolean(node.enabled));
  add("visible", g_variant_new_boolean(TRUE));
  if (node.kind == Kind::Check) {
    add("toggle-type", g_variant_new_string("checkmark"));
    // dbusmenu's toggle-state is an int32: 1 checked, 0 not.
    add("toggle-state", g_variant_new_int32(node.checked ? 1 : 0));
  }
  if (node.kind == Kind::Submenu) add("children-display", g_variant_new_string("submenu"));
  if (icon_png) add("icon-data", icon_png);
  if (node.accelerator) {
    // An accelerator that does not parse is dropped quietly: the entry shows without a shortcut,
    // but the menu is still exported.
    if (auto a = parse_accelerator(*node.accelerator)) {
      GVariantBuilder keys;
      g_variant_builder_init(&keys, G_VARIANT_TYPE("as"));
      for (const std::string& k : dbusmenu_shortcut(a->first, a->second)) g_variant_builder_add(&keys, "s", k.c_str());
      GVariantBuilder shortcut;
      g_variant_builder_init(&shortcut, G_VARIANT_TYPE("aas"));
      // The shortcut is a list of chords; one chord is given, with the modifiers first and the key
      // name last.
      g_variant_builder_add_value(&shortcut, g_variant_builder_end(&keys));
      add("shortcut", g_variant_builder_end(&shortcut));
    }
  }
  return g_variant_builder_end(&b);
}

// The properties in `wanted` (all when it is empty).
GVariant* filtered(GVariant* props, const Names& wanted) {
  if (wanted.empty()) return props;
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  GVariantIter it;
  g_variant_iter_init(&it, props);
  const gchar* key = nullptr;
  GVariant* v = nullptr;
  // "@v" gives a new reference to each value, which owned releases at the end of each pass.
  while (g_variant_iter_next(&it, "{&s@v}", &key, &v)) {
    glib::Variant owned(v);
    if (wanted.contains(std::string_view(key)))
      g_variant_builder_add_value(&b, g_variant_new_dict_entry(g_variant_new_string(key), owned.get()));
  }
  return g_variant_builder_end(&b);
}

// (ia{sv}av): the entry and its children down to `depth` levels (-1: all).
GVariant* layout(const MenuState& s, int32_t id, int32_t depth, const Names& wanted) {
  // at() relies on the invariant that every child id is a key of entries. The caller checks the
  // top id itself.
  const Entry& e = s.entries.at(id);
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  if (depth != 0) {
    for (int32_t child : e.children)
      g_variant_builder_add(&children, "v", layout(s, child, depth < 0 ? depth : depth - 1, wanted));
  }
  // Passing the builder to "av" ends it inside g_variant_new.
  return g_variant_new("(i@a{sv}av)", id, filtered(e.props.get(), wanted), &children);
}

void fail(GDBusMethodInvocation* invocation, GDBusError code, const std::string& text) {
  g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR, code, text.c_str());
}

void unknown_id(GDBusMethodInvocation* invocation, int32_t id) {
  fail(invocation, G_DBUS_ERROR_INVALID_ARGS, "no menu item " + std::to_string(id));
}

// Checks a list's length against its bound before any of it is read; false when it was refused.
bool within(GDBusMethodInvocation* invocation, size_t count, size_t bound, const char* what) {
  if (count <= bound) return true;
  fail(invocation, G_DBUS_ERROR_LIMITS_EXCEEDED,
       std::to_string(count) + " " + what + " in one call, at most " + std::to_string(bound));
  return false;
}

// The property names of an "as" argument, or nullopt when the call was refused.
std::optional<Names> names_of(GDBusMethodInvocation* invocation, GVariant* array) {
  if (!within(invocation, g_variant_n_children(array), dbusmenu_limits::kPropertyNames, "property names"))
    return std::nullopt;
  Names out;
  GVariantIter it;
  g_variant_iter_init(&it, array);
  const gchar* name = nullptr;
  while (g_variant_iter_next(&it, "&s", &name)) out.emplace(name);
  return out;
}

// The ids of an "ai" argument, or nullopt when the call was refused.
std::optional<std::vector<int32_t>> ids_of(GDBusMethodInvocation* invocation, GVariant* array) {
  gsize n = 0;
  // Reads the fixed array in place; the count is checked before anything is copied.
  const auto* ids = static_cast<const int32_t*>(g_variant_get_fixed_array(array, &n, sizeof(int32_t)));
  if (!within(invocation, n, dbusmenu_limits::kIdsPerCall, "ids")) return std::nullopt;
  return std::vector<int32_t>(ids, ids + n);
}

// A click chosen in the host's rendering activates an entry that can be chosen. The activation may
// change or end the menu, so nothing of it is touched afterwards.
void click(const std::shared_ptr<MenuState>& s, int32_t id) {
  auto it = s->entries.find(id);
  // The root and ids that are gone are ignored rather than reported, because the reply has already
  // been sent.
  if (it == s->entries.end() || id == 0) return;
  const Entry& chosen = it->second;
  // Submenus and separators have no action. A check entry is not toggled here; activate gets its
  // uid, and the next set() shows the new state.
  if (!chosen.enabled || chosen.kind == Kind::Separator || chosen.kind == Kind::Submenu) return;
  if (s->activate) s->activate(chosen.uid);
}

void on_menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
                  GDBusMethodInvocation* invocation, gpointer data) {
  auto s = sni::held<MenuState>(data);
  // A call can arrive after the SniMenu has been destroyed, because GDBus still holds the weak
  // holder.
  if (!s) return fail(invocation, G_DBUS_ERROR_UNKNOWN_OBJECT, "the menu is gone");
  const std::string_view name(method);
  if (name == "GetLayout") {
    gint32 parent = 0, depth = 0;
    GVariant* props = nullptr;
    g_variant_get(parameters, "(ii@as)", &parent, &depth, &props);
    const glib::Variant owned_props(props);
    // Names are checked before the parent id, so an oversized name list is refused even for an
    // unknown id.
    auto wanted = names_of(invocation, props);
    if (!wanted) return;
    if (!s->entries.contains(parent)) return unknown_id(invocation, parent);
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(u@(ia{sv}av))", s->revision, layout(*s, parent, depth, *wanted)));
  } else if (name == "GetGroupProperties") {
    GVariant* ids_arg = nullptr;
    GVariant* props = nullptr;
    g_variant_get(parameters, "(@ai@as)", &ids_arg, &props);
    const glib::Variant owned_ids(ids_arg), owned_props(props);
    auto ids = ids_of(invocation, ids_arg);
    if (!ids) return;
    auto wanted = names_of(invocation, props);
    if (!wanted) return;
    // No ids asks for every entry.
    if (ids->empty())
      for (const auto& [id, e] : s->entries) ids->push_back(id);
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
    for (int32_t id : *ids) {
      auto it = s->entries.find(id);
      if (it != s->entries.end()) g_variant_builder_add(&b, "(i@a{sv})", id, filtered(it->second.props.get(), *wanted));
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&b)));
  } else if (name == "GetProperty") {
    gint32 id = 0;
    const gchar* prop = nullptr;
    g_variant_get(parameters, "(i&s)", &id, &prop);
    auto it = s->entries.find(id);
    if (it == s->entries.end()) return unknown_id(invocation, id);
    // A null expected type matches any value type. A missing property comes back as null.
    glib::Variant value = glib::take(g_variant_lookup_value(it->second.props.get(), prop, nullptr));
    if (!value)
      return fail(invocation, G_DBUS_ERROR_INVALID_ARGS,
                  "menu item " + std::to_string(id) + " has no property \"" + prop + "\"");
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value.get()));
  } else if (name == "Event") {
    gint32 id = 0;
    const gchar* event = nullptr;
    // The event data and timestamp are not needed, so their slots are skipped with nullptr.
    g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
    if (!s->entries.contains(id)) return unknown_id(invocation, id);
    // Read before replying, because the reply ends the lifetime of the parameters that event
    // points into.
    const bool clicked = std::string_view(event) == "clicked";
    // The reply goes before the click, as the activation may change or end the menu.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (clicked) click(s, id);
  } else if (name == "EventGroup") {
    glib::Variant group = glib::take(g_variant_get_child_value(parameters, 0));
    if (!within(invocation, g_variant_n_children(group.get()), dbusmenu_limits::kIdsPerCall, "events")) return;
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
      if (!s->entries.contains(id)) {
        g_variant_builder_add(&errors, "i", id);
        continue;
      }
      ++known;
      if (std::string_view(event) == "clicked") clicks.push_back(id);
    }
    // All ids unknown fails the whole call. A partial match succeeds and lists the unknown ids in
    // idErrors.
    if (count > 0 && known == 0) {
      g_variant_builder_clear(&errors);
      return fail(invocation, G_DBUS_ERROR_INVALID_ARGS, "no menu item of the events is known");
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
    // Each click may change or end the menu: the next one goes only to a menu still there.
    std::weak_ptr<MenuState> weak = s;
    for (int32_t each : clicks) {
      auto alive = weak.lock();
      if (!alive) break;
      click(alive, each);
    }
  } else if (name == "AboutToShow") {
    gint32 id = 0;
    g_variant_get(parameters, "(i)", &id);
    if (!s->entries.contains(id)) return unknown_id(invocation, id);
    // The answer is always false: entries are updated only through set(), never on demand.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else if (name == "AboutToShowGroup") {
    glib::Variant ids_arg = glib::take(g_variant_get_child_value(parameters, 0));
    auto ids = ids_of(invocation, ids_arg.get());
    if (!ids) return;
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    // updatesNeeded is always empty for the same reason; only unknown ids are reported.
    for (int32_t id : *ids)
      if (!s->entries.contains(id)) g_variant_builder_add(&errors, "i", id);
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                  g_variant_builder_end(&errors)));
  } else {
    fail(invocation, G_DBUS_ERROR_UNKNOWN_METHOD, "no method \"" + std::string(name) + "\"");
  }
}

// Read-only menu-wide properties. Version 3 is the dbusmenu protocol version.
GVariant* on_menu_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError** error,
                      gpointer) {
  const std::string_view n(name);
  if (n == "Version") return g_variant_new_uint32(3);
  // Read at each get, so it follows the current GTK default direction.
  if (n == "TextDirection")
    return g_variant_new_string(gtk_widget_get_default_direction() == GTK_TEXT_DIR_RTL ? "rtl" : "ltr");
  if (n == "Status") return g_variant_new_string("normal");
  if (n == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property \"%s\"", name);
  return nullptr;
}

// No set_property callback, so every property is read-only over the bus.
const GDBusInterfaceVTable kMenuVTable = {on_menu_call, on_menu_get, nullptr, {}};

// The entries a model makes, numbered with the ids they had before where they are the same entry.
struct Built {
  std::map<int32_t, Entry> entries;
  std::map<Key, int32_t> ids;
  int32_t next_id = 1;
};

// Walks depth-first, with seen counting each uid's appearances across the whole menu. Example: uid
// 42 shown in two submenus gives keys (42,0) and (42,1), and each keeps the id it had before.
// Entries seen for the first time take ids from out.next_id.
Result<> build(const MenuState& before, const PageMenu& nodes, std::vector<int32_t>& into, Built& out,
               std::map<uint64_t, uint32_t>& seen) {
  for (const PageMenuNode& node : nodes) {
    const Key key{node.uid, seen[node.uid]++};
    auto known = before.ids.find(key);
    const int32_t id = known != before.ids.end() ? known->second : out.next_id++;
    out.ids[key] = id;
    Entry e;
    e.uid = node.uid;
    e.kind = node.kind;
    e.enabled = node.enabled;
    e.checked = node.checked;
    // Separators never carry an icon, even when the node has one.
    if (node.icon && node.kind != Kind::Separator) {
      e.icon_digest = image_digest(*node.icon);
      auto old = before.entries.find(id);
      // Only a PNG already made for the same id with the same digest is reused; anything else is
      // encoded again.
      if (old != before.entries.end() && old->second.icon_png && old->second.icon_digest == e.icon_digest) {
        e.icon_png = glib::take(g_variant_ref(old->second.icon_png.get()));
      } else {
        auto png = png_icon(*node.icon, dbusmenu_limits::kIconSide);
        // One icon that fails to encode fails the whole set(), before any state has changed.
        if (!png) return std::unexpected("menu item \"" + node.text + "\": " + png.error());
        e.icon_png = glib::take(bytes_variant(*png));
      }
    }
    e.props = glib::take(entry_properties(node, e.icon_png.get()));
    // Children are built first, so their ids are allocated before the parent is stored.
    if (node.kind == Kind::Submenu) {
      if (auto done = build(before, node.children, e.children, out, seen); !done) return done;
    }
    into.push_back(id);
    out.entries[id] = std::move(e);
  }
  return {};
}

// Counts every node, submenus included. depth is the nesting level of the list being counted.
// Example: a top-level submenu holding a submenu with one item gives 3 entries and a deepest level
// of 2.
size_t count_entries(const PageMenu& nodes, size_t depth, size_t& deepest) {
  deepest = std::max(deepest, depth);
  size_t n = nodes.size();
  for (const auto& node : nodes)
    if (node.kind == Kind::Submenu) n += count_entries(node.children, depth + 1, deepest);
  return n;
}

}  // namespace

// Called first in set(), so a menu over the limits is refused before any id is allocated.
Result<> check_exportable(const PageMenu& menu) {
  size_t deepest = 0;
  const size_t entries = count_entries(menu, 0, deepest);
  if (entries > dbusmenu_limits::kEntries)
    return std::unexpected("the tray menu has " + std::to_string(entries) + " entries, at most " +
                           std::to_string(dbusmenu_limits::kEntries));
  if (deepest > dbusmenu_limits::kDepth)
    return std::unexpected("the tray menu nests submenus " + std::to_string(deepest) + " deep, at most " +
                           std::to_string(dbusmenu_limits::kDepth));
  return {};
}

// Example: "Save && &Quit_now" becomes "Save & _Quit__now". A trailing lone "&" stays a literal
// "&", and "&_" becomes "___".
std::string dbusmenu_label(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '&' && i + 1 < text.size()) {
      ++i;
      if (text[i] != '&') out += '_';
      out += text[i] == '_' ? "__" : std::string(1, text[i]);
      continue;
    }
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

// Maps the shell's modifier bits onto GDK masks. A one-character key goes through
// gdk_unicode_to_keyval, a longer name such as "F5" through gdk_keyval_from_name. Either way, a
// key GDK does not know is an error.
Result<std::pair<guint, GdkModifierType>> parse_accelerator(std::string_view text) {
  auto parsed = qv::webshell::parse_accelerator(text);
  if (!parsed) return std::unexpected(parsed.error());
  guint mods = 0;
  if (parsed->modifiers & Accelerator::kControl) mods |= GDK_CONTROL_MASK;
  if (parsed->modifiers & Accelerator::kShift) mods |= GDK_SHIFT_MASK;
  if (parsed->modifiers & Accelerator::kAlt) mods |= GDK_MOD1_MASK;
  if (parsed->modifiers & Accelerator::kSuper) mods |= GDK_SUPER_MASK;
  const std::string& key = parsed->key;
  const guint keyval = key.size() == 1 ? gdk_unicode_to_keyval(gunichar(static_cast<unsigned char>(key[0])))
                                       : gdk_keyval_from_name(key.c_str());
  if (keyval == 0 || keyval == GDK_KEY_VoidSymbol)
    return std::unexpected("invalid accelerator \"" + std::string(text) + "\": unknown key \"" + key + "\"");
  return std::pair{keyval, GdkModifierType(mods)};
}

// The modifiers come in a fixed order, Control, Alt, Shift, Super, followed by the key's GDK name,
// or "" when GDK has no name for it.
std::vector<std::string> dbusmenu_shortcut(guint key, GdkModifierType mods) {
  std::vector<std::string> out;
  if (mods & GDK_CONTROL_MASK) out.emplace_back("Control");
  if (mods & GDK_MOD1_MASK) out.emplace_back("Alt");
  if (mods & GDK_SHIFT_MASK) out.emplace_back("Shift");
  if (mods & GDK_SUPER_MASK) out.emplace_back("Super");
  const char* name = gdk_keyval_name(key);
  out.emplace_back(name ? name : "");
  return out;
}

// The root entry exists before registration, so a GetLayout that arrives at once finds id 0.
SniMenu::SniMenu(GDBusConnection* connection, std::string path, Activate activate) : state_(std::make_shared<State>()) {
  State& s = *state_;
  s.connection = glib::ref(connection);
  s.path = std::move(path);
  s.activate = std::move(activate);
  s.entries[0] = root_entry();
  s.object = g_dbus_connection_register_object(connection, s.path.c_str(), menu_interface(), &kMenuVTable,
                                               sni::holder(state_), sni::free_holder<State>, nullptr);
}

// Unregistering stops new calls. Once this destructor has run, the weak holder finds nothing for
// any call still in flight.
SniMenu::~SniMenu() {
  if (state_->object) g_dbus_connection_unregister_object(state_->connection.get(), state_->object);
}

const std::string& SniMenu::path() const { return state_->path; }
bool SniMenu::exported() const { return state_->object != 0; }
// A revision stays the same while nothing visible changes.
uint32_t SniMenu::revision() const { return state_->revision; }

Result<> SniMenu::set(const PageMenu& menu) {
  if (auto ok = check_exportable(menu); !ok) return ok;
  State& s = *state_;
  Built built;
  // Ids are never reused while the menu lives; should they run out, every entry is numbered anew.
  if (s.next_id > INT32_MAX - int32_t(dbusmenu_limits::kEntries) - 1) {
    s.ids.clear();
    s.next_id = 1;
  }
  built.next_id = s.next_id;
  Entry root = root_entry();
  std::map<uint64_t, uint32_t> seen;
  // A failure returns here, with entries, ids and next_id all still as they were.
  if (auto done = build(s, menu, root.children, built, seen); !done) return done;
  built.entries[0] = std::move(root);

  // What changed: entries that came, went or moved change the layout; the others may have new
  // properties.
  std::set<int32_t> reparented;
  // A different size catches entries that were removed, which the loop below never visits.
  bool layout_changed = built.entries.size() != s.entries.size();
  GVariantBuilder updated, removed;
  g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
  g_variant_builder_init(&removed, G_VARIANT_TYPE("a(ias)"));
  bool props_changed = false;
  for (const auto& [id, e] : built.entries) {
    auto old = s.entries.find(id);
    if (old == s.entries.end()) {
      layout_changed = true;
      continue;
    }
    // The child lists differ when an entry gained, lost or reordered its children. Such entries
    // are collected to choose the parent that LayoutUpdated names.
    if (old->second.children != e.children) {
      layout_changed = true;
      reparented.insert(id);
    }
    // Property lists are compared whole. An entry whose list is unchanged adds nothing to either
    // signal.
    if (g_variant_equal(old->second.props.get(), e.props.get())) continue;
    props_changed = true;
    g_variant_builder_add(&updated, "(i@a{sv})", id, e.props.get());
    GVariantBuilder gone;
    g_variant_builder_init(&gone, G_VARIANT_TYPE("as"));
    bool any_gone = false;
    GVariantIter it;
    g_variant_iter_init(&it, old->second.props.get());
    const gchar* key = nullptr;
    // Names the old entry had and the new one lacks go in removedProps. Example: an entry that
    // loses its icon lists "icon-data".
    while (g_variant_iter_next(&it, "{&sv}", &key, nullptr)) {
      glib::Variant still = glib::take(g_variant_lookup_value(e.props.get(), key, nullptr));
      if (!still) {
        g_variant_builder_add(&gone, "s", key);
        any_gone = true;
      }
    }
    // The builder is ended even when nothing is gone, so it is always released.
    glib::Variant gone_list = glib::take(g_variant_builder_end(&gone));
    if (any_gone) g_variant_builder_add(&removed, "(i@as)", id, gone_list.get());
  }
  glib::Variant updated_list = glib::take(g_variant_builder_end(&updated));
  glib::Variant removed_list = glib::take(g_variant_builder_end(&removed));

  // The new entries are kept even when no signal follows, so the next set() compares against them.
  s.entries = std::move(built.entries);
  s.ids = std::move(built.ids);
  s.next_id = built.next_id;
  // Without any change, the revision stays and nothing is emitted.
  if (!layout_changed && !props_changed) return {};
  ++s.revision;
  if (layout_changed) {
    // The host lays out again from the one entry whose children changed, or from the root.
    const int32_t parent = reparented.size() == 1 ? *reparented.begin() : 0;
    s.emit("LayoutUpdated", g_variant_new("(ui)", s.revision, parent));
  } else {
    // Only when the layout is unchanged are the property updates and removals signalled on their
    // own.
    s.emit("ItemsPropertiesUpdated", g_variant_new("(@a(ia{sv})@a(ias))", updated_list.get(), removed_list.get()));
  }
  return {};
}

}  // namespace qv::webshell::gtk
