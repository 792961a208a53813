// The portal's GlobalShortcuts client: one session for the key being bound (a session's
// shortcuts are bound once, so a new key gets a new session and the old one is closed),
// CreateSession and BindShortcuts through the portal's Request exchange, the shortcut counted
// bound only while the portal lists it, and Activated/Deactivated of it as press and release.
#include "platform/desktop/input/global_shortcuts_portal.h"

#include "platform/desktop/input/virtual_keys.h"
#include "platform/desktop/portal/desktop_portal.h"
#include "platform/glib/owned.h"

#include <X11/Xlib.h>
#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::desktop::input {

namespace {

constexpr char kShortcutsInterface[] = "org.freedesktop.portal.GlobalShortcuts";
constexpr char kShortcutId[] = "push-to-talk";
constexpr char kShortcutDescription[] = "Push-to-talk";

std::atomic<uint32_t> wanted_key{0};

// The main contexts of the threads whose portal clients follow `wanted_key`.
std::mutex contexts_mutex;
std::vector<glib::MainContext> contexts;

thread_local GlobalShortcutsPortal::State* this_thread_portal = nullptr;

// The notices go out once a run (no portal) and once a key (not bound).
std::mutex notices_mutex;
bool no_portal_said = false;
std::set<std::string> not_bound_said;

void say_no_portal() {
  std::lock_guard lock(notices_mutex);
  if (std::exchange(no_portal_said, true)) return;
  std::fputs(kNoGlobalShortcutsNotice, stderr);
  std::fflush(stderr);
}

void say_not_bound(const std::string& trigger) {
  std::lock_guard lock(notices_mutex);
  if (!not_bound_said.insert(trigger).second) return;
  std::fputs(key_not_bound_notice(trigger).c_str(), stderr);
  std::fflush(stderr);
}

// Whether an a(sa{sv}) list of shortcuts holds ours.
bool lists_ours(GVariant* shortcuts) {
  if (!shortcuts || !g_variant_is_of_type(shortcuts, G_VARIANT_TYPE("a(sa{sv})"))) return false;
  for (size_t i = 0, n = g_variant_n_children(shortcuts); i < n; ++i) {
    const char* id = nullptr;
    g_variant_get_child(shortcuts, i, "(&s@a{sv})", &id, nullptr);
    if (std::string_view(id) == kShortcutId) return true;
  }
  return false;
}

gboolean apply_wanted_key(gpointer);

}  // namespace

std::string key_not_bound_notice(const std::string& trigger) {
  return "push-to-talk: the desktop has not bound the key \"" + trigger +
         "\" as a global shortcut (its shortcut settings can assign it), so the push-to-talk key works only while "
         "an X window has the focus\n";
}

struct GlobalShortcutsPortal::State {
  // First, so that it goes last: the requests and the session below close through it.
  std::unique_ptr<portal::Portal> portal;
  KeyHandler on_key;
  GMainContext* context = nullptr;
  uint32_t key = 0;         // the key being bound, waiting for the user, or bound
  uint64_t generation = 0;  // of that binding: the answer of an older interface check is stale
  std::string trigger;
  std::unique_ptr<portal::Request> pending;  // CreateSession or BindShortcuts under way
  std::unique_ptr<portal::Session> session;
  bool bound = false;  // the portal lists our shortcut
  bool pressed = false;
  std::vector<portal::Subscription> signals;

  // Ends without reporting: whoever owns the portal is going away too.
  ~State() {
    signals.clear();
    pending.reset();
    session.reset();
  }

  void bind(uint32_t vk) {
    if (vk == key) return;  // bound, or being bound, or waiting for the user: not again
    unbind();
    key = vk;
    ++generation;
    trigger = shortcut_trigger(vk);
    if (trigger.empty()) return;
    // Whether the portal offers the interface at all: a frontend whose backends lack it does not
    // export it, and an object without the version is no portal of this interface either.
    portal->properties(kShortcutsInterface, [this, generation = generation](Result<glib::Variant> properties) {
      if (generation != this->generation) return;
      uint32_t version = 0;
      if (!properties || !g_variant_lookup(properties->get(), "version", "u", &version) || version == 0) {
        say_no_portal();
        return forget();
      }
      create_session();
    });
  }

  // The key's binding ends: a key the portal reported held is let go, so its release is not lost.
  void unbind() {
    release();
    pending.reset();
    session.reset();
    bound = false;
  }

  // A binding that failed or ended is forgotten, so that choosing the same key again retries it.
  void forget() {
    unbind();
    key = 0;
    ++generation;
  }

  void release() {
    if (!pressed) return;
    pressed = false;
    on_key(key, false);
  }

