// The portal's GlobalShortcuts client over GDBus: one session per bound key (portals bind a
// session's shortcuts once, so a new key gets a new session and the old one is closed), the
// Request/Response pattern for CreateSession and BindShortcuts, and Activated/Deactivated of our
// session's shortcut as press and release.
#include "platform/desktop/input/global_shortcuts_portal.h"

#include "platform/desktop/input/virtual_keys.h"
#include "platform/desktop/portal/desktop_portal.h"

#include <X11/Xlib.h>
#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <string_view>
#include <vector>

namespace qv::desktop::input {

namespace {

constexpr char kShortcutsInterface[] = "org.freedesktop.portal.GlobalShortcuts";
constexpr char kShortcutId[] = "push-to-talk";
constexpr char kShortcutDescription[] = "Push-to-talk";

std::atomic<uint32_t> wanted_key{0};

// The main contexts of the threads whose portal clients follow `wanted_key`.
std::mutex contexts_mutex;
std::vector<GMainContext*> contexts;

thread_local GlobalShortcutsPortal::State* this_thread_portal = nullptr;

gboolean apply_wanted_key(gpointer);

}  // namespace

struct GlobalShortcutsPortal::State {
  GDBusConnection* bus = nullptr;
  GMainContext* context = nullptr;
  GCancellable* cancellable = g_cancellable_new();
  KeyHandler on_key;
  uint32_t key = 0;         // the key of the binding under way or made
  uint64_t generation = 0;  // of that binding: answers for older ones are stale
  std::string session;      // its session, once created
  bool pressed = false;
  unsigned next_token = 0;
  std::set<guint> subscriptions;  // Activated, Deactivated and the pending Responses

  // Ends without reporting: whoever owns the portal is going away too.
  ~State() {
    close_session();
    g_cancellable_cancel(cancellable);
    for (guint id : subscriptions) g_dbus_connection_signal_unsubscribe(bus, id);
    g_object_unref(cancellable);
    g_object_unref(bus);
  }

  void bind(uint32_t vk) {
    if (vk == key) return;
    release();
    close_session();
    key = vk;
    ++generation;
    std::string trigger = shortcut_trigger(vk);
    if (!trigger.empty()) create_session(trigger);
  }

  // A binding that failed or ended is forgotten, so that choosing the same key again retries it.
  void forget() {
    release();
    close_session();
    key = 0;
    ++generation;
  }

  // A key the portal reports held is let go when its binding ends, so its release is not lost.
  void release() {
    if (!pressed) return;
    pressed = false;
    on_key(key, false);
  }

  void close_session() {
    if (!session.empty()) close(session);
    session.clear();
  }

  void close(const std::string& session_handle) {
    g_dbus_connection_call(bus, portal::kBusName, session_handle.c_str(), portal::kSessionInterface, "Close", nullptr,
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }

  std::string token() { return "quorvella" + std::to_string(++next_token); }

  void create_session(const std::string& trigger) {
    std::string handle_token = token();
    std::string session_token = token();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(handle_token.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(session_token.c_str()));
    request("CreateSession", g_variant_new("(a{sv})", &options), handle_token,
            [trigger](State& self, bool current, uint32_t response, GVariant* results) {
              const char* handle = nullptr;
              if (response != 0 || (!g_variant_lookup(results, "session_handle", "&s", &handle) &&
                                    !g_variant_lookup(results, "session_handle", "&o", &handle))) {
                if (current) self.forget();
                return;
              }
              if (!current) {
                // A key chosen meanwhile has its own session: this one is not needed.
                self.close(handle);
                return;
              }
              self.session = handle;
              self.bind_shortcut(trigger);
            });
  }

  void bind_shortcut(const std::string& trigger) {
    std::string handle_token = token();
    GVariantBuilder shortcut;
    g_variant_builder_init(&shortcut, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&shortcut, "{sv}", "description", g_variant_new_string(kShortcutDescription));
    g_variant_builder_add(&shortcut, "{sv}", "preferred_trigger", g_variant_new_string(trigger.c_str()));
    GVariantBuilder shortcuts;
    g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
    g_variant_builder_add(&shortcuts, "(sa{sv})", kShortcutId, &shortcut);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(handle_token.c_str()));
    // No parent window: ours is an X window, which a Wayland portal cannot name.
    request("BindShortcuts", g_variant_new("(oa(sa{sv})sa{sv})", session.c_str(), &shortcuts, "", &options),
            handle_token, [](State& self, bool current, uint32_t response, GVariant*) {
              if (current && response != 0) self.forget();  // declined
            });
  }

  struct Pending;

  // Calls a portal method that answers through a Request object. The object's path follows from
  // our handle token, so its Response is subscribed to before the call and cannot be missed.
  template <class Done>
  void request(const char* method, GVariant* parameters, const std::string& handle_token, Done done);

  void on_shortcut(bool activated, GVariant* parameters) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;  // not the documented signal
    const char* session_handle = nullptr;
    const char* id = nullptr;
    g_variant_get(parameters, "(&o&st@a{sv})", &session_handle, &id, nullptr, nullptr);
    if (session.empty() || session != session_handle || std::string_view(id) != kShortcutId) return;
    if (pressed == activated) return;
    pressed = activated;
    on_key(key, activated);
  }
};

