// The StatusNotifierItem tray icon and the watch for a StatusNotifierWatcher (see sni_tray.h).
#include "platform/webshell/gtk/sni_tray.h"

#include "platform/webshell/gtk/icons.h"

#include <gio/gio.h>
#include <unistd.h>

#include <set>

namespace qv::webshell::gtk {
namespace {

// Where the watcher and this process's objects live on the bus. The item's Menu property sends
// hosts to kMenuPath, and the watcher is told the item's bus name rather than a path.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
// The Menu property of an item without a menu, as hosts understand it.
constexpr const char* kNoMenuPath = "/NO_DBUSMENU";

// Every connection here is opened to an address rather than taken from the shared bus. These flags
// authenticate as a client and register with the bus, so the connection gets a unique name and can
// own names.
constexpr GDBusConnectionFlags kBusFlags = GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);

// The item's interface. The New* signals are part of it for hosts to subscribe to; an item's icon,
// tooltip and title are fixed when it is made, so they are never sent.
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

// The menu's interface (dbusmenu version 3).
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

// Parses the introspection XML and returns the named interface. The node is never freed, so the
// interface stays valid for every registration that points to it.
GDBusInterfaceInfo* interface_info(const char* xml, const char* name) {
  // Parsed once; lives as long as the process.
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
  return g_dbus_node_info_lookup_interface(node, name);
}

// Function-local static: parsed on first use, then shared by each connection that exports an item.
GDBusInterfaceInfo* item_interface() {
  static GDBusInterfaceInfo* info = interface_info(kItemXml, kItemInterface);
  return info;
}

GDBusInterfaceInfo* menu_interface() {
  static GDBusInterfaceInfo* info = interface_info(kMenuXml, kMenuInterface);
  return info;
}

// What an asynchronous step carries back: the object that asked, if it is still there, and which
// of its attempts asked (a later attempt makes the answers to earlier ones moot).
template <class State>
struct Pending {
  // Weak, so a call still on its way never keeps a withdrawn or destroyed object alive.
  std::weak_ptr<State> state;
  // The owner's attempt counter when the call was made. Owners bump their counter, and that turns
  // every older answer into a null from current().
  uint64_t attempt = 0;
  // The state when it still waits for this answer, else null.
  std::shared_ptr<State> current() const {
    // Both checks are needed: a gone object gives null, and so does a live one that has since
    // started a newer attempt.
    auto s = state.lock();
    return s && s->attempt == attempt ? s : nullptr;
  }
};

// The user data of an exported object or a subscription: the state while it exists.
template <class State>
std::weak_ptr<State>* holder(const std::shared_ptr<State>& s) {
  // One holder per registration or subscription. GLib hands it to free_holder when that
  // registration or subscription ends, so the state itself may be destroyed earlier.
  return new std::weak_ptr<State>(s);
}
template <class State>
void free_holder(gpointer data) {
  delete static_cast<std::weak_ptr<State>*>(data);
}

void drop_error(GError* error) {
  if (error) g_error_free(error);
}

// Builds the a(iiay) list of icon pixmaps, one (width, height, ARGB bytes) per entry. An empty
// vector gives an empty array, which is what the tooltip sends.
GVariant* pixmaps_variant(const std::vector<SniPixmap>& pixmaps) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  for (const SniPixmap& p : pixmaps) {
    // g_variant_new_fixed_array copies the bytes, so the pixmap need not outlive the variant. The
    // floating result is consumed by the builder.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, p.argb.data(), p.argb.size(), 1);
    g_variant_builder_add(&b, "(ii@ay)", p.width, p.height, bytes);
  }
  return g_variant_builder_end(&b);
}

