/*
 * Stands in for a real windowing backend so tests can drive the web shell without a display. It
 * keeps every window, menu, tray and popup as plain records under `mutex_`, and records what pages
 * receive instead of showing it. Posted work waits in two queues under `queue_mutex_`, drained
 * urgent-first either by `run_loop` or by a test calling `pump`. Tests feed in page calls, window
 * events, permission requests and menu clicks, and these reach the host's callbacks with `mutex_`
 * released. `fail` makes any listed operation return a chosen error, for one window label or for
 * all of them.
 */
#include "platform/webshell/headless/headless_backend.h"

#include "platform/webshell/bridge_protocol.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace qv::webshell::headless {

// Every operation a test may make fail, by the name `fail` takes: the Backend's methods, and those
// of the web views and permission requests the backend makes. The one list of them: an operation is
// checked by its enumerator, so none can be checked that `fail` does not know.
// clang-format off
#define QV_HEADLESS_OPERATIONS(X) \
  X(init) X(create_window) X(destroy_window) X(show) X(hide) X(minimize) X(unminimize) X(maximize) X(unmaximize) \
  X(set_focus) X(set_title) X(set_position) X(set_always_on_top) X(set_overlay_icon) X(request_user_attention) \
  X(request_close) X(start_dragging) X(eval_script) X(navigate) X(with_native_webview) X(inner_position) \
  X(outer_position) X(inner_size) X(outer_size) X(scale_factor) X(title) X(url) X(query) X(theme) \
  X(current_monitor) X(primary_monitor) X(cursor_position) X(page_events_waiting) X(create_menu) \
  X(create_tray_icon) X(popup_page_menu) X(set_window_menu) X(set_page_tray) X(remove_page_tray) \
  X(add_permission_requested) X(permission_uri) X(permission_kind) X(permission_set_state)
// clang-format on

enum class Operation : uint8_t {
// Enumerators follow the list's order, so each one's value is its index in `kOperationNames`;
// `operation_named` relies on this.
#define QV_HEADLESS_ENUMERATOR(name) name,
  QV_HEADLESS_OPERATIONS(QV_HEADLESS_ENUMERATOR)
#undef QV_HEADLESS_ENUMERATOR
};

