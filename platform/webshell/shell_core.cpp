/*
 * Builds the shell around a platform backend and carries page calls, events, windows, menus and
 * tray icons between the page, the program and that backend. `build` makes a fresh random bridge
 * key, writes it into the page scripts, and initialises the components and then the backend.
 * `on_loop_ready` creates the configured windows and then runs the setup hook. Events go both to
 * host listeners and to page subscriptions; page items are queued per window and offered to the
 * backend on the main thread. Page calls are checked against the key, admitted through the
 * context's rules, then sent to the invoke handler, a built-in command area or a named component.
 * Shared tables sit behind separate mutexes, and handlers are copied out under a lock and called
 * outside it.
 */
#include "platform/webshell/shell_core.h"

#include "platform/thread/usable_cores.h"
#include "platform/webshell/bridge_protocol.h"
#include "platform/webshell/command_texts.h"
#include "platform/webshell/commands/command_table.h"
#include "platform/webshell/commands/shell_json.h"
#include "platform/webshell/page_limits.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qv::webshell {

namespace {

// The ids of the program's tray icons made without one: this prefix and a number.
constexpr std::string_view kProgramTrayPrefix = "tray-";

// Fills 32 bytes from `getrandom` and hex-encodes them, high nibble first, into a 64-character
// lowercase key; for example, byte 0xa7 becomes "a7". Any error other than `EINTR` ends with the
// `errno` text.
[[nodiscard]] Result<std::string> make_bridge_key() {
  uint8_t bytes[32];
  size_t filled = 0;
  // Loops because `getrandom` may return fewer bytes than asked; each pass asks only for what is
  // still missing.
  while (filled < sizeof bytes) {
    const ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string("cannot make the bridge key: ") + std::strerror(errno));
    }
    filled += size_t(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (uint8_t b : bytes) {
    key += kHex[b >> 4];
    key += kHex[b & 15];
  }
  return key;
}

// Compares without leaking, through timing, how much of a guessed key was right.
bool same_key(std::string_view a, std::string_view b) {
  // A length mismatch returns at once, so only the length can show in the timing. Equal lengths
  // always scan every byte, ORing the XORs; "ab" against "ac" leaves `diff` at 1 and gives false.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The core's side of one call's answer: answered once, from any thread, delivered to the
// backend's channel on the main thread.
class BridgeReply final : public ReplyChannel {
 public:
  // Holds the core only weakly: once the core is gone, `reply()` drops the answer instead of
  // delivering it.
  BridgeReply(std::weak_ptr<ShellCore> core, std::shared_ptr<ReplyChannel> inner)
      : core_(std::move(core)), inner_(std::move(inner)) {}

  void reply(Result<std::string> answer) override {
    // The first answer wins. A later one, such as a reject after a handler already replied, is
    // ignored.
    if (done_.exchange(true)) return;
    auto core = core_.lock();
    if (!core) return;
    // On the main thread the answer goes straight to the backend's channel. Otherwise it is moved
    // into a task posted to the main loop.
    if (core->backend().is_main_thread()) {
      inner_->reply(std::move(answer));
    } else {
      core->backend().post([inner = inner_, answer = std::move(answer)]() mutable { inner->reply(std::move(answer)); });
    }
  }

  // Between `begin_decision` and `end_decision` an abandon is only recorded, so the handler's
  // decision can settle first. Outside that window it takes the base behaviour at once.
  void abandoned() override {
    {
      // While the handler decides, the core answers what it declined.
      std::lock_guard lock(decision_mutex_);
      if (deciding_) {
        dropped_ = true;
        return;
      }
    }
    ReplyChannel::abandoned();
  }

  // Must be called before the invoke handler runs, and paired with `end_decision` afterwards.
  void begin_decision() {
    std::lock_guard lock(decision_mutex_);
    deciding_ = true;
  }
  // The handler took the call (or not); an invocation it dropped meanwhile is answered now.
  void end_decision(bool taken) {
    bool answer_dropped;
    {
      std::lock_guard lock(decision_mutex_);
      deciding_ = false;
      // A recorded abandon is acted on only if the handler took the call. When it declined,
      // `dispatch` answers command-not-found itself.
      answer_dropped = taken && dropped_;
    }
    if (answer_dropped) ReplyChannel::abandoned();
  }

 private:
  std::weak_ptr<ShellCore> core_;
  std::shared_ptr<ReplyChannel> inner_;
  // Atomic because `reply` may be called from any thread.
  std::atomic<bool> done_{false};
  std::mutex decision_mutex_;
  // Both flags are read and written only under `decision_mutex_`.
  bool deciding_ = false;
  bool dropped_ = false;
};

}  // namespace

// Only the backend is set here. Nothing else is ready until `build` runs.
ShellCore::ShellCore(std::unique_ptr<Backend> backend) : backend_(std::move(backend)) {}

ShellCore::~ShellCore() = default;

// Order matters: the key first, then the scripts that carry it, then the components, and the
// backend last.
Result<> ShellCore::build(ShellContext context) {
  context_ = std::move(context);
  auto key = make_bridge_key();
  if (!key) return std::unexpected(key.error());
  bridge_key_ = std::move(*key);
  page_scripts_.clear();
  // Each script is copied, so `context_.page_scripts` keeps its placeholders. The search resumes
  // just past the inserted key, so the key itself is never rescanned. With a placeholder at 10 and
  // a 64-character key, the next search starts at 74.
  for (std::string script : context_.page_scripts) {
    for (size_t at = script.find(bridge::kKeyPlaceholder); at != std::string::npos;
         at = script.find(bridge::kKeyPlaceholder, at + bridge_key_.size())) {
      script.replace(at, bridge::kKeyPlaceholder.size(), bridge_key_);
    }
    page_scripts_.push_back(std::move(script));
  }
  // The components act before the toolkit opens the display: a second launch hands over and
  // ends without needing one.
  const ShellHandle shell = handle();
  for (const auto& component : components_) {
    if (exit_requested_) return {};  // e.g. a second instance handed over and is ending
    // Counted before `init`, so `run_exit_hooks` also calls `on_exit` for a component whose `init`
    // failed or that asked to exit.
    ++components_begun_;
    const auto entry = context_.component_settings.find(std::string(component->name()));
    // A component with no entry under its name gets null settings.
    const Json* settings = entry == context_.component_settings.end() ? nullptr : &entry->second;
    if (auto done = component->init(shell, settings); !done) {
      return std::unexpected("component \"" + std::string(component->name()) +
                             "\" failed to initialise: " + done.error());
    }
  }
  if (exit_requested_) return {};
  // Reached only if no component asked to exit, so the backend is never initialised for a launch
  // that is handing over.
  return backend_->init(*this);
}

// Windows come before the setup hook, so the hook can find them. The first failure stops
// everything after it.
Result<> ShellCore::on_loop_ready() {
  if (auto made = create_configured_windows(); !made) return made;
  return run_setup();
}

// Windows are made in configured order. On a failure, the windows made before it stay open.
Result<> ShellCore::create_configured_windows() {
  if (exit_requested_) return {};
  for (const auto& window : context_.windows) {
    if (auto made = create_window(window.label, window.options); !made) {
      return std::unexpected("Failed to setup app: " + made.error());
    }
  }
  return {};
}

Result<> ShellCore::run_setup() {
  if (exit_requested_) return {};
  if (setup_) {
    if (auto done = setup_(handle()); !done) {
      return std::unexpected("Failed to setup app: error encountered during setup hook: " + done.error());
    }
  }
  return {};
}

// Sets `tasks_ended_` under the lock, so `spawn_task` refuses from here on. The pool is moved out
// and destroyed outside the lock, because its queued tasks may call `spawn_task`, which takes
// `pool_mutex_`.
void ShellCore::end_tasks() {
  std::unique_ptr<TaskPool> pool;
  {
    std::lock_guard lock(pool_mutex_);
    tasks_ended_ = true;
    pool = std::move(pool_);
  }
  // Runs the tasks already queued (a task they spawn is dropped), then joins the workers.
  pool.reset();
}

// Tasks end first, so no queued task runs against the tables cleared below. Hooks and the
// context's callbacks are dropped last.
void ShellCore::shutdown() {
  end_tasks();
  {
    std::lock_guard lock(windows_mutex_);
    window_handlers_.clear();
  }
  {
    std::lock_guard lock(listeners_mutex_);
    listeners_.clear();
  }
  {
    std::lock_guard lock(pages_mutex_);
    page_subscriptions_.clear();
    pending_events_.clear();
  }
  // Released outside the lock: state that owns threads (push-to-talk hooks, capture sessions)
  // joins them as it goes.
  std::unordered_map<std::type_index, std::shared_ptr<void>> state;
  {
    std::lock_guard lock(state_mutex_);
    state.swap(state_);
  }
  state.clear();
  {
    std::lock_guard lock(menus_mutex_);
    menu_handlers_.clear();
    tray_handlers_.clear();
  }
  // Page objects go before the components.
  page_objects_.clear();
  components_.clear();
  invoke_handler_ = nullptr;
  setup_ = nullptr;
  context_.admit = nullptr;
  context_.asset = nullptr;
}

// ---------------------------------------------------------------------------------------
// Windows

bool ShellCore::has_window(std::string_view label) const {
  // A linear search over the recorded labels.
  std::lock_guard lock(windows_mutex_);
  return std::find(windows_.begin(), windows_.end(), label) != windows_.end();
}

std::vector<std::string> ShellCore::window_labels() const {
  std::lock_guard lock(windows_mutex_);
  return windows_;
}

// The label must be a valid name and not yet used. It is recorded only after the backend has made
// the window.
Result<> ShellCore::create_window(const std::string& label, const WindowOptions& options) {
  if (!valid_name(label)) return std::unexpected(invalid_name("window label", label));
  if (has_window(label)) return std::unexpected("a window with label \"" + label + "\" already exists");
  if (auto made = backend_->create_window(label, options); !made) return made;
  {
    std::lock_guard lock(windows_mutex_);
    windows_.push_back(label);
  }
  // A menu that a page installed for every window comes to new windows too.
  if (auto menu = page_objects_.menu_for_new_window()) (void)backend_->set_window_menu(label, menu);
  return {};
}

// The label is forgotten only if the backend destroyed the window. On an error it stays recorded.
Result<> ShellCore::destroy_window(const std::string& label) {
  if (!has_window(label)) return std::unexpected(window_not_found(label));
  if (auto done = backend_->destroy_window(label); !done) return done;
  forget_window(label);
  return {};
}

// Drops everything keyed by the label: handlers, page subscriptions, queued events, and the page
// objects the window owned.
void ShellCore::forget_window(const std::string& label) {
  {
    std::lock_guard lock(windows_mutex_);
    std::erase(windows_, label);
    window_handlers_.erase(label);
  }
  {
    std::lock_guard lock(pages_mutex_);
    page_subscriptions_.erase(label);
    pending_events_.erase(label);
  }
  page_objects_.forget_window(label);
  page_objects_.release_owner(*this, label);
}

// Each accessor from here down passes the label through `on_window` to the backend call of the
// same name.
Result<bool> ShellCore::query(const std::string& label, WindowQuery query) {
  return on_window(label, [&](Backend& b) { return b.query(label, query); });
}
Result<std::optional<Monitor>> ShellCore::current_monitor(const std::string& label) {
  return on_window(label, [&](Backend& b) { return b.current_monitor(label); });
}
Result<PhysicalPosition> ShellCore::inner_position(const std::string& label) {
  return on_window(label, [&](Backend& b) { return b.inner_position(label); });
}
Result<PhysicalPosition> ShellCore::outer_position(const std::string& label) {
  return on_window(label, [&](Backend& b) { return b.outer_position(label); });
}
Result<PhysicalSize> ShellCore::inner_size(const std::string& label) {
  return on_window(label, [&](Backend& b) { return b.inner_size(label); });
}
Result<PhysicalSize> ShellCore::outer_size(const std::string& label) {
  return on_window(label, [&](Backend& b) { return b.outer_size(label); });
}
Result<double> ShellCore::scale_factor(const std::string& label) {
  return on_window(label, [&](Backend& b) { return b.scale_factor(label); });
}
Result<Theme> ShellCore::theme(const std::string& label) {
  return on_window(label, [&](Backend& b) { return b.theme(label); });
}
Result<std::string> ShellCore::title(const std::string& label) {
  return on_window(label, [&](Backend& b) { return b.title(label); });
}
Result<> ShellCore::request_close(const std::string& label) {
  return on_window(label, [&](Backend& b) { return b.request_close(label); });
}
Result<> ShellCore::minimize(const std::string& label) {
  return on_window(label, [&](Backend& b) { return b.minimize(label); });
}
Result<> ShellCore::toggle_maximize(const std::string& label) {
  // Reads the maximized state and then picks the opposite call. A failed query is returned as its
  // error.
  return on_window(label, [&](Backend& b) -> Result<> {
    auto maximized = b.query(label, WindowQuery::IsMaximized);
    if (!maximized) return std::unexpected(maximized.error());
    return *maximized ? b.unmaximize(label) : b.maximize(label);
  });
}
Result<> ShellCore::hide(const std::string& label) {
  return on_window(label, [&](Backend& b) { return b.hide(label); });
}
Result<> ShellCore::start_dragging(const std::string& label) {
  return on_window(label, [&](Backend& b) { return b.start_dragging(label); });
}
Result<> ShellCore::eval_script(const std::string& label, const std::string& script) {
  return on_window(label, [&](Backend& b) { return b.eval_script(label, script); });
}
Result<> ShellCore::popup_page_menu(const std::string& label, const PageMenu& menu, std::optional<LogicalPosition> at) {
  return on_window(label, [&](Backend& b) { return b.popup_page_menu(label, menu, at); });
}
Result<> ShellCore::set_window_menu(const std::string& label, const std::optional<PageMenu>& menu) {
  return on_window(label, [&](Backend& b) { return b.set_window_menu(label, menu); });
}

// Handlers only accumulate per label. They go when the window is forgotten or at `shutdown`.
void ShellCore::watch_window_events(const std::string& label, std::function<void(const WindowEvent&)> handler) {
  std::lock_guard lock(windows_mutex_);
  window_handlers_[label].push_back(std::move(handler));
}

void ShellCore::on_window_event(const std::string& label, const WindowEvent& event) {
  std::vector<std::function<void(const WindowEvent&)>> handlers;
  {
    std::lock_guard lock(windows_mutex_);
    // Copied out so that handlers run without `windows_mutex_` held. A handler may then register
    // more handlers or destroy the window.
    if (auto it = window_handlers_.find(label); it != window_handlers_.end()) handlers = it->second;
  }
  for (auto& handler : handlers) handler(event);
  // Forgotten only after the handlers have run, so they still see the window's registration.
  if (event.kind() == WindowEvent::Kind::Destroyed) forget_window(label);
}

// ---------------------------------------------------------------------------------------
// Events

Result<> ShellCore::emit_event(std::string_view name, const Json& payload, const std::string* target_label,
                               EmitOptions options) {
  // The payload goes as-is to host listeners. It is serialised into a page item only if some page
  // listens.
  return emit(
      name, target_label, options, [&]() -> Result<Json> { return payload; },
      [&]() -> Result<std::string> { return bridge::event_item(name, payload); });
}

Result<> ShellCore::emit_event(EventText event, EmitOptions options) {
  // `emit` calls the host lambda before the page lambda, so the payload is parsed from the text
  // before the tail is appended.
  std::string& item = event.text_;
  return emit(
      event.name_, nullptr, options,
      [&]() -> Result<Json> {
        // The payload starts `head_` bytes into the text.
        auto value = bridge::read_json(std::string_view(item).substr(event.head_), SIZE_MAX);
        if (!value) return std::unexpected("the payload of event \"" + event.name_ + "\": " + value.error());
        return value;
      },
      [&]() -> Result<std::string> {
        item += bridge::kItemTail;
        // The reader looks up to kPadding bytes past the end: room that is there, and written.
        item.append(bridge::kPadding, ' ');
        // Resizing back keeps the written padding inside the buffer while the string's length
        // stays that of the item.
        item.resize(item.size() - bridge::kPadding);
        if (auto checked = bridge::check_item(item, event.head_); !checked)
          return std::unexpected("the payload of event \"" + event.name_ +
                                 "\" is not one JSON value: " + checked.error());
        return std::move(item);
      });
}

// The parse budget comes from the text's size. The text itself becomes the page item.
Result<> ShellCore::emit_page_payload(std::string_view name, const JsonText& payload, const std::string* target_label) {
  return emit(
      name, target_label, {},
      [&] { return bridge::read_json(payload.text, bridge::argument_budget(payload.text.size())); },
      [&]() -> Result<std::string> { return bridge::event_item_json(name, payload.text); });
}

Result<> ShellCore::emit(std::string_view name, const std::string* target, EmitOptions options,
                         const std::function<Result<Json>()>& host_payload,
                         const std::function<Result<std::string>()>& page_item) {
  // An invalid name is refused before any listener or page sees the event.
  if (!valid_name(name)) return std::unexpected(invalid_event_name(name));
  std::vector<std::pair<ListenerId, std::shared_ptr<std::function<void(const Event&)>>>> host;
  {
    std::lock_guard lock(listeners_mutex_);
    // Matching listeners are snapshotted with shared handlers, so a listener removed during the
    // call still runs safely to its end.
    for (const auto& [id, entry] : listeners_) {
      if (entry.first == name) host.emplace_back(id, entry.second);
    }
  }
  if (!host.empty()) {
    // The payload is built only if some host listener matches. An error in it stops the event
    // before any page gets it.
    auto payload = host_payload();
    if (!payload) return std::unexpected(payload.error());
    for (const auto& [id, handler] : host) (*handler)(Event{std::string(name), *payload, id});
  }

  std::vector<std::string> labels;
  {
    std::lock_guard lock(pages_mutex_);
    for (const auto& [label, events] : page_subscriptions_) {
      // With a target, only that label is considered.
      if (target && label != *target) continue;
      if (events.contains(std::string(name))) labels.push_back(label);
    }
  }
  if (labels.empty()) return {};
  // The item is made here, on the emitting thread, once for every page; the main thread only sends it.
  auto made = page_item();
  if (!made) return std::unexpected(made.error());
  // One shared item serves every page.
  auto item = std::make_shared<const std::string>(std::move(*made));
  // A state sent directly is an events text of its own.
  const auto direct = options.direct ? bridge::merge_items({item}) : nullptr;
  std::vector<std::string> to_offer;
  {
    std::lock_guard lock(pages_mutex_);
    for (const auto& label : labels) {
      // Each page's queue is made on first use, capped at `kPendingEventBytesPerPage`.
      auto& pending =
          pending_events_.try_emplace(label, PendingEvents{PageEventQueue(limits::kPendingEventBytesPerPage)})
              .first->second;
      // Not while an event sent first still waits for the page: it may be an older state, which
      // this one must not overtake. Under the lock, so that no other emit comes between.
      if (direct && !pending.queue.has_firsts() && backend_->send_direct(label, *direct)) continue;
      // `send_direct` returning false, or waiting events, send the item through the queue instead.
      pending.queue.push(item, options.first);
      // A page is offered once until `take_page_events` resets the flag. If two emits come before
      // the main thread runs, the first offers and the second only queues, and one take drains
      // both. A separate flag lets a first event be offered urgently even while a normal offer is
      // still pending.
      bool& offered = options.first ? pending.offered_urgently : pending.offered;
      if (!offered) to_offer.push_back(label);
      offered = true;
    }
  }
  // On the main thread the backend takes them now; from another thread the main queue brings the
  // word (urgently for events sent first).
  if (backend_->is_main_thread()) {
    for (const auto& label : to_offer) offer_page_events(label);
    return {};
  }
  std::weak_ptr<ShellCore> weak = weak_from_this();
  for (auto& label : to_offer) {
    auto offer = [weak, label = std::move(label)] {
      if (auto core = weak.lock()) core->offer_page_events(label);
    };
    // If posting fails, the emit ends with `kLoopGone` and no offer is posted for the remaining
    // labels.
    if (!(options.first ? backend_->post_urgent(std::move(offer)) : backend_->post(std::move(offer))))
      return std::unexpected(std::string(kLoopGone));
  }
  return {};
}

void ShellCore::offer_page_events(const std::string& label) {
  // A page that cannot take them loses what waits for it; the others still get theirs.
  if (!backend_->page_events_waiting(label)) (void)take_page_events(label);
}

// Takes up to `kEventRunBytes` worth of items and clears both offer flags, so the next emit offers
// again. Returns null when the page has no queue.
std::shared_ptr<const std::string> ShellCore::take_page_events(const std::string& label) {
  std::vector<std::shared_ptr<const std::string>> items;
  {
    std::lock_guard lock(pages_mutex_);
    auto it = pending_events_.find(label);
    if (it == pending_events_.end()) return nullptr;
    items = it->second.queue.take(limits::kEventRunBytes);
    it->second.offered = false;
    it->second.offered_urgently = false;
  }
  // Merged outside the lock: emitters on other threads go on queueing meanwhile.
  return bridge::merge_items(items);
}

// Ids come from a counter under the lock, so each listener gets its own id. The handler is held
// shared, so `emit`'s snapshot outlives an unlisten.
ListenerId ShellCore::listen_event(std::string name, std::function<void(const Event&)> handler) {
  std::lock_guard lock(listeners_mutex_);
  const ListenerId id = next_listener_++;
  listeners_.emplace(
      id, std::pair{std::move(name), std::make_shared<std::function<void(const Event&)>>(std::move(handler))});
  return id;
}

void ShellCore::unlisten_event(ListenerId id) {
  std::lock_guard lock(listeners_mutex_);
  listeners_.erase(id);
}

// Subscriptions are kept per label, then per event name, as a set of handler ids. A page listens
// to an event while any id remains.
void ShellCore::page_listen(const std::string& label, const std::string& event, uint64_t handler_id) {
  std::lock_guard lock(pages_mutex_);
  page_subscriptions_[label][event].insert(handler_id);
}

void ShellCore::page_unlisten(const std::string& label, const std::string& event, uint64_t handler_id) {
  std::lock_guard lock(pages_mutex_);
  auto page = page_subscriptions_.find(label);
  if (page == page_subscriptions_.end()) return;
  auto ids = page->second.find(event);
  if (ids == page->second.end()) return;
  ids->second.erase(handler_id);
  // The event entry goes once its last id is removed, so `emit` and `page_listens` stop matching
  // it.
  if (ids->second.empty()) page->second.erase(ids);
}

bool ShellCore::page_listens(const std::string& label, const std::string& event) const {
  std::lock_guard lock(pages_mutex_);
  auto page = page_subscriptions_.find(label);
  return page != page_subscriptions_.end() && page->second.contains(event);
}

void ShellCore::on_page_reset(const std::string& label) {
  {
    std::lock_guard lock(pages_mutex_);
    page_subscriptions_.erase(label);
    // The new document has no listeners yet: what waited for the old one is dropped.
    pending_events_.erase(label);
  }
  // The document that made them is gone: so are its images, menus and tray icons.
  page_objects_.release_owner(*this, label);
}

void ShellCore::on_page_menu_item(uint64_t uid, const std::string& window_label) {
  page_objects_.activate(*this, uid, window_label);
}

// ---------------------------------------------------------------------------------------
// Exit, tasks, state

void ShellCore::run_exit_hooks() {
  // Runs at most once, in reverse order, only over components whose `init` began. With 3
  // components and the second failing, `components_begun_` is 2, so `on_exit` runs on index 1 and
  // then 0.
  if (exit_hooks_done_.exchange(true)) return;
  for (size_t i = std::min<size_t>(components_begun_, components_.size()); i-- > 0;) components_[i]->on_exit();
}

void ShellCore::exit_app(int code) {
  // Set first, so `build` and the setup steps stop if exit comes during them.
  exit_requested_ = true;
  run_exit_hooks();
  if (loop_running_) {
    backend_->request_exit(code);
    return;
  }
  // Nobody is left to end the loop: end the process here.
  std::fflush(nullptr);
  std::_Exit(code);
}

Result<> ShellCore::spawn_task(std::function<void()> task) {
  {
    std::lock_guard lock(pool_mutex_);
    if (!tasks_ended_) {
      // The pool is made on first use: usable cores plus `kBlockingTaskWorkers` workers, with at
      // most `kQueuedTasks` queued.
      if (!pool_) pool_ = std::make_unique<TaskPool>(platform::usable_cores() + kBlockingTaskWorkers, kQueuedTasks);
      return pool_->submit(std::move(task));
    }
  }
  // The shell is being torn down: the task is dropped unrun, outside the lock (an invocation it
  // holds answers that it was dropped).
  return std::unexpected(std::string(kTasksEnded));
}

bool ShellCore::manage_state(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard lock(state_mutex_);
  // The first value stored for a type stays. A second returns false and is dropped.
  return state_.emplace(type, std::move(value)).second;
}

std::shared_ptr<void> ShellCore::get_state(std::type_index type) const {
  std::lock_guard lock(state_mutex_);
  auto it = state_.find(type);
  // Null when nothing is stored for the type.
  return it == state_.end() ? nullptr : it->second;
}

// ---------------------------------------------------------------------------------------
// Menus and tray

Result<MenuItem> ShellCore::create_menu_item(const MenuItemSpec& spec) {
  std::lock_guard lock(menus_mutex_);
  // Items and menus share one handle counter, so their handles never collide. The spec waits here
  // until a menu uses it.
  const uint64_t handle = next_menu_handle_++;
  menu_items_.emplace(handle, spec);
  return MenuItem{spec.id, handle};
}

Result<Menu> ShellCore::create_menu(std::string id, const std::vector<MenuItem>& items) {
  std::vector<std::pair<uint64_t, MenuItemSpec>> specs;
  uint64_t handle;
  {
    std::lock_guard lock(menus_mutex_);
    for (const auto& item : items) {
      auto it = menu_items_.find(item.handle);
      // The first unknown item fails the whole menu, before the backend sees anything.
      if (it == menu_items_.end()) return std::unexpected(label_not_found("menu item", item.id));
      specs.emplace_back(it->first, it->second);
    }
    // The handle is taken even if the checks below then fail.
    handle = next_menu_handle_++;
  }
  // The program's menus are its tray icons' menus.
  if (auto fits = check_tray_menu(specs.size(), 0); !fits) return std::unexpected(fits.error());
  if (auto made = backend_->create_menu(handle, id, specs); !made) return std::unexpected(made.error());
  return Menu{std::move(id), handle};
}

Result<TrayIcon> ShellCore::create_tray_icon(TrayIconSpec spec) {
  std::string id;
  {
    std::lock_guard lock(menus_mutex_);
    // Without a given id, the counter names it: the first is "tray-0". Ids are checked against
    // both the program's tray icons and the pages' tray icons.
    id = spec.id ? *spec.id : std::string(kProgramTrayPrefix) + std::to_string(next_tray_++);
    if (tray_handlers_.contains(id) || page_objects_.tray(id))
      return std::unexpected("a tray icon with id \"" + id + "\" already exists");
  }
  if (auto made = backend_->create_tray_icon(id, spec); !made) return std::unexpected(made.error());
  std::lock_guard lock(menus_mutex_);
  // Every menu handler hears every menu event, not just those of this icon's menu.
  if (spec.on_menu_event) menu_handlers_.push_back(std::move(spec.on_menu_event));
  // An empty handler is stored even when none was given, so the id counts as taken and
  // `is_program_tray_id` recognises it.
  tray_handlers_[id] = spec.on_tray_icon_event ? std::move(spec.on_tray_icon_event) : TrayIconEventHandler{};
  return TrayIcon(handle(), id);
}

void ShellCore::on_menu_event(const MenuEvent& event) {
  std::vector<MenuEventHandler> handlers;
  {
    std::lock_guard lock(menus_mutex_);
    handlers = menu_handlers_;
  }
  const ShellHandle shell = handle();
  // Called outside `menus_mutex_`, on a copy, so handlers may create menus or tray icons.
  for (auto& handler : handlers) handler(shell, event);
}

bool ShellCore::is_program_tray_id(const std::string& id) {
  // `min` keeps `substr` in range for ids shorter than the prefix, such as "tr".
  const std::string_view number = std::string_view(id).substr(std::min(id.size(), kProgramTrayPrefix.size()));
  // "tray-12" matches by form. "tray-" and "tray-1a" do not, and match only if registered.
  if (id.starts_with(kProgramTrayPrefix) && !number.empty() &&
      std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return true;
  }
  std::lock_guard lock(menus_mutex_);
  return tray_handlers_.contains(id);
}

void ShellCore::on_tray_icon_event(const std::string& tray_id, const TrayIconEvent& event) {
  // A tray icon owned by a page reports to its owner window as an event. Any other goes to the
  // program's handler.
  if (auto tray = page_objects_.tray(tray_id)) {
    (void)emit_event(kTrayEvent, commands::tray_event_json(event), &tray->owner);
    return;
  }
  TrayIconEventHandler handler;
  {
    std::lock_guard lock(menus_mutex_);
    if (auto it = tray_handlers_.find(tray_id); it != tray_handlers_.end()) handler = it->second;
  }
  if (handler) handler(TrayIcon(handle(), tray_id), event);
}

std::optional<Asset> ShellCore::asset(std::string_view path) const {
  // Without a provider, no asset is found.
  return context_.asset ? context_.asset(path) : std::nullopt;
}

// ---------------------------------------------------------------------------------------
// The bridge

Result<std::any> ShellCore::admit(const PageCall& call) {
  // Without rules nothing is admitted.
  if (!context_.admit) return std::unexpected(command_not_allowed(call.command));
  // An exception thrown by the rules becomes the call's error text.
  try {
    // The body is passed only when it was read as JSON; otherwise the rules get null.
    return context_.admit(AdmissionQuery{call.command, call.window_label, call.webview_label, call.page_url,
                                         std::get_if<Json>(&call.body)});
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

void ShellCore::on_page_call(PageCall call) {
  // A call without this run's key did not come from our page script: it gets no answer.
  if (!call.channel || !same_key(call.key, bridge_key_)) return;
  // Admission comes before the body error, so a refused command reports the refusal and not a
  // parse fault.
  Result<std::any> grants = admit(call);
  if (!grants) {
    call.channel->reply(std::unexpected(grants.error()));
    return;
  }
  if (call.body_error) {
    call.channel->reply(std::unexpected(std::move(*call.body_error)));
    return;
  }
  dispatch(std::move(call), std::move(*grants));
}

void ShellCore::dispatch(PageCall call, std::any grants) {
  // Every answer path below goes through this reply, which answers once and on the main thread.
  auto reply = std::make_shared<BridgeReply>(weak_from_this(), call.channel);
  // Copied because the call's fields are moved out when the invocation is built.
  const std::string key = call.command;
  // Moves the body, grants and payload out of `call`, so it is built once on each path.
  auto invocation = [&](std::string command) {
    return PageInvocation(std::move(command), std::move(call.body), handle(), call.window_label, call.webview_label,
                          call.page_url, reply, std::move(grants), std::move(call.payload));
  };
  try {
    const auto plugin = commands::split_plugin_key(key);
    // A command with no area prefix goes only to the invoke handler.
    if (!plugin) {
      bool taken = false;
      // The bracket lets an abandon that comes while the handler decides be held until its
      // decision is known.
      reply->begin_decision();
      if (invoke_handler_) taken = invoke_handler_(invocation(key));
      reply->end_decision(taken);
      if (!taken) reply->reply(std::unexpected(command_not_found(key)));
      return;
    }
    const auto [area, name] = *plugin;
    PageInvocation call_in = invocation(std::string(name));
    // The shell's own areas are searched before the components, so a component named like a
    // built-in area never sees those commands.
    if (const commands::CommandArea* shell_area = commands::find_area(area)) {
      if (const commands::CommandRow* row = commands::find_command(*shell_area, name)) {
        row->run(*this, call_in);
      } else {
        call_in.reject(command_not_found(name));
      }
      return;
    }
    for (const auto& component : components_) {
      if (component->name() == area) {
        if (!component->handle_command(name, call_in)) call_in.reject(command_not_found(name));
        return;
      }
    }
    call_in.reject(command_not_found(name));
  } catch (const std::exception& e) {
    // A thrown error is answered through the reply. If the call was already answered, it is
    // ignored there.
    reply->reply(std::unexpected(std::string(e.what())));
  }
}

}  // namespace qv::webshell