// dbusmenu labels mark a mnemonic with "_"; ours have none, so each "_" is written doubled.
std::string menu_label(const char* text) {
  // A null text (an item without a label) gives an empty label. For example, "Save_as" becomes
  // "Save__as".
  std::string out;
  for (const char* c = text ? text : ""; *c; ++c) {
    out += *c;
    if (*c == '_') out += '_';
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Icons and shortcuts

Result<std::vector<SniPixmap>> sni_pixmaps(const RgbaImage& image) {
  // Converts the RGBA image once, then scales it to each listed square size, copying every result
  // into an ARGB pixmap.
  auto base = pixbuf_from_rgba(image);
  if (!base) return std::unexpected(base.error());
  // result starts out holding a value and becomes an error only when a size fails. This lets the
  // loop stop and still release base below.
  std::vector<SniPixmap> out;
  Result<std::vector<SniPixmap>> result;
  for (int size : {16, 22, 24, 32, 48, 64}) {
    auto scaled = square_icon(*base, nullptr, size);
    if (!scaled) {
      result = std::unexpected(scaled.error());
      break;
    }
    // Each pixmap holds size*size pixels of 4 bytes each: size 16 gives 1024 bytes.
    SniPixmap p{size, size, std::vector<uint8_t>(size_t(size) * size * 4)};
    // A pixbuf row may be padded beyond size*4 bytes, so rows are addressed by the pixbuf's
    // stride, not by the width.
    const int stride = gdk_pixbuf_get_rowstride(*scaled);
    const guchar* pixels = gdk_pixbuf_get_pixels(*scaled);
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        const guchar* rgba = pixels + size_t(y) * stride + size_t(x) * 4;
        uint8_t* argb = &p.argb[(size_t(y) * size + x) * 4];
        // RGBA becomes ARGB: byte 0 takes alpha, then red, green, blue. An opaque red pixel
        // (255,0,0,255) becomes (255,255,0,0), the network byte order of StatusNotifierItem
        // pixmaps.
        argb[0] = rgba[3];
        argb[1] = rgba[0];
        argb[2] = rgba[1];
        argb[3] = rgba[2];
      }
    }
    // Released once its pixels are copied.
    g_object_unref(*scaled);
    out.push_back(std::move(p));
  }
  g_object_unref(*base);
  // On a failure the pixmaps already made are dropped and the first error is returned.
  if (!result) return result;
  return out;
}

// Modifiers always come in a fixed order (Control, Alt, Shift, Super), whatever order mods holds
// them in. Control+Shift with the q key gives {"Control", "Shift", "q"}. A key value without a
// name gives an empty last entry.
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

// ---------------------------------------------------------------------------------------
// The watch

struct SniWatch::State {
  // Called with each change of the reported value, never with a repeat.
  Callback on_change;
  // The session bus address. It is the reported value while a host is registered, so an item can
  // be shown on that same bus.
  std::string address;
  GDBusConnection* connection = nullptr;
  GCancellable* cancellable = nullptr;
  // Ids of the name watch and the signal subscription; 0 means not set up, which the destructor
  // checks.
  guint watch = 0;
  guint subscription = 0;
  // Whether the watcher's name has an owner. While it has none, answers and signals are ignored.
  bool watcher_present = false;
  uint64_t attempt = 0;  // of the host query
  // The last value reported: the bus address while a host is registered, else empty.
  std::optional<std::string> last;

  // Notifies only on a change. Two answers saying a host is registered call on_change once.
  void report(const std::optional<std::string>& value) {
    if (last == value) return;
    last = value;
    on_change(value);
  }
};