namespace {

// Built from the same list in the same order, so `kOperationNames[i]` is the name of
// `Operation(i)`.
constexpr std::string_view kOperationNames[] = {
#define QV_HEADLESS_NAME(name) #name,
    QV_HEADLESS_OPERATIONS(QV_HEADLESS_NAME)
#undef QV_HEADLESS_NAME
};

// Linear search over the names. The found position becomes the enumerator. An unknown name gives
// nullopt rather than an out-of-range value.
std::optional<Operation> operation_named(std::string_view name) {
  const auto* found = std::ranges::find(kOperationNames, name);
  if (found == std::end(kOperationNames)) return std::nullopt;
  return Operation(found - std::begin(kOperationNames));
}

// Half-open on both axes: a 1920-wide monitor at x=0 holds x=0 to 1919, so x=1920 falls outside.
// The sums are done in 64 bits so that a position near the int32 limit plus a width cannot
// overflow.
bool contains(const Monitor& m, PhysicalPosition p) {
  return p.x >= m.position.x && p.y >= m.position.y && int64_t(p.x) < int64_t(m.position.x) + m.size.width &&
         int64_t(p.y) < int64_t(m.position.y) + m.size.height;
}

// Reads back a batch as a page does: ["<name>",<payload>,...].
std::vector<DeliveredEvent> events_of(const std::string& batch) {
  // Parsed without exceptions, so malformed text yields a discarded value and an empty result
  // rather than a throw.
  Json flat = Json::parse(batch, nullptr, false);
  std::vector<DeliveredEvent> out;
  if (flat.is_discarded() || !flat.is_array()) return out;
  // Takes elements two at a time and drops a trailing odd one. `["a",1,"b"]` gives one event, a
  // with payload 1. A name that is not a string becomes an empty name, so its payload is still
  // kept.
  for (size_t i = 0; i + 1 < flat.size(); i += 2)
    out.push_back({flat[i].is_string() ? flat[i].get<std::string>() : std::string(), std::move(flat[i + 1])});
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Page calls' answers

void CallRecord::reply(Result<std::string> answer) {
  // Replies can come from other threads, so the count and answer share one lock with the readers
  // below.
  std::lock_guard lock(mutex_);
  // Every reply is counted, so `answers()` above 1 shows a call answered more than once. Only the
  // first answer is kept.
  ++count_;
  if (!answer_) answer_ = std::move(answer);
}

// Adds nothing to the base behaviour. An abandoned call leaves `answer_` empty, so `answered()`
// stays false.
void CallRecord::abandoned() { ReplyChannel::abandoned(); }

bool CallRecord::answered() const {
  std::lock_guard lock(mutex_);
  return answer_.has_value();
}

std::optional<Result<std::string>> CallRecord::answer() const {
  std::lock_guard lock(mutex_);
  return answer_;
}

// Error strings are wrapped in angle brackets so tests can tell them apart from a page's own error
// text.
Result<Json> CallRecord::json() const {
  std::lock_guard lock(mutex_);
  if (!answer_) return std::unexpected(std::string("<unanswered>"));
  // An error answer passes through unchanged, without any attempt to parse it.
  if (!*answer_) return std::unexpected(answer_->error());
  Json value = Json::parse(**answer_, nullptr, false);
  if (value.is_discarded()) return std::unexpected("<answer is not JSON: " + **answer_ + ">");
  return value;
}

int CallRecord::answers() const {
  std::lock_guard lock(mutex_);
  return count_;
}

// ---------------------------------------------------------------------------------------
// Web views and permission requests

class HeadlessBackend::WebView final : public NativeWebView {
 public:
  // One per window, made in `create_window` and owned jointly with the window's `Live` entry.
  WebView(HeadlessBackend& backend, std::string label) : backend_(backend), label_(std::move(label)) {}

  // The check uses this view's window label, so a failure set for one window leaves the others
  // able to register.
  Result<> add_permission_requested(PermissionHandler handler) override {
    if (auto failed = backend_.check(Operation::add_permission_requested, label_); !failed) return failed;
    handlers.push_back(std::move(handler));
    return {};
  }
  // There is no native view behind it, so callers get a null handle.
  void* raw() const override { return nullptr; }

  // Public so the backend can copy the handlers in `request_permission` and count them in
  // `window()`.
  std::vector<PermissionHandler> handlers;

 private:
  HeadlessBackend& backend_;
  std::string label_;
};

namespace {

// A permission request lives only for one `request_permission` call. Each accessor first runs the
// injected-failure check bound to the requesting window.
class Request final : public PermissionRequest {
 public:
  Request(std::function<Result<>(Operation)> check, std::string uri, int kind)
      : check_(std::move(check)), uri_(std::move(uri)), kind_(kind) {}

  Result<std::string> uri() const override {
    // A failing check turns the call into an error, and the stored uri is not returned.
    if (auto failed = check_(Operation::permission_uri); !failed) return std::unexpected(failed.error());
    return uri_;
  }
  Result<int> kind() const override {
    if (auto failed = check_(Operation::permission_kind); !failed) return std::unexpected(failed.error());
    return kind_;
  }
  // On an injected failure the state stays as it was, so the handler's decision is lost and the
  // caller sees the earlier state.
  Result<> set_state(PermissionState state) override {
    if (auto failed = check_(Operation::permission_set_state); !failed) return failed;
    state_ = state;
    return {};
  }
  PermissionState state() const { return state_; }

 private:
  std::function<Result<>(Operation)> check_;
  std::string uri_;
  int kind_;
  // Stays Default when no handler calls `set_state`, and that is what `request_permission` then
  // reports.
  PermissionState state_ = PermissionState::Default;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Test controls

HeadlessBackend::HeadlessBackend()
    : main_thread_(std::this_thread::get_id()),
      monitors_{Monitor{"HEADLESS-1", {0, 0}, {1920, 1080}, 1.0}},
      primary_(0) {}

// Defaulted here because `WebView` is complete only in this file.
HeadlessBackend::~HeadlessBackend() = default;

// Unknown names throw so that a misspelt operation in a test fails loudly instead of never firing.
// Calling again for the same operation and label replaces the text.
void HeadlessBackend::fail(std::string op, std::string text, std::string label) {
  const auto operation = operation_named(op);
  if (!operation) throw std::invalid_argument("HeadlessBackend::fail: unknown operation " + op);
  std::lock_guard lock(mutex_);
  failures_[{*operation, std::move(label)}] = std::move(text);
}

// Unlike `fail`, an unknown name is silently ignored.
void HeadlessBackend::clear_failure(const std::string& op, const std::string& label) {
  const auto operation = operation_named(op);
  if (!operation) return;
  std::lock_guard lock(mutex_);
  failures_.erase({*operation, label});
}

void HeadlessBackend::clear_failures() {
  std::lock_guard lock(mutex_);
  failures_.clear();
}

// Holds `mutex_`; several callers already hold it when they call this. A failure set for this
// exact label wins. Otherwise a failure set with an empty label applies to every label. For
// example, `fail("show","x")` fails `show` on every window, while `fail("show","x","main")` fails
// it only on main. A call with an empty label sees only the catch-all.
Result<> HeadlessBackend::check(Operation op, const std::string& label) const {
  std::lock_guard lock(mutex_);
  if (!label.empty()) {
    if (auto it = failures_.find({op, label}); it != failures_.end()) return std::unexpected(it->second);
  }
  if (auto it = failures_.find({op, std::string()}); it != failures_.end()) {
    return std::unexpected(it->second);
  }
  return {};
}

// Sets monitors and the primary together. A primary index outside the new list is dropped: with
// two monitors, primary 2 becomes none.
void HeadlessBackend::set_monitors(std::vector<Monitor> monitors, std::optional<size_t> primary) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
  primary_ = primary && *primary < monitors_.size() ? primary : std::nullopt;
}

void HeadlessBackend::set_cursor_position(PhysicalPosition position) {
  std::lock_guard lock(mutex_);
  cursor_ = position;
}

// When true, `post` runs work at once on the posting thread instead of queueing it.
void HeadlessBackend::set_immediate_post(bool immediate) {
  std::lock_guard lock(queue_mutex_);
  immediate_ = immediate;
}

// Caller must hold `queue_mutex_`. Urgent work always goes before ordinary work, and each queue
// runs in FIFO order.
std::function<void()> HeadlessBackend::next_posted() {
  auto& from = urgent_.empty() ? queue_ : urgent_;
  if (from.empty()) return nullptr;
  auto fn = std::move(from.front());
  from.pop_front();
  return fn;
}

// Runs queued work on the calling thread until both queues are empty, including work posted by the
// functions it runs. Returns how many ran.
size_t HeadlessBackend::pump() {
  size_t ran = 0;
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(queue_mutex_);
      fn = next_posted();
      // The queue lock is released before running `fn`, so `fn` can post without deadlocking.
      if (!fn) return ran;
    }
    // Serialises pumped work with immediate-mode posts from other threads.
    std::lock_guard run_lock(immediate_mutex_);
    fn();
    ++ran;
  }
}

// Checks `done` after each full pump, so a zero timeout still pumps once and tests once. Between
// rounds it sleeps up to 2 ms or until work arrives.
bool HeadlessBackend::pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    pump();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::unique_lock lock(queue_mutex_);
    queue_ready_.wait_for(lock, std::chrono::milliseconds(2), [this] { return !queue_.empty() || !urgent_.empty(); });
  }
}

