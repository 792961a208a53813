// One StatusNotifierItem on the bus (see sni_item.h).
#include "platform/webshell/gtk/sni_item.h"

#include "platform/glib/owned.h"
#include "platform/webshell/gtk/icons.h"
#include "platform/webshell/gtk/sni_dbus.h"

namespace qv::webshell::gtk {
namespace {

// The interface name used both to look up the parsed description and to emit signals.
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

// The introspection data GDBus checks calls and property reads against. Every property is
// read-only, and the signals other than NewStatus carry no arguments.
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

GDBusInterfaceInfo* item_interface() {
  // The function-local static parses once on first use. It holds nullptr if the XML cannot be
  // parsed.
  static GDBusInterfaceInfo* info = sni::interface_info(kItemXml, kItemInterface);
  return info;
}

}  // namespace

// Shared between the SniItem and the GDBus callbacks. The callbacks hold only a weak reference
// through sni::holder, so a call that arrives after the item is destroyed finds no state.
struct SniItem::State {
  glib::Object<GDBusConnection> connection;
  std::string path;
  std::string menu_path;
  guint object = 0;
  Handlers handlers;
  std::string id, title, tooltip;
  glib::Object<GdkPixbuf> icon;
  uint64_t icon_digest = 0;
  bool active = true;
  // Cached until set() changes the icon, so the pixbuf is scaled and encoded at most once per
  // icon.
  glib::Variant pixmaps;  // a(iiay), made when first asked for

  // A null destination broadcasts the signal to every listener on the connection.
  void emit(const char* signal, GVariant* args = nullptr) {
    g_dbus_connection_emit_signal(connection.get(), nullptr, path.c_str(), kItemInterface, signal, args, nullptr);
  }
};

namespace {

using ItemState = SniItem::State;

// Builds the a(iiay) array on the first read and keeps it in s.pixmaps. An item without an icon,
// or one whose icon sni_pixmaps cannot scale, gets an empty array.
GVariant* pixmaps_variant(ItemState& s) {
  if (!s.pixmaps) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
    if (s.icon) {
      // An icon that cannot be scaled shows as none.
      if (auto pixmaps = sni_pixmaps(s.icon.get())) {
        for (const SniPixmap& p : *pixmaps) {
          GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, p.argb.data(), p.argb.size(), 1);
          g_variant_builder_add(&b, "(ii@ay)", p.width, p.height, bytes);
        }
      }
    }
    // glib::take owns the finished array, which is no longer floating; on_item_get depends on
    // this.
    s.pixmaps = glib::take(g_variant_builder_end(&b));
  }
  return s.pixmaps.get();
}

// Every value is a new floating variant except IconPixmap, which is the cached one. An unknown
// name yields nullptr, which the caller turns into an error.
GVariant* item_property(ItemState& s, std::string_view name) {
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(s.id.c_str());
  if (name == "Title") return g_variant_new_string(s.title.c_str());
  if (name == "Status") return g_variant_new_string(s.active ? "Active" : "Passive");
  if (name == "WindowId") return g_variant_new_int32(0);
  // A theme icon name is offered only when there is no pixmap, so hosts that prefer names still
  // show something.
  if (name == "IconName") return g_variant_new_string(s.icon ? "" : "image-missing");
  if (name == "IconPixmap") return pixmaps_variant(s);
  if (name == "OverlayIconName" || name == "AttentionIconName") return g_variant_new_string("");
  // The tooltip has no icon name, no pixmaps and no body text; only its title carries the item's
  // tooltip.
  if (name == "ToolTip")
    return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                         s.tooltip.c_str(), "");
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (name == "Menu") return g_variant_new_object_path(s.menu_path.c_str());
  return nullptr;
}

// Reached for each property read. A vanished item and an unknown name both report
// UNKNOWN_PROPERTY.
GVariant* on_item_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError** error,
                      gpointer data) {
  auto s = sni::held<ItemState>(data);
  GVariant* value = s ? item_property(*s, name) : nullptr;
  if (!value) {
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property \"%s\"", name);
    return nullptr;
  }
  // GDBus takes a reference of its own (the cached pixmaps are not floating).
  return g_variant_is_floating(value) ? value : g_variant_ref(value);
}

// Handlers are looked up on the shared state at call time, so they can never outlive the item.
void on_item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
                  GDBusMethodInvocation* invocation, gpointer data) {
  auto s = sni::held<ItemState>(data);
  if (!s) {
    g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT,
                                                  "the item is gone");
    return;
  }
  // The answer first: a handler may end the program or the item.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  const std::string_view name(method);
  // Scroll's arguments are (is), so it returns here before the (ii) unpacking below.
  if (name == "Scroll") return;
  gint32 x = 0, y = 0;
  g_variant_get(parameters, "(ii)", &x, &y);
  const PhysicalPosition at{x, y};
  const SniItem::Handlers& h = s->handlers;
  if (name == "Activate" && h.activate) h.activate(MouseButton::Left, at);
  // SecondaryActivate reuses the activate handler, telling it apart by the middle button.
  if (name == "SecondaryActivate" && h.activate) h.activate(MouseButton::Middle, at);
  if (name == "ContextMenu" && h.context_menu) h.context_menu(at);
}

// With no set_property callback, no property can be written over the bus.
const GDBusInterfaceVTable kItemVTable = {on_item_call, on_item_get, nullptr, {}};

}  // namespace

// If registration fails, object stays 0, exported() reports false and set() still updates the
// state and emits signals.
SniItem::SniItem(GDBusConnection* connection, std::string path, std::string menu_path, Handlers handlers)
    : state_(std::make_shared<State>()) {
  State& s = *state_;
  s.connection = glib::ref(connection);
  s.path = std::move(path);
  s.menu_path = std::move(menu_path);
  s.handlers = std::move(handlers);
  s.object = g_dbus_connection_register_object(connection, s.path.c_str(), item_interface(), &kItemVTable,
                                               sni::holder(state_), sni::free_holder<State>, nullptr);
}

// Unregistering stops new dispatch. Once this destructor has run, the last strong reference goes,
// so a call still in flight gets "the item is gone".
SniItem::~SniItem() {
  if (state_->object) g_dbus_connection_unregister_object(state_->connection.get(), state_->object);
}

const std::string& SniItem::path() const { return state_->path; }
bool SniItem::exported() const { return state_->object != 0; }

// Id changes silently because the interface has no signal for it. Each other part is compared
// first, so an unchanged spec emits nothing.
void SniItem::set(const SniItemSpec& spec) {
  State& s = *state_;
  s.id = spec.id;
  if (s.title != spec.title) {
    s.title = spec.title;
    s.emit("NewTitle");
  }
  if (s.tooltip != spec.tooltip) {
    s.tooltip = spec.tooltip;
    s.emit("NewToolTip");
  }
  // An icon counts as changed when it appears, disappears or its digest differs. A different
  // pixbuf with the same digest keeps the old reference and cache.
  if (bool(s.icon) != bool(spec.icon) || s.icon_digest != spec.icon_digest) {
    s.icon = glib::ref(spec.icon);
    s.icon_digest = spec.icon_digest;
    // Dropping the cache makes the next IconPixmap read rebuild the pixmaps from the new pixbuf.
    s.pixmaps.reset();
    s.emit("NewIcon");
  }
  if (s.active != spec.active) {
    s.active = spec.active;
    s.emit("NewStatus", g_variant_new("(s)", s.active ? "Active" : "Passive"));
  }
}

}  // namespace qv::webshell::gtk