namespace {

using WatchState = SniWatch::State;

// Whether a watcher's answer to the question below says a host is registered.
bool host_registered(GVariant* reply) {
  // Takes ownership of reply and unrefs it. A failed call (null reply) or a non-boolean value
  // counts as no host.
  if (!reply) return false;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  const bool host = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return host;
}

// The question to the watcher: is a host registered? Never starts a watcher that is not running.
GVariant* host_question() { return g_variant_new("(ss)", kWatcherInterface, "IsStatusNotifierHostRegistered"); }
// Asked before the first icon shows, the question may hold up the start for this long at most.
constexpr int kFirstQuestionTimeoutMs = 1000;

// Owns its Pending, so the Pending is freed on every path. The reply is finished and released even
// when the answer turns out moot.
void on_host_answer(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending<WatchState>> pending(static_cast<Pending<WatchState>*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  auto s = pending->current();
  const bool host = host_registered(reply);
  drop_error(error);
  // Reported only if this is the latest question and the watcher is still present. A vanished
  // watcher has already reported no host.
  if (s && s->watcher_present) s->report(host ? std::optional(s->address) : std::nullopt);
}

// Each question bumps attempt, so with several in flight only the answer to the last one is
// reported. The cancellable lets the destructor abort it.
void ask_for_host(const std::shared_ptr<WatchState>& s) {
  g_dbus_connection_call(s->connection, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                         host_question(), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, s->cancellable,
                         on_host_answer, new Pending<WatchState>{s, ++s->attempt});
}

// GLib also calls this right after the watch starts if the watcher already exists. That makes the
// synchronous first answer get asked again asynchronously.
void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
  auto s = static_cast<std::weak_ptr<WatchState>*>(data)->lock();
  if (!s) return;
  s->watcher_present = true;
  ask_for_host(s);
}

// Reports no host at once, without asking anyone.
void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
  auto s = static_cast<std::weak_ptr<WatchState>*>(data)->lock();
  if (!s) return;
  s->watcher_present = false;
  ++s->attempt;  // an answer still on its way is moot
  s->report(std::nullopt);
}

// Receives every signal of the watcher interface at the watcher's path. Only host registration
// changes start a new question, and its answer, not the signal's name, decides what is reported.
void on_watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant*,
                       gpointer data) {
  auto s = static_cast<std::weak_ptr<WatchState>*>(data)->lock();
  if (!s || !s->watcher_present) return;
  const std::string_view name(signal);
  if (name == "StatusNotifierHostRegistered" || name == "StatusNotifierHostUnregistered") ask_for_host(s);
}

}  // namespace