size_t HeadlessBackend::pending() const {
  std::lock_guard lock(queue_mutex_);
  return queue_.size() + urgent_.size();
}

// After this, posts are refused. Queued work is moved out and never run.
void HeadlessBackend::end_loop() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(queue_mutex_);
    loop_gone_ = true;
    dropped.swap(queue_);
    dropped.insert(dropped.end(), std::make_move_iterator(urgent_.begin()), std::make_move_iterator(urgent_.end()));
    // `dropped` is destroyed after the lock is released, so any destructors of the dropped
    // callables run without `queue_mutex_` held.
    urgent_.clear();
  }
}

// Builds the message text the way a page would. The key comes from the spec if given, else from
// the host's bridge key, else it is empty. Call ids rise by one for each call, under the lock.
std::shared_ptr<CallRecord> HeadlessBackend::call(PageCallSpec spec) {
  std::string text;
  {
    std::lock_guard lock(mutex_);
    const std::string key = spec.key ? *spec.key : (host_ ? host_->bridge_key() : std::string());
    text = bridge::message_text(next_call_id_++, key, spec.command, spec.body);
  }
  return inject(spec.window_label, std::move(text), std::move(spec.page_url), std::move(spec.webview_label));
}

// Sends raw text without encoding it, so tests can feed in malformed or hand-built messages.
std::shared_ptr<CallRecord> HeadlessBackend::call_text(const std::string& window_label, std::string text) {
  return inject(window_label, std::move(text), std::nullopt, std::nullopt);
}

// Returns the record at once. The host may answer it now or later, from any thread.
std::shared_ptr<CallRecord> HeadlessBackend::inject(const std::string& window_label, std::string text,
                                                    std::optional<std::string> page_url,
                                                    std::optional<std::string> webview_label) {
  auto record = std::make_shared<CallRecord>();
  auto owned = std::make_shared<const std::string>(std::move(text));
  // `owned` is passed along with the text it owns, which ties the message's lifetime to that
  // string.
  auto message = bridge::read_message(*owned, owned);
  // Unreadable text never reaches the host, and its record stays unanswered.
  if (!message) return record;  // nobody to answer, as with the GTK backend
  PageCall call = bridge::page_call_of(std::move(*message));
  {
    std::lock_guard lock(mutex_);
    call.window_label = window_label;
    // With no webview label given, the call is treated as coming from the window's own view.
    call.webview_label = webview_label.value_or(window_label);
    if (page_url) {
      call.page_url = std::move(*page_url);
    } else if (auto it = windows_.find(window_label); it != windows_.end()) {
      call.page_url = it->second.record.url;
    }
  }
  call.channel = record;
  // The host is called after `mutex_` is released, so it can call back into the backend.
  if (host_) host_->on_page_call(std::move(call));
  return record;
}