// One pending Response: whom it is for and what to do with it.
struct GlobalShortcutsPortal::State::Pending {
  State* state;
  uint64_t generation;
  guint subscription = 0;
  std::function<void(State&, bool, uint32_t, GVariant*)> done;
};

template <class Done>
void GlobalShortcutsPortal::State::request(const char* method, GVariant* parameters, const std::string& handle_token,
                                           Done done) {
  auto* pending = new Pending{this, generation, 0, std::move(done)};
  std::string path = portal::object_path(bus, handle_token);
  pending->subscription = g_dbus_connection_signal_subscribe(
      bus, portal::kBusName, portal::kRequestInterface, "Response", path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection* bus, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
         gpointer data) {
        auto* pending = static_cast<Pending*>(data);
        State& self = *pending->state;
        guint32 response = 2;
        GVariant* results = nullptr;
        if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})")))
          g_variant_get(parameters, "(u@a{sv})", &response, &results);
        auto done = std::move(pending->done);
        bool current = pending->generation == self.generation;
        self.subscriptions.erase(pending->subscription);
        g_dbus_connection_signal_unsubscribe(bus, pending->subscription);  // frees `pending`
        if (results) {
          done(self, current, response, results);
          g_variant_unref(results);
        }
      },
      pending, [](gpointer data) { delete static_cast<Pending*>(data); });
  subscriptions.insert(pending->subscription);

  struct Call {
    State* state;
    guint subscription;
    uint64_t generation;
  };
  g_dbus_connection_call(
      bus, portal::kBusName, portal::kObjectPath, kShortcutsInterface, method, parameters, G_VARIANT_TYPE("(o)"),
      G_DBUS_CALL_FLAGS_NONE, -1, cancellable,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* call = static_cast<Call*>(data);
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply) {
          g_variant_unref(reply);
        } else {
          // No portal, or it refused: no Response will come. After a cancel the state is gone.
          if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            State& self = *call->state;
            if (self.subscriptions.erase(call->subscription))
              g_dbus_connection_signal_unsubscribe(self.bus, call->subscription);
            if (call->generation == self.generation) self.forget();
          }
          g_error_free(error);
        }
        delete call;
      },
      new Call{this, pending->subscription, generation});
}

namespace {

gboolean apply_wanted_key(gpointer) {
  if (this_thread_portal) this_thread_portal->bind(wanted_key.load());
  return G_SOURCE_REMOVE;
}

}  // namespace

void set_global_shortcut_key(uint32_t vk) {
  wanted_key.store(vk);
  std::lock_guard lock(contexts_mutex);
  for (GMainContext* context : contexts) g_main_context_invoke(context, apply_wanted_key, nullptr);
}

std::string shortcut_trigger(uint32_t vk) {
  uint32_t keysym = keysym_from_virtual_key(vk);
  const char* name = keysym ? XKeysymToString(keysym) : nullptr;
  return name ? name : "";
}

std::unique_ptr<GlobalShortcutsPortal> GlobalShortcutsPortal::open(GMainContext* context, KeyHandler on_key) {
  GDBusConnection* bus = portal::open_session_bus();
  if (!bus) return nullptr;
  auto state = std::make_unique<State>();
  state->bus = bus;
  state->context = context;
  state->on_key = std::move(on_key);
  for (bool activated : {true, false}) {
    auto handler =
        activated ? +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                        gpointer data) { static_cast<State*>(data)->on_shortcut(true, parameters); }
                  : +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                        gpointer data) { static_cast<State*>(data)->on_shortcut(false, parameters); };
    state->subscriptions.insert(g_dbus_connection_signal_subscribe(
        bus, portal::kBusName, kShortcutsInterface, activated ? "Activated" : "Deactivated", portal::kObjectPath,
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE, handler, state.get(), nullptr));
  }
  // The portal may end our session itself (the user revoked it): a key it held is let go.
  state->subscriptions.insert(g_dbus_connection_signal_subscribe(
      bus, portal::kBusName, portal::kSessionInterface, "Closed", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*, GVariant*, gpointer data) {
        auto& self = *static_cast<State*>(data);
        if (self.session.empty() || self.session != path) return;
        self.session.clear();
        self.forget();
      },
      state.get(), nullptr));
  this_thread_portal = state.get();
  {
    std::lock_guard lock(contexts_mutex);
    contexts.push_back(g_main_context_ref(context));
  }
  state->bind(wanted_key.load());
  return std::unique_ptr<GlobalShortcutsPortal>(new GlobalShortcutsPortal(std::move(state)));
}

GlobalShortcutsPortal::GlobalShortcutsPortal(std::unique_ptr<State> state) : state_(std::move(state)) {}

GlobalShortcutsPortal::~GlobalShortcutsPortal() {
  {
    std::lock_guard lock(contexts_mutex);
    auto it = std::ranges::find(contexts, state_->context);
    if (it != contexts.end()) {
      g_main_context_unref(*it);
      contexts.erase(it);
    }
  }
  if (this_thread_portal == state_.get()) this_thread_portal = nullptr;
}

}  // namespace qv::desktop::input