// Sets up in order: the address, a private connection, a first synchronous answer, then the signal
// subscription and the name watch. Any failure before the subscription leaves nothing watched.
SniWatch::SniWatch(Callback on_change) : state_(std::make_shared<State>()) {
  State& s = *state_;
  s.on_change = std::move(on_change);
  GError* error = nullptr;
  // A connection of our own: the shared session connection ends the process when the bus goes.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  drop_error(error);
  // Without a session bus address nothing is set up: current() stays empty and on_change is never
  // called.
  if (!address) return;
  s.address = address;
  g_free(address);
  // Opened synchronously with kBusFlags, so the connection registers on the bus before it is used.
  s.connection = g_dbus_connection_new_for_address_sync(s.address.c_str(), kBusFlags, nullptr, nullptr, &error);
  drop_error(error);
  // With no connection there is nothing to watch; the state stays as in the empty-address case.
  if (!s.connection) return;
  s.cancellable = g_cancellable_new();
  // The first answer now (no watcher: the call fails at once).
  GVariant* reply = g_dbus_connection_call_sync(
      s.connection, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get", host_question(),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kFirstQuestionTimeoutMs, nullptr, &error);
  drop_error(error);
  // Set directly, without on_change, so the first value is available through current() once
  // construction ends.
  if (host_registered(reply)) s.last = s.address;
  // The sender is not matched by name: the watcher's name may change hands, and a signal only
  // makes us ask the name's current owner again.
  s.subscription = g_dbus_connection_signal_subscribe(s.connection, nullptr, kWatcherInterface, nullptr, kWatcherPath,
                                                      nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_watcher_signal,
                                                      holder(state_), free_holder<State>);
  // Told when the watcher comes and goes, and when the bus itself goes (vanished).
  s.watch =
      g_bus_watch_name_on_connection(s.connection, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared,
                                     on_watcher_vanished, holder(state_), free_holder<State>);
}

// Empty until a host is seen; otherwise the session bus address.
const std::optional<std::string>& SniWatch::current() const { return state_->last; }

// Bumps attempt first, so any answer that still arrives is moot. Cancelling then makes pending
// calls finish early. The holders given to the watch and the subscription are freed by GLib when
// those end.
SniWatch::~SniWatch() {
  State& s = *state_;
  ++s.attempt;
  if (s.cancellable) {
    g_cancellable_cancel(s.cancellable);
    g_object_unref(s.cancellable);
  }
  if (s.watch) g_bus_unwatch_name(s.watch);
  if (s.connection) {
    if (s.subscription) g_dbus_connection_signal_unsubscribe(s.connection, s.subscription);
    // The connection is private to this watch, so it is closed here explicitly.
    g_dbus_connection_close(s.connection, nullptr, nullptr, nullptr);
    g_object_unref(s.connection);
  }
}

// ---------------------------------------------------------------------------------------
// The item

struct SniItem::State {
  SniItemSpec spec;
  Handlers handlers;
  // A fresh connection for each showing; null while hidden.
  GDBusConnection* connection = nullptr;
  GCancellable* cancellable = nullptr;
  guint item_object = 0;
  guint menu_object = 0;
  // The well-known name requested for this showing, which is what the watcher is told.
  std::string bus_name;
  // Bumped by every withdraw, so each answer belonging to an earlier showing is ignored.
  uint64_t attempt = 0;  // of `show`

  // Undoes whatever part of show() has happened. Each step checks whether it was done and the
  // fields end reset, so on a hidden item this only bumps attempt. Closing the connection also
  // gives up the name.
  void withdraw() {
    ++attempt;
    if (cancellable) {
      g_cancellable_cancel(cancellable);
      g_object_unref(cancellable);
      cancellable = nullptr;
    }
    if (connection) {
      if (item_object) g_dbus_connection_unregister_object(connection, item_object);
      if (menu_object) g_dbus_connection_unregister_object(connection, menu_object);
      g_dbus_connection_close(connection, nullptr, nullptr, nullptr);
      g_object_unref(connection);
    }
    connection = nullptr;
    item_object = menu_object = 0;
    bus_name.clear();
  }

  // Used by the asynchronous steps of show(): withdraws, then tells the handler that showing
  // failed.
  void fail() {
    withdraw();
    if (handlers.shown) handlers.shown(false);
  }

  // The menu's items, in order; dbusmenu numbers them from 1 (0 is the root).
  std::vector<GtkWidget*> menu_items() const {
    std::vector<GtkWidget*> out;
    if (!spec.menu) return out;
    GList* children = gtk_container_get_children(GTK_CONTAINER(spec.menu));
    for (GList* l = children; l; l = l->next) out.push_back(GTK_WIDGET(l->data));
    g_list_free(children);
    return out;
  }
};

namespace {

using ItemState = SniItem::State;

// ---- org.kde.StatusNotifierItem ----

GVariant* item_property(const ItemState& s, std::string_view name) {
  // An unknown name gives null, which on_item_get turns into an UnknownProperty error.
  const SniItemSpec& spec = s.spec;
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(spec.id.c_str());
  if (name == "Title") return g_variant_new_string(spec.title.c_str());
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  // With pixmaps present the name is empty, so hosts use IconPixmap. Only an item without any
  // falls back to the theme icon "image-missing".
  if (name == "IconName") return g_variant_new_string(spec.icon.empty() ? "image-missing" : "");
  if (name == "IconPixmap") return pixmaps_variant(spec.icon);
  if (name == "OverlayIconName" || name == "AttentionIconName") return g_variant_new_string("");
  // Tooltip: no icon name and no pixmaps, the tooltip text as its title, and an empty body.
  if (name == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", pixmaps_variant({}), spec.tooltip.c_str(), "");
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  // kNoMenuPath when there is no GTK menu; the menu object is only registered when there is one.
  if (name == "Menu") return g_variant_new_object_path(spec.menu ? kMenuPath : kNoMenuPath);
  return nullptr;
}

GVariant* on_item_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError** error,
                      gpointer data) {
  auto s = static_cast<std::weak_ptr<ItemState>*>(data)->lock();
  // Once the item state is gone, every property read fails as unknown.
  GVariant* value = s ? item_property(*s, name) : nullptr;
  if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property \"%s\"", name);
  return value;
}

// Item methods: activations go to the handlers after the caller is answered.
void on_item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
                  GDBusMethodInvocation* invocation, gpointer data) {
  auto s = static_cast<std::weak_ptr<ItemState>*>(data)->lock();
  const std::string_view name(method);
  if (!s) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT, "the item is gone");
    return;
  }
  // The answer first: a handler may end the program or withdraw the item.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  // Scroll carries (is), not (ii), so it returns before the arguments are read, and it does
  // nothing.
  if (name == "Scroll") return;
  gint32 x = 0, y = 0;
  g_variant_get(parameters, "(ii)", &x, &y);
  const PhysicalPosition at{x, y};
  // Activate maps to the left button and SecondaryActivate to the middle one; ContextMenu passes
  // only the position.
  if (name == "Activate" && s->handlers.activate) s->handlers.activate(MouseButton::Left, at);
  if (name == "SecondaryActivate" && s->handlers.activate) s->handlers.activate(MouseButton::Middle, at);
  if (name == "ContextMenu" && s->handlers.context_menu) s->handlers.context_menu(at);
}