// While a label is held, `page_events_waiting` takes no batches for it, as if a delivery were
// still in flight.
void HeadlessBackend::hold_page_events(const std::string& label, bool held) {
  {
    std::lock_guard lock(mutex_);
    if (held) {
      held_events_.insert(label);
      return;
    }
    held_events_.erase(label);
  }
  // As when the batch in flight has arrived: what waits goes now.
  (void)page_events_waiting(label);
}

// Follows the same path as a program-side close, so the host can still cancel it. Errors such as
// an unknown label are dropped.
void HeadlessBackend::user_close(const std::string& label) { (void)request_close(label); }

// Window events other than Destroyed are forwarded to the host even for an unknown label. Only the
// focus flags touch the record.
void HeadlessBackend::inject_window_event(const std::string& label, WindowEvent::Kind kind) {
  if (kind == WindowEvent::Kind::Destroyed) {
    // Destroyed by something outside the program: the window ends as if destroyed here.
    bool live = false;
    {
      std::lock_guard lock(mutex_);
      live = windows_.contains(label);
    }
    // An unknown or already-removed label gets no Destroyed event, which matches `finish_window`.
    if (live) finish_window(label);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it != windows_.end() && kind == WindowEvent::Kind::Focused) it->second.record.focused = true;
    if (it != windows_.end() && kind == WindowEvent::Kind::Unfocused) it->second.record.focused = false;
  }
  if (host_) host_->on_window_event(label, WindowEvent(kind));
}

// The host is told of a page reset even when the label matches no window.
void HeadlessBackend::page_navigated(const std::string& label, const std::string& url) {
  {
    std::lock_guard lock(mutex_);
    if (auto it = windows_.find(label); it != windows_.end()) it->second.record.url = url;
  }
  if (host_) host_->on_page_reset(label);
}

// Handlers are copied under the lock and run without it, so a handler may call back into the
// backend. An unknown window has no handlers, and the result is then Default.
PermissionState HeadlessBackend::request_permission(const std::string& label, std::string uri, int kind) {
  std::vector<PermissionHandler> handlers;
  {
    std::lock_guard lock(mutex_);
    if (auto it = windows_.find(label); it != windows_.end()) handlers = it->second.webview->handlers;
  }
  // Captures the label so that each request accessor checks failures against the requesting
  // window.
  Request request([this, label](Operation op) { return check(op, label); }, std::move(uri), kind);
  for (auto& handler : handlers) handler(request);
  return request.state();
}

void HeadlessBackend::tray_event(const std::string& tray_id, const TrayIconEvent& event) {
  if (host_) host_->on_tray_icon_event(tray_id, event);
}

void HeadlessBackend::menu_event(const std::string& item_id) {
  if (host_) host_->on_menu_event(MenuEvent{item_id});
}

void HeadlessBackend::page_menu_item(uint64_t uid, const std::string& label) {
  if (host_) host_->on_page_menu_item(uid, label);
}

// Returns a copy, so the test can read it while the backend keeps changing.
std::vector<PopupRecord> HeadlessBackend::popups() const {
  std::lock_guard lock(mutex_);
  return popups_;
}

std::map<std::string, PageMenu> HeadlessBackend::window_menus() const {
  std::lock_guard lock(mutex_);
  return window_menus_;
}

std::map<std::string, PageTraySpec> HeadlessBackend::page_trays() const {
  std::lock_guard lock(mutex_);
  return page_trays_;
}

// A snapshot. The handler count is filled in here because the record itself does not hold the
// handlers.
std::optional<WindowRecord> HeadlessBackend::window(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  WindowRecord record = it->second.record;
  record.permission_handlers = it->second.webview->handlers.size();
  return record;
}

std::vector<std::string> HeadlessBackend::delivered_batches(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? std::vector<std::string>{} : it->second.record.delivered_batches;
}

std::vector<DeliveredEvent> HeadlessBackend::delivered_events(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? std::vector<DeliveredEvent>{} : it->second.record.delivered_events;
}

std::vector<std::string> HeadlessBackend::evaluated_scripts(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? std::vector<std::string>{} : it->second.record.evaluated_scripts;
}

std::vector<std::string> HeadlessBackend::window_labels() const {
  std::lock_guard lock(mutex_);
  return order_;
}

std::vector<std::string> HeadlessBackend::destroyed_windows() const {
  std::lock_guard lock(mutex_);
  return destroyed_;
}

std::vector<MenuRecord> HeadlessBackend::menus() const {
  std::lock_guard lock(mutex_);
  return menus_;
}

std::vector<TrayRecord> HeadlessBackend::trays() const {
  std::lock_guard lock(mutex_);
  return trays_;
}

std::optional<int> HeadlessBackend::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

// True once `init` has succeeded. A failed `init` leaves this false.
bool HeadlessBackend::initialised() const {
  std::lock_guard lock(mutex_);
  return host_ != nullptr;
}