  // Our one shortcut, as a(sa{sv}) with the documented types: "description" and "preferred_trigger" strings.
  GVariant* shortcuts() const {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&properties, "{sv}", "description", g_variant_new_string(kShortcutDescription));
    g_variant_builder_add(&properties, "{sv}", "preferred_trigger", g_variant_new_string(trigger.c_str()));
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    g_variant_builder_add(&list, "(sa{sv})", kShortcutId, &properties);
    return g_variant_builder_end(&list);
  }

  void create_session() {
    pending = portal->create_session(
        kShortcutsInterface,
        // The shortcuts at CreateSession too: KDE's backend of Plasma 5.27 takes them only from
        // there (an earlier draft of the interface; a frontend that forwards its options lets
        // them through, later ones drop the key). Other backends ignore a key they do not know.
        [this](GVariantBuilder* options) { g_variant_builder_add(options, "{sv}", "shortcuts", shortcuts()); },
        [this](Result<portal::Response> response) {
          const std::string handle = response && response->code == portal::kResponseGranted
                                         ? portal::session_handle(response->results.get())
                                         : std::string();
          if (handle.empty()) {
            say_not_bound(trigger);
            return forget();
          }
          // The portal may end the session itself (the user revoked it): a key it held is let go.
          session = std::make_unique<portal::Session>(*portal, handle, [this] { forget(); });
          bind_shortcut();
        });
  }

  void bind_shortcut() {
    pending = portal->request(
        kShortcutsInterface, "BindShortcuts",
        [this](GVariantBuilder* options) {
          // No parent window: ours is an X window, which a Wayland portal cannot name.
          return g_variant_new("(o@a(sa{sv})sa{sv})", session->path().c_str(), shortcuts(), "", options);
        },
        [this](Result<portal::Response> response) {
          if (!response || response->code != portal::kResponseGranted) {
            say_not_bound(trigger);
            return forget();
          }
          // Answered, but maybe without our shortcut (KDE lists none and opens its shortcut
          // settings): the session is kept for the ShortcutsChanged that lists it once assigned.
          glib::Variant listed =
              glib::take(g_variant_lookup_value(response->results.get(), "shortcuts", G_VARIANT_TYPE("a(sa{sv})")));
          set_bound(lists_ours(listed.get()));
        });
  }

  void set_bound(bool listed) {
    if (!listed) release();
    bound = listed;
    if (!listed) say_not_bound(trigger);
  }

  void on_shortcuts_changed(GVariant* parameters) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oa(sa{sv}))"))) return;
    const char* session_handle = nullptr;
    GVariant* shortcuts = nullptr;
    g_variant_get(parameters, "(&o@a(sa{sv}))", &session_handle, &shortcuts);
    glib::Variant listed(shortcuts);
    if (!session || session->path() != session_handle) return;
    set_bound(lists_ours(listed.get()));
  }

  void on_shortcut(bool activated, GVariant* parameters) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;  // not the documented signal
    const char* session_handle = nullptr;
    const char* id = nullptr;
    g_variant_get(parameters, "(&o&st@a{sv})", &session_handle, &id, nullptr, nullptr);
    if (!bound || !session || session->path() != session_handle || std::string_view(id) != kShortcutId) return;
    if (pressed == activated) return;
    pressed = activated;
    on_key(key, activated);
  }
};

namespace {

gboolean apply_wanted_key(gpointer) {
  if (this_thread_portal) this_thread_portal->bind(wanted_key.load());
  return G_SOURCE_REMOVE;
}

}  // namespace

void set_global_shortcut_key(uint32_t vk) {
  wanted_key.store(vk);
  std::lock_guard lock(contexts_mutex);
  for (const auto& context : contexts) g_main_context_invoke(context.get(), apply_wanted_key, nullptr);
}

std::string shortcut_trigger(uint32_t vk) {
  uint32_t keysym = keysym_from_virtual_key(vk);
  const char* name = keysym ? XKeysymToString(keysym) : nullptr;
  return name ? name : "";
}

std::unique_ptr<GlobalShortcutsPortal> GlobalShortcutsPortal::open(GMainContext* context, KeyHandler on_key) {
  auto portal = portal::Portal::open();
  if (!portal) {
    say_no_portal();
    return nullptr;
  }
  auto state = std::make_unique<State>();
  state->portal = std::move(*portal);
  state->context = context;
  state->on_key = std::move(on_key);
  State* self = state.get();
  state->signals.push_back(
      state->portal->subscribe(kShortcutsInterface, "Activated",
                               [self](const char*, GVariant* parameters) { self->on_shortcut(true, parameters); }));
  state->signals.push_back(
      state->portal->subscribe(kShortcutsInterface, "Deactivated",
                               [self](const char*, GVariant* parameters) { self->on_shortcut(false, parameters); }));
  state->signals.push_back(
      state->portal->subscribe(kShortcutsInterface, "ShortcutsChanged",
                               [self](const char*, GVariant* parameters) { self->on_shortcuts_changed(parameters); }));
  this_thread_portal = self;
  {
    std::lock_guard lock(contexts_mutex);
    contexts.emplace_back(g_main_context_ref(context));
  }
  state->bind(wanted_key.load());
  return std::unique_ptr<GlobalShortcutsPortal>(new GlobalShortcutsPortal(std::move(state)));
}

GlobalShortcutsPortal::GlobalShortcutsPortal(std::unique_ptr<State> state) : state_(std::move(state)) {}

GlobalShortcutsPortal::~GlobalShortcutsPortal() {
  {
    std::lock_guard lock(contexts_mutex);
    auto it = std::ranges::find(contexts, state_->context, [](const auto& owned) { return owned.get(); });
    if (it != contexts.end()) contexts.erase(it);
  }
  if (this_thread_portal == state_.get()) this_thread_portal = nullptr;
}

}  // namespace qv::desktop::input