// No setter: every property is read-only.
const GDBusInterfaceVTable kItemVTable = {on_item_call, on_item_get, nullptr, {}};

// ---- com.canonical.dbusmenu ----

constexpr guint32 kMenuRevision = 1;  // the menu never changes once exported

using Names = std::set<std::string, std::less<>>;

// Duplicate names collapse. The "&s" strings are borrowed from array, and they are copied into the
// set before the caller unrefs it.
Names names_of(GVariant* array) {
  Names out;
  GVariantIter it;
  g_variant_iter_init(&it, array);
  const gchar* name = nullptr;
  while (g_variant_iter_next(&it, "&s", &name)) out.emplace(name);
  return out;
}

// The properties of item `id` (0: the root), only those in `wanted` unless it is empty.
GVariant* menu_item_properties(const std::vector<GtkWidget*>& items, int id, const Names& wanted) {
  // Collects an item's properties into one a{sv}, filtered by wanted.
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  // Each value is built before the filter check, so an unwanted one is sunk and freed rather than
  // leaked. With wanted {"label"}, only the label survives.
  auto add = [&](const char* name, GVariant* value) {
    if (wanted.empty() || wanted.contains(std::string_view(name)))
      g_variant_builder_add(&b, "{sv}", name, value);
    else
      g_variant_unref(g_variant_ref_sink(value));
  };
  // The root exposes only children-display, which marks it as holding a submenu.
  if (id == 0) {
    add("children-display", g_variant_new_string("submenu"));
    return g_variant_builder_end(&b);
  }
  // The caller has checked the id with known_id; id 1 is items[0].
  GtkWidget* item = items[size_t(id) - 1];
  add("visible", g_variant_new_boolean(gtk_widget_get_visible(item)));
  // Separators carry only visible and type.
  if (GTK_IS_SEPARATOR_MENU_ITEM(item)) {
    add("type", g_variant_new_string("separator"));
    return g_variant_builder_end(&b);
  }
  add("label", g_variant_new_string(menu_label(gtk_menu_item_get_label(GTK_MENU_ITEM(item))).c_str()));
  add("enabled", g_variant_new_boolean(gtk_widget_get_sensitive(item)));
  guint key = 0;
  GdkModifierType mods = GdkModifierType(0);
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
  // The shortcut comes from the item's child when that child is an accel label. A key of 0 means
  // no accelerator, and then no shortcut property.
  if (GTK_IS_ACCEL_LABEL(label)) gtk_accel_label_get_accel(GTK_ACCEL_LABEL(label), &key, &mods);
  if (key) {
    GVariantBuilder keys;
    g_variant_builder_init(&keys, G_VARIANT_TYPE("as"));
    for (const std::string& k : dbusmenu_shortcut(key, mods)) g_variant_builder_add(&keys, "s", k.c_str());
    GVariantBuilder shortcut;
    // A dbusmenu shortcut is a list of key combinations; here it has one, e.g. [["Control", "q"]].
    g_variant_builder_init(&shortcut, G_VARIANT_TYPE("aas"));
    g_variant_builder_add_value(&shortcut, g_variant_builder_end(&keys));
    add("shortcut", g_variant_builder_end(&shortcut));
  }
  return g_variant_builder_end(&b);
}