// ---------------------------------------------------------------------------------------
// Loop

Result<> HeadlessBackend::init(BackendHost& host) {
  // The injected failure is checked before the host is stored, so a failed `init` leaves the
  // backend without a host.
  if (auto failed = check(Operation::init); !failed) return failed;
  std::lock_guard lock(mutex_);
  host_ = &host;
  main_thread_ = std::this_thread::get_id();
  return {};
}

// Drains both queues, urgent first. It stops only when exit has been requested and both queues are
// empty, so work queued before `request_exit` still runs. The exit code defaults to 0.
int HeadlessBackend::run_loop(std::function<void()> on_ready) {
  {
    std::lock_guard lock(mutex_);
    main_thread_ = std::this_thread::get_id();
  }
  on_ready();
  for (;;) {
    std::function<void()> fn;
    {
      std::unique_lock lock(queue_mutex_);
      // Wakes on new work or an exit request. `next_posted` is empty only in the exit case.
      queue_ready_.wait(lock, [this] { return exit_requested_ || !queue_.empty() || !urgent_.empty(); });
      fn = next_posted();
      if (!fn) {
        // Set under the queue lock, so any later post returns false instead of queueing work that
        // would never run.
        loop_gone_ = true;
        break;
      }
    }
    // Runs without either lock, so `fn` may post or request exit.
    fn();
  }
  std::lock_guard lock(mutex_);
  return exit_code_.value_or(0);
}

void HeadlessBackend::request_exit(int code) {
  {
    std::lock_guard lock(mutex_);
    // The first requested code is kept, and later requests only wake the loop.
    if (!exit_code_) exit_code_ = code;
  }
  std::lock_guard lock(queue_mutex_);
  exit_requested_ = true;
  queue_ready_.notify_all();
}

bool HeadlessBackend::post(std::function<void()> fn) { return post_to(queue_, std::move(fn)); }
bool HeadlessBackend::post_urgent(std::function<void()> fn) { return post_to(urgent_, std::move(fn)); }

// Returns false once the loop has ended. In immediate mode the queue lock is released before `fn`
// runs, so `fn` can post again.
bool HeadlessBackend::post_to(std::deque<std::function<void()>>& queue, std::function<void()> fn) {
  std::unique_lock lock(queue_mutex_);
  if (loop_gone_) return false;
  if (immediate_) {
    lock.unlock();
    std::lock_guard run_lock(immediate_mutex_);
    fn();
    return true;
  }
  queue.push_back(std::move(fn));
  queue_ready_.notify_all();
  return true;
}

// Compares against the thread recorded at construction, `init` or `run_loop`, whichever came last.
bool HeadlessBackend::is_main_thread() const {
  std::lock_guard lock(mutex_);
  return std::this_thread::get_id() == main_thread_;
}

// ---------------------------------------------------------------------------------------
// Windows

Result<HeadlessBackend::Live*> HeadlessBackend::live(Operation op, const std::string& label) {
  if (auto failed = check(op, label); !failed) return std::unexpected(failed.error());
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::unexpected(window_not_found(label));
  return &it->second;
}

// Runs `fn` on the window's record with `mutex_` held for the whole call. The lambda's Result type
// becomes the method's return type.
template <class F>
auto HeadlessBackend::with_window(Operation op, const std::string& label, F&& fn)
    -> decltype(fn(std::declval<WindowRecord&>())) {
  std::lock_guard lock(mutex_);
  auto window = live(op, label);
  if (!window) return std::unexpected(window.error());
  return fn((*window)->record);
}

Result<> HeadlessBackend::create_window(const std::string& label, const WindowOptions& options) {
  std::lock_guard lock(mutex_);
  if (auto failed = check(Operation::create_window, label); !failed) return failed;
  // A duplicate label is refused, and the existing window is left as it was.
  if (windows_.contains(label)) return std::unexpected("a window with label \"" + label + "\" already exists");
  WindowRecord r;
  r.label = label;
  r.url = options.url;
  r.options = options;
  const std::optional<Monitor> primary = primary_ ? std::optional(monitors_[*primary_]) : std::nullopt;
  r.scale_factor = primary ? primary->scale_factor : 1.0;
  r.size = {uint32_t(std::lround(options.inner_size.width * r.scale_factor)),
            uint32_t(std::lround(options.inner_size.height * r.scale_factor))};
  // An explicit position wins over `centered`. With neither, or with centered but no primary, the
  // record keeps its default position.
  if (options.position) {
    r.position = {int32_t(std::lround(options.position->x * r.scale_factor)),
                  int32_t(std::lround(options.position->y * r.scale_factor))};
  } else if (options.centered && primary) {
    r.position = {primary->position.x + (int32_t(primary->size.width) - int32_t(r.size.width)) / 2,
                  primary->position.y + (int32_t(primary->size.height) - int32_t(r.size.height)) / 2};
  }
  r.title = options.title;
  r.visible = options.visible;
  // Starts focused only if shown, asked to focus, able to take focus, and not marked no-activate.
  r.focused = options.visible && options.focused && options.focusable && !options.no_activate;
  r.maximized = options.maximized;
  r.always_on_top = options.always_on_top;
  // At most one window holds focus, so a new focused window takes it from the rest.
  if (r.focused) {
    for (auto& [_, other] : windows_) other.record.focused = false;
  }
  windows_.emplace(label, Live{std::move(r), std::make_shared<WebView>(*this, label)});
  order_.push_back(label);
  return {};
}