// Valid ids run from 0 (the root) to items.size(). With 3 items that is 0 to 3; negative ids and 4
// are unknown.
bool known_id(const std::vector<GtkWidget*>& items, int id) { return id >= 0 && size_t(id) <= items.size(); }

// (ia{sv}av): the item, and its children down to `depth` levels (-1: all).
GVariant* menu_layout(const std::vector<GtkWidget*>& items, int id, int depth, const Names& wanted) {
  // Only the root gets children. A depth of 0 leaves them out, and any other depth lists every
  // item. GetLayout(0, 1, []) gives the root with all items; a layout for an item id is that item
  // alone.
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  if (id == 0 && depth != 0) {
    for (size_t i = 1; i <= items.size(); ++i)
      g_variant_builder_add(&children, "v", menu_layout(items, int(i), depth - 1, wanted));
  }
  // Passing &children ends that builder inside g_variant_new.
  return g_variant_new("(i@a{sv}av)", id, menu_item_properties(items, id, wanted), &children);
}

// Answers InvalidArgs for an id outside 0..items.size().
void unknown_id(GDBusMethodInvocation* invocation, int id) {
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no menu item %d", id);
}

// A "clicked" event activates the GTK menu item, which reports the activation as its own click would.
void menu_event(const std::vector<GtkWidget*>& items, int id, std::string_view event) {
  // Any other event, and any event on the root, is ignored.
  if (event != "clicked" || id == 0) return;
  GtkWidget* item = items[size_t(id) - 1];
  // Disabled items and separators ignore clicks even if a host sends them.
  if (gtk_widget_get_sensitive(item) && !GTK_IS_SEPARATOR_MENU_ITEM(item)) gtk_menu_item_activate(GTK_MENU_ITEM(item));
}

// Menu methods: every id is checked with known_id against the children as they are when the call
// arrives.
void on_menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
                  GDBusMethodInvocation* invocation, gpointer data) {
  auto s = static_cast<std::weak_ptr<ItemState>*>(data)->lock();
  if (!s) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT, "the menu is gone");
    return;
  }
  // A snapshot of the children, so all ids in this call refer to one list.
  const std::vector<GtkWidget*> items = s->menu_items();
  const std::string_view name(method);
  if (name == "GetLayout") {
    gint32 parent = 0, depth = 0;
    GVariant* props = nullptr;
    // The "@as" form takes a reference, which is released once the names are copied.
    g_variant_get(parameters, "(ii@as)", &parent, &depth, &props);
    const Names wanted = names_of(props);
    g_variant_unref(props);
    if (!known_id(items, parent)) return unknown_id(invocation, parent);
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(u@(ia{sv}av))", kMenuRevision, menu_layout(items, parent, depth, wanted)));
  } else if (name == "GetGroupProperties") {
    GVariant* ids = nullptr;
    GVariant* props = nullptr;
    g_variant_get(parameters, "(@ai@as)", &ids, &props);
    const Names wanted = names_of(props);
    std::vector<int> asked;
    GVariantIter it;
    g_variant_iter_init(&it, ids);
    gint32 id = 0;
    while (g_variant_iter_next(&it, "i", &id)) asked.push_back(id);
    g_variant_unref(ids);
    g_variant_unref(props);
    // No ids asks for every item.
    if (asked.empty())
      for (size_t i = 0; i <= items.size(); ++i) asked.push_back(int(i));
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
    // Unknown ids are left out of the answer instead of failing the call.
    for (int i : asked)
      if (known_id(items, i)) g_variant_builder_add(&b, "(i@a{sv})", i, menu_item_properties(items, i, wanted));
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&b)));
  } else if (name == "GetProperty") {
    gint32 id = 0;
    const gchar* prop = nullptr;
    g_variant_get(parameters, "(i&s)", &id, &prop);
    if (!known_id(items, id)) return unknown_id(invocation, id);
    // Filtering to the one name builds only that property. A property the item lacks, such as
    // "label" on a separator, yields null and an InvalidArgs error.
    GVariant* all = menu_item_properties(items, id, Names{prop});
    GVariant* value = g_variant_lookup_value(all, prop, nullptr);
    // all is floating: sinking and then unreffing frees it, while value holds its own reference.
    g_variant_unref(g_variant_ref_sink(all));
    if (!value) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                            "menu item %d has no property \"%s\"", id, prop);
      return;
    }
    // The (v) wrapper takes its own reference, so value is unreffed afterwards.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    g_variant_unref(value);
  } else if (name == "Event") {
    gint32 id = 0;
    const gchar* event = nullptr;
    // The nulls skip the event's data and timestamp.
    g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
    if (!known_id(items, id)) return unknown_id(invocation, id);
    // The event name is copied, and the call is answered before the event is acted on, as in
    // on_item_call.
    const std::string what(event);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    menu_event(items, id, what);
  } else if (name == "EventGroup") {
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    std::vector<std::pair<int, std::string>> events;
    // Events on unknown ids come back as idErrors. The rest run after the answer, in the order
    // sent.
    GVariant* group = g_variant_get_child_value(parameters, 0);
    GVariantIter it;
    g_variant_iter_init(&it, group);
    gint32 id = 0;
    const gchar* event = nullptr;
    while (g_variant_iter_next(&it, "(i&svu)", &id, &event, nullptr, nullptr)) {
      if (known_id(items, id))
        events.emplace_back(id, event);
      else
        g_variant_builder_add(&errors, "i", id);
    }
    g_variant_unref(group);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
    for (const auto& [i, e] : events) menu_event(items, i, e);
  } else if (name == "AboutToShow") {
    gint32 id = 0;
    g_variant_get(parameters, "(i)", &id);
    if (!known_id(items, id)) return unknown_id(invocation, id);
    // The menu is rebuilt from GTK on every request, so no update is ever needed.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else if (name == "AboutToShowGroup") {
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    GVariant* ids = g_variant_get_child_value(parameters, 0);
    GVariantIter it;
    g_variant_iter_init(&it, ids);
    gint32 id = 0;
    while (g_variant_iter_next(&it, "i", &id))
      if (!known_id(items, id)) g_variant_builder_add(&errors, "i", id);
    g_variant_unref(ids);
    // Never asks for updates; only unknown ids come back, as errors.
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                  g_variant_builder_end(&errors)));
  } else {
    // Any method not in the interface.
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method \"%s\"",
                                          method);
  }
}

// Needs no item state: each value is fixed or read from GTK's default text direction.
GVariant* on_menu_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError** error,
                      gpointer) {
  const std::string_view n(name);
  if (n == "Version") return g_variant_new_uint32(3);
  if (n == "TextDirection")
    return g_variant_new_string(gtk_widget_get_default_direction() == GTK_TEXT_DIR_RTL ? "rtl" : "ltr");
  if (n == "Status") return g_variant_new_string("normal");
  // An empty list: icons are sent as pixmaps, not looked up in a theme path.
  if (n == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property \"%s\"", name);
  return nullptr;
}

const GDBusInterfaceVTable kMenuVTable = {on_menu_call, on_menu_get, nullptr, {}};

// ---- registration: connect, export, take the name, register with the watcher ----