// Does nothing when the label is already gone, so a window that is both destroyed and closed emits
// Destroyed only once.
void HeadlessBackend::finish_window(const std::string& label) {
  {
    std::lock_guard lock(mutex_);
    if (windows_.erase(label) == 0) return;
    std::erase(order_, label);
    // The direct lane closes with the window, so a later window under the same label starts
    // closed.
    direct_lanes_.erase(label);
    window_menus_.erase(label);  // the menu bar goes with its window
    destroyed_.push_back(label);
  }
  // Sent after the lock is released, as with the host calls above.
  if (host_) host_->on_window_event(label, WindowEvent(WindowEvent::Kind::Destroyed));
}

Result<> HeadlessBackend::destroy_window(const std::string& label) {
  {
    std::lock_guard lock(mutex_);
    // Checked under the lock, then removed by `finish_window`, which takes the lock again itself.
    if (auto window = live(Operation::destroy_window, label); !window) return std::unexpected(window.error());
  }
  finish_window(label);
  return {};
}

Result<> HeadlessBackend::show(const std::string& label) {
  return with_window(Operation::show, label, [](WindowRecord& r) -> Result<> {
    r.visible = true;
    return {};
  });
}

// Hiding or minimising drops focus. Showing or restoring does not give it back.
Result<> HeadlessBackend::hide(const std::string& label) {
  return with_window(Operation::hide, label, [](WindowRecord& r) -> Result<> {
    r.visible = false;
    r.focused = false;
    return {};
  });
}

Result<> HeadlessBackend::minimize(const std::string& label) {
  return with_window(Operation::minimize, label, [](WindowRecord& r) -> Result<> {
    r.minimized = true;
    r.focused = false;
    return {};
  });
}

Result<> HeadlessBackend::unminimize(const std::string& label) {
  return with_window(Operation::unminimize, label, [](WindowRecord& r) -> Result<> {
    r.minimized = false;
    return {};
  });
}

Result<> HeadlessBackend::maximize(const std::string& label) {
  return with_window(Operation::maximize, label, [](WindowRecord& r) -> Result<> {
    r.maximized = true;
    return {};
  });
}

Result<> HeadlessBackend::unmaximize(const std::string& label) {
  return with_window(Operation::unmaximize, label, [](WindowRecord& r) -> Result<> {
    r.maximized = false;
    return {};
  });
}

// Written out in full rather than through `with_window` because it must reach every other window
// too.
Result<> HeadlessBackend::set_focus(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto window = live(Operation::set_focus, label);
  if (!window) return std::unexpected(window.error());
  const WindowOptions& options = (*window)->record.options;
  // A window that never takes the focus leaves it where it is.
  if (options.no_activate) return {};
  for (auto& [_, other] : windows_) other.record.focused = false;
  (*window)->record.focused = options.focusable;
  return {};
}

Result<> HeadlessBackend::set_title(const std::string& label, const std::string& title) {
  return with_window(Operation::set_title, label, [&](WindowRecord& r) -> Result<> {
    r.title = title;
    return {};
  });
}

Result<> HeadlessBackend::set_position(const std::string& label, PhysicalPosition position) {
  return with_window(Operation::set_position, label, [&](WindowRecord& r) -> Result<> {
    r.position = position;
    return {};
  });
}

Result<> HeadlessBackend::set_always_on_top(const std::string& label, bool on_top) {
  return with_window(Operation::set_always_on_top, label, [&](WindowRecord& r) -> Result<> {
    r.always_on_top = on_top;
    return {};
  });
}

Result<> HeadlessBackend::set_overlay_icon(const std::string& label, const std::optional<RgbaImage>& icon,
                                           std::optional<uint32_t> count) {
  return with_window(Operation::set_overlay_icon, label, [&](WindowRecord& r) -> Result<> {
    r.overlay_icon = icon;
    r.badge_count = count;
    return {};
  });
}

Result<> HeadlessBackend::request_user_attention(const std::string& label, std::optional<UserAttention> kind) {
  return with_window(Operation::request_user_attention, label, [&](WindowRecord& r) -> Result<> {
    r.attention_requests.push_back(kind);
    return {};
  });
}