void on_registered(GObject* source, GAsyncResult* result, gpointer data) {
  // Last step of show(): the watcher accepted the item, or the call failed, which withdraws it.
  std::unique_ptr<Pending<ItemState>> pending(static_cast<Pending<ItemState>*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  drop_error(error);
  if (reply) g_variant_unref(reply);
  auto s = pending->current();
  if (!s) return;
  // The watcher refused the item or the call failed.
  if (!reply) return s->fail();
  if (s->handlers.shown) s->handlers.shown(true);
}

// Handles the RequestName reply. 1 means the name was granted. Any other outcome, or a failed call
// (outcome stays 0), fails the showing.
void on_name(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending<ItemState>> pending(static_cast<Pending<ItemState>*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  drop_error(error);
  guint32 outcome = 0;
  if (reply) {
    g_variant_get(reply, "(u)", &outcome);
    g_variant_unref(reply);
  }
  auto s = pending->current();
  if (!s) return;
  constexpr guint32 kPrimaryOwner = 1;
  if (outcome != kPrimaryOwner) return s->fail();
  // The same Pending moves on to the next step, so it stays tied to the attempt that began show().
  g_dbus_connection_call(s->connection, kWatcherName, kWatcherPath, kWatcherInterface, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", s->bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, s->cancellable,
                         on_registered, pending.release());
}

// First step of show(): the new connection exports the item and the menu, then asks for a name.
void on_item_connected(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending<ItemState>> pending(static_cast<Pending<ItemState>*>(data));
  GError* error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_finish(result, &error);
  drop_error(error);
  auto s = pending->current();
  // A connection made for an attempt that is no longer current is closed at once, so a late answer
  // leaves nothing exported.
  if (!s) {
    if (connection) {
      g_dbus_connection_close(connection, nullptr, nullptr, nullptr);
      g_object_unref(connection);
    }
    return;
  }
  if (!connection) return s->fail();
  s->connection = connection;
  // Each registration gets its own holder, which GLib frees when the object is unregistered.
  s->item_object = g_dbus_connection_register_object(connection, kItemPath, item_interface(), &kItemVTable, holder(s),
                                                     free_holder<ItemState>, nullptr);
  if (s->spec.menu)
    s->menu_object = g_dbus_connection_register_object(connection, kMenuPath, menu_interface(), &kMenuVTable, holder(s),
                                                       free_holder<ItemState>, nullptr);
  // A failed registration ends the attempt. withdraw unregisters whichever object did register.
  if (!s->item_object || (s->spec.menu && !s->menu_object)) return s->fail();
  // A name of its own for each showing: the name of a closed connection may not be free yet.
  static unsigned next_number = 0;
  // With pid 1234 the names run org.kde.StatusNotifierItem-1234-1, -1234-2 and so on, one per
  // showing in this process.
  s->bus_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++next_number);
  // DBUS_NAME_FLAG_DO_NOT_QUEUE: if the name is taken, the request fails at once instead of
  // waiting in line.
  constexpr guint32 kDoNotQueue = 4;
  g_dbus_connection_call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "RequestName", g_variant_new("(su)", s->bus_name.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, s->cancellable, on_name, pending.release());
}

}  // namespace

// Only stores spec and handlers; nothing touches the bus until show().
SniItem::SniItem(SniItemSpec spec, Handlers handlers) : state_(std::make_shared<State>()) {
  state_->spec = std::move(spec);
  state_->handlers = std::move(handlers);
}

// Drops everything on the bus; answers still on their way find no state and are ignored.
SniItem::~SniItem() { state_->withdraw(); }

// Starts over each time. The previous connection, name and registration are dropped, and attempt
// is bumped so every answer of an earlier showing is moot. The outcome arrives later through
// handlers.shown.
void SniItem::show(const std::string& bus_address) {
  State& s = *state_;
  s.withdraw();
  s.cancellable = g_cancellable_new();
  g_dbus_connection_new_for_address(bus_address.c_str(), kBusFlags, nullptr, s.cancellable, on_item_connected,
                                    new Pending<State>{state_, s.attempt});
}

// Withdraws without calling handlers.shown.
void SniItem::hide() { state_->withdraw(); }

}  // namespace qv::webshell::gtk