// The host may set the shared flag while handling CloseRequested to keep the window. With no host,
// the window always closes.
Result<> HeadlessBackend::request_close(const std::string& label) {
  {
    std::lock_guard lock(mutex_);
    if (auto window = live(Operation::request_close, label); !window) return std::unexpected(window.error());
  }
  auto cancelled = std::make_shared<bool>(false);
  if (host_) host_->on_window_event(label, WindowEvent(WindowEvent::Kind::CloseRequested, cancelled));
  if (!*cancelled) finish_window(label);
  return {};
}

Result<> HeadlessBackend::start_dragging(const std::string& label) {
  return with_window(Operation::start_dragging, label, [](WindowRecord& r) -> Result<> {
    ++r.drag_starts;
    return {};
  });
}

Result<> HeadlessBackend::eval_script(const std::string& label, const std::string& script) {
  return with_window(Operation::eval_script, label, [&](WindowRecord& r) -> Result<> {
    r.evaluated_scripts.push_back(script);
    return {};
  });
}

Result<> HeadlessBackend::navigate(const std::string& label, const std::string& url) {
  auto done = with_window(Operation::navigate, label, [&](WindowRecord& r) -> Result<> {
    r.url = url;
    return {};
  });
  // The host hears of a page reset only when the navigation succeeded.
  if (done && host_) host_->on_page_reset(label);
  return done;
}

// The view's shared ownership is copied, so `fn` runs without the lock and the view stays alive
// even if the window is destroyed meanwhile.
Result<> HeadlessBackend::with_native_webview(const std::string& label, const std::function<void(NativeWebView&)>& fn) {
  std::shared_ptr<WebView> view;
  {
    std::lock_guard lock(mutex_);
    auto window = live(Operation::with_native_webview, label);
    if (!window) return std::unexpected(window.error());
    view = (*window)->webview;
  }
  fn(*view);
  return {};
}

// Inner and outer values are the same because no frame is modelled.
Result<PhysicalPosition> HeadlessBackend::inner_position(const std::string& label) {
  return with_window(Operation::inner_position, label,
                     [](WindowRecord& r) -> Result<PhysicalPosition> { return r.position; });
}

Result<PhysicalPosition> HeadlessBackend::outer_position(const std::string& label) {
  return with_window(Operation::outer_position, label,
                     [](WindowRecord& r) -> Result<PhysicalPosition> { return r.position; });
}

Result<PhysicalSize> HeadlessBackend::inner_size(const std::string& label) {
  return with_window(Operation::inner_size, label, [](WindowRecord& r) -> Result<PhysicalSize> { return r.size; });
}

Result<PhysicalSize> HeadlessBackend::outer_size(const std::string& label) {
  return with_window(Operation::outer_size, label, [](WindowRecord& r) -> Result<PhysicalSize> { return r.size; });
}

Result<double> HeadlessBackend::scale_factor(const std::string& label) {
  return with_window(Operation::scale_factor, label, [](WindowRecord& r) -> Result<double> { return r.scale_factor; });
}

Result<std::string> HeadlessBackend::title(const std::string& label) {
  return with_window(Operation::title, label, [](WindowRecord& r) -> Result<std::string> { return r.title; });
}

Result<std::string> HeadlessBackend::url(const std::string& label) {
  return with_window(Operation::url, label, [](WindowRecord& r) -> Result<std::string> { return r.url; });
}

Result<bool> HeadlessBackend::query(const std::string& label, WindowQuery query) {
  return with_window(Operation::query, label, [query](WindowRecord& r) -> Result<bool> {
    switch (query) {
      case WindowQuery::IsAlwaysOnTop: return r.always_on_top;
      case WindowQuery::IsClosable: return r.options.closable;
      case WindowQuery::IsDecorated: return r.options.decorations;
      // Windows are always reported as enabled. Any query not listed here gives false.
      case WindowQuery::IsEnabled: return true;
      case WindowQuery::IsFocused: return r.focused;
      case WindowQuery::IsFullscreen: return r.options.fullscreen;
      case WindowQuery::IsMaximizable: return r.options.maximizable;
      case WindowQuery::IsMaximized: return r.maximized;
      case WindowQuery::IsMinimizable: return r.options.minimizable;
      case WindowQuery::IsMinimized: return r.minimized;
      case WindowQuery::IsResizable: return r.options.resizable;
      case WindowQuery::IsVisible: return r.visible;
    }
    return false;
  });
}

// A window with no theme set reports Light.
Result<Theme> HeadlessBackend::theme(const std::string& label) {
  return with_window(Operation::theme, label,
                     [](WindowRecord& r) -> Result<Theme> { return r.options.theme.value_or(Theme::Light); });
}

// Takes the first monitor, in list order, that holds the window's top-left corner. A window at
// (2000,100), with a second 1920-wide monitor at x=1920, gets that second monitor. Off every
// screen, it falls back to the primary, or none.
Result<std::optional<Monitor>> HeadlessBackend::current_monitor(const std::string& label) {
  return with_window(Operation::current_monitor, label, [this](WindowRecord& r) -> Result<std::optional<Monitor>> {
    for (const auto& m : monitors_) {
      if (contains(m, r.position)) return std::optional(m);
    }
    return primary_ ? std::optional(monitors_[*primary_]) : std::nullopt;
  });
}

Result<std::optional<Monitor>> HeadlessBackend::primary_monitor() {
  std::lock_guard lock(mutex_);
  if (auto failed = check(Operation::primary_monitor); !failed) return std::unexpected(failed.error());
  return primary_ ? std::optional(monitors_[*primary_]) : std::nullopt;
}

// Unlike the other monitor queries, this one has no injectable failure.
std::vector<Monitor> HeadlessBackend::available_monitors() {
  std::lock_guard lock(mutex_);
  return monitors_;
}

Result<PhysicalPosition> HeadlessBackend::cursor_position() {
  std::lock_guard lock(mutex_);
  if (auto failed = check(Operation::cursor_position); !failed) return std::unexpected(failed.error());
  return cursor_;
}

// A held label, or no host, counts as success with nothing delivered, and the batches stay with
// the host.
Result<> HeadlessBackend::page_events_waiting(const std::string& label) {
  {
    std::lock_guard lock(mutex_);
    if (auto failed = check(Operation::page_events_waiting, label); !failed) return failed;
    if (!windows_.contains(label)) return std::unexpected(window_not_found(label));
    if (held_events_.contains(label) || !host_) return {};
  }
  // Each run arrives at once: the next is taken right away, until none are left.
  while (auto batch = host_->take_page_events(label)) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return {};
    for (auto& event : events_of(*batch)) it->second.record.delivered_events.push_back(std::move(event));
    // Each batch is kept both raw and split into events, so tests can check either form.
    it->second.record.delivered_batches.push_back(*batch);
  }
  return {};
}

// Delivers only while the window exists and its lane is open, and otherwise returns false with
// nothing recorded.
bool HeadlessBackend::send_direct(const std::string& label, std::string_view events) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end() || !direct_lanes_.contains(label)) return false;
  for (auto& event : events_of(std::string(events))) it->second.record.delivered_events.push_back(std::move(event));
  it->second.record.delivered_batches.emplace_back(events);
  return true;
}

void HeadlessBackend::set_direct_lane(const std::string& label, bool open) {
  std::lock_guard lock(mutex_);
  if (open)
    direct_lanes_.insert(label);
  else
    direct_lanes_.erase(label);
}

// Appends, so repeated handles or ids are all kept in creation order.
Result<> HeadlessBackend::create_menu(uint64_t handle, const std::string& id,
                                      const std::vector<std::pair<uint64_t, MenuItemSpec>>& items) {
  std::lock_guard lock(mutex_);
  if (auto failed = check(Operation::create_menu); !failed) return failed;
  menus_.push_back(MenuRecord{handle, id, items});
  return {};
}

Result<> HeadlessBackend::create_tray_icon(const std::string& tray_id, const TrayIconSpec& spec) {
  std::lock_guard lock(mutex_);
  if (auto failed = check(Operation::create_tray_icon); !failed) return failed;
  trays_.push_back(TrayRecord{tray_id, spec.icon, spec.tooltip, spec.menu, spec.menu_on_left_click});
  return {};
}

Result<> HeadlessBackend::popup_page_menu(const std::string& label, const PageMenu& menu,
                                          std::optional<LogicalPosition> at) {
  std::lock_guard lock(mutex_);
  auto window = live(Operation::popup_page_menu, label);
  if (!window) return std::unexpected(window.error());
  popups_.push_back(PopupRecord{label, menu, at});
  return {};
}

// A menu replaces the window's bar, and nullopt removes it.
Result<> HeadlessBackend::set_window_menu(const std::string& label, const std::optional<PageMenu>& menu) {
  std::lock_guard lock(mutex_);
  auto window = live(Operation::set_window_menu, label);
  if (!window) return std::unexpected(window.error());
  if (menu) {
    window_menus_[label] = *menu;
  } else {
    window_menus_.erase(label);
  }
  return {};
}

// Keyed by tray id, so setting a tray again replaces its spec.
Result<> HeadlessBackend::set_page_tray(const std::string& tray_id, const PageTraySpec& spec) {
  std::lock_guard lock(mutex_);
  if (auto failed = check(Operation::set_page_tray); !failed) return failed;
  page_trays_[tray_id] = spec;
  return {};
}

Result<> HeadlessBackend::remove_page_tray(const std::string& tray_id) {
  std::lock_guard lock(mutex_);
  if (auto failed = check(Operation::remove_page_tray); !failed) return failed;
  page_trays_.erase(tray_id);
  return {};
}

}  // namespace qv::webshell::headless
