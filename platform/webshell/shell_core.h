// The shell's core: what every backend shares. It owns the window labels, events and page
// subscriptions, shared state, tasks, menus and tray handlers, the bridge's key, admission and
// dispatch; the backend owns the loop and the real windows (backend.h). The program reaches it
// through the handles of shell.h (handles.cpp), the backend as its BackendHost, the command areas
// and page objects as their CommandContext, the shell's test harness through core_probe.h: nothing
// else includes this header.
#pragma once

#include "platform/webshell/backend.h"
#include "platform/webshell/command_context.h"
#include "platform/webshell/names.h"
#include "platform/webshell/page_event_queue.h"
#include "platform/webshell/page_objects.h"
#include "platform/webshell/task_pool.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <type_traits>
#include <unordered_map>

namespace qv::webshell {

// Text of an operation asked after the event loop has ended.
inline constexpr std::string_view kLoopGone = "the event loop is not running";
// Text of a task posted once the shell's teardown has begun.
inline constexpr std::string_view kTasksEnded = "the shell is shutting down: no task runs any more";

class ShellCore final : public BackendHost, public CommandContext, public std::enable_shared_from_this<ShellCore> {
 public:
  explicit ShellCore(std::unique_ptr<Backend> backend);
  ~ShellCore() override;

  Backend& backend() { return *backend_; }
  ShellHandle handle() { return ShellHandle(shared_from_this()); }
  const ShellContext& context() const { return context_; }

  // Build steps (ShellBuilder).
  void add_component(std::shared_ptr<Component> component) { components_.push_back(std::move(component)); }
  void set_invoke_handler(InvokeHandler handler) { invoke_handler_ = std::move(handler); }
  void set_setup(SetupHandler handler) { setup_ = std::move(handler); }
  void set_launch(std::vector<std::string> args, std::string cwd) {
    launch_args_ = std::move(args);
    working_directory_ = std::move(cwd);
  }
  // The components' init in order, then the backend's (which opens the display); stops early
  // once a component asked to exit, so a process that hands over never opens the display.
  [[nodiscard]] Result<> build(ShellContext context);
  // Inside the loop: the configured windows, then the setup routine (neither once an exit was
  // asked for). Errors carry the fatal text. The two halves apart, for a loop that lets the
  // windows' pages start loading before the setup routine runs.
  [[nodiscard]] Result<> on_loop_ready();
  [[nodiscard]] Result<> create_configured_windows();
  [[nodiscard]] Result<> run_setup();
  // Marks the loop as running or gone (exit_app ends the process itself once it is gone).
  void set_loop_running(bool running) { loop_running_ = running; }
  // Breaks the reference cycles that handlers holding a ShellHandle make (tests' shells end here).
  // In order: the tasks end (end_tasks), then handlers, state (and the threads that state owns:
  // push-to-talk hooks, capture sessions) and components go, each joining what it started.
  void shutdown();
  // Refuses new tasks from here on, lets the queued ones finish and joins the task workers.
  void end_tasks();

  // Runs `fn` on the main thread and gives its result; from another thread the caller waits.
  template <class F>
  auto on_main(F&& fn) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    if (backend_->is_main_thread()) return fn();
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
    auto future = task->get_future();
    // The queue holds the only reference: work dropped with the loop breaks the future.
    if (!backend_->post([task = std::move(task)] { (*task)(); })) return std::unexpected(std::string(kLoopGone));
    try {
      return future.get();
    } catch (const std::future_error&) {  // the loop ended with the work still queued
      return std::unexpected(std::string(kLoopGone));
    }
  }

  // Windows.
  bool has_window(std::string_view label) const override;
  std::vector<std::string> window_labels() const override;
  [[nodiscard]] Result<> create_window(const std::string& label, const WindowOptions& options);
  [[nodiscard]] Result<> destroy_window(const std::string& label);
  void watch_window_events(const std::string& label, std::function<void(const WindowEvent&)> handler);
  // Runs `op` (a backend operation on the window) when `label` names a window, else fails with
  // window_not_found. Main thread.
  template <class F>
  auto on_window(const std::string& label, F&& op) -> std::invoke_result_t<F, Backend&> {
    if (!has_window(label)) return std::unexpected(window_not_found(label));
    return op(*backend_);
  }
  // The window operations of the command areas, and of Window (shell.h) on the main thread.
  [[nodiscard]] Result<bool> query(const std::string& label, WindowQuery query) override;
  [[nodiscard]] Result<std::optional<Monitor>> current_monitor(const std::string& label) override;
  [[nodiscard]] Result<PhysicalPosition> inner_position(const std::string& label) override;
  [[nodiscard]] Result<PhysicalPosition> outer_position(const std::string& label) override;
  [[nodiscard]] Result<PhysicalSize> inner_size(const std::string& label) override;
  [[nodiscard]] Result<PhysicalSize> outer_size(const std::string& label) override;
  [[nodiscard]] Result<double> scale_factor(const std::string& label) override;
  [[nodiscard]] Result<Theme> theme(const std::string& label) override;
  [[nodiscard]] Result<std::string> title(const std::string& label) override;
  [[nodiscard]] Result<> request_close(const std::string& label) override;
  [[nodiscard]] Result<> minimize(const std::string& label) override;
  // Maximises the window, or restores it when it is maximised.
  [[nodiscard]] Result<> toggle_maximize(const std::string& label) override;
  [[nodiscard]] Result<> hide(const std::string& label) override;
  [[nodiscard]] Result<> start_dragging(const std::string& label) override;
  [[nodiscard]] Result<> eval_script(const std::string& label, const std::string& script) override;
  [[nodiscard]] Result<> popup_page_menu(const std::string& label, const PageMenu& menu,
                                         std::optional<LogicalPosition> at) override;
  [[nodiscard]] Result<> set_window_menu(const std::string& label, const std::optional<PageMenu>& menu) override;

  // The desktop.
  std::vector<Monitor> available_monitors() override { return backend_->available_monitors(); }
  [[nodiscard]] Result<std::optional<Monitor>> primary_monitor() override { return backend_->primary_monitor(); }
  [[nodiscard]] Result<PhysicalPosition> cursor_position() override { return backend_->cursor_position(); }

  // Events. Host listeners run at once on the emitting thread; pages that listen get the event on
  // the main thread (all of them, or the window `target_label` only).
  [[nodiscard]] Result<> emit_event(std::string_view name, const Json& payload, const std::string* target_label,
                                    EmitOptions options);
  [[nodiscard]] Result<> emit_event(std::string_view name, const Json& payload,
                                    const std::string* target_label) override {
    return emit_event(name, payload, target_label, {});
  }
  [[nodiscard]] Result<> emit_event(EventText event, EmitOptions options = {});
  // A page's emit, its payload as the page wrote it: host listeners get a value read within the
  // budget of a call's arguments.
  [[nodiscard]] Result<> emit_page_payload(std::string_view name, const JsonText& payload,
                                           const std::string* target_label) override;
  ListenerId listen_event(std::string name, std::function<void(const Event&)> handler);
  void unlisten_event(ListenerId id);
  // Page subscriptions (main thread): by window label, event name and the page's handler id.
  void page_listen(const std::string& label, const std::string& event, uint64_t handler_id) override;
  void page_unlisten(const std::string& label, const std::string& event, uint64_t handler_id) override;
  bool page_listens(const std::string& label, const std::string& event) const;

  void exit_app(int code) override;
  [[nodiscard]] Result<> spawn_task(std::function<void()> task);

  bool manage_state(std::type_index type, std::shared_ptr<void> value);
  std::shared_ptr<void> get_state(std::type_index type) const;

  [[nodiscard]] Result<Menu> create_menu(std::string id, const std::vector<MenuItem>& items);
  [[nodiscard]] Result<MenuItem> create_menu_item(const MenuItemSpec& spec);
  [[nodiscard]] Result<TrayIcon> create_tray_icon(TrayIconSpec spec);

  // What pages made through the image, menu and tray areas (main thread only).
  PageObjects& page_objects() override { return page_objects_; }
  [[nodiscard]] Result<> set_page_tray(const std::string& tray_id, const PageTraySpec& spec) override {
    return backend_->set_page_tray(tray_id, spec);
  }
  [[nodiscard]] Result<> remove_page_tray(const std::string& tray_id) override {
    return backend_->remove_page_tray(tray_id);
  }
  // Whether the id is the program's (not a page's) to give a tray icon: one its icons have, or
  // one the shell gives the program's icons made without an id ("tray-<n>").
  bool is_program_tray_id(const std::string& id) override;

  const std::vector<std::string>& launch_args() const { return launch_args_; }
  const std::string& working_directory() const override { return working_directory_; }
  const std::string& version() const override { return context_.version; }

  // BackendHost.
  const std::string& bridge_key() const override { return bridge_key_; }
  const std::vector<std::string>& page_scripts() const override { return page_scripts_; }
  std::optional<Asset> asset(std::string_view path) const override;
  void on_page_call(PageCall call) override;
  std::shared_ptr<const std::string> take_page_events(const std::string& label) override;
  void on_window_event(const std::string& label, const WindowEvent& event) override;
  void on_menu_event(const MenuEvent& event) override;
  void on_tray_icon_event(const std::string& tray_id, const TrayIconEvent& event) override;
  void on_page_reset(const std::string& label) override;
  void on_page_menu_item(uint64_t uid, const std::string& window_label) override;
  const RgbaImage* default_window_icon() const override {
    return context_.default_window_icon ? &*context_.default_window_icon : nullptr;
  }
  std::string load_failure_page(const LoadFailure& failure) const override {
    const auto& page = context_.load_failure_page.html;
    return page ? page(failure) : BackendHost::load_failure_page(failure);
  }
  std::string load_failure_update_script(const LoadFailure& failure) const override {
    const auto& script = context_.load_failure_page.update_script;
    return script ? script(failure) : BackendHost::load_failure_update_script(failure);
  }
  // The application, as the command areas ask for it.
  std::string_view product_name() const override { return context_.product_name; }
  std::string_view identifier() const override { return context_.identifier; }
  bool prefers_dark_theme() const override {
    return std::ranges::any_of(context_.windows,
                               [](const ConfiguredWindow& w) { return w.options.theme == Theme::Dark; });
  }
  void request_quit() override { exit_app(0); }

 private:
  // Whether the call may go on to its handler: the grants the program's rules give it, or the
  // refusal. The one place where calls are admitted.
  [[nodiscard]] Result<std::any> admit(const PageCall& call);
  // One event's way out: host listeners first, with a value made only when one listens; then the
  // pages that listen, with an item made only when one does.
  [[nodiscard]] Result<> emit(std::string_view name, const std::string* target, EmitOptions options,
                              const std::function<Result<Json>()>& host_payload,
                              const std::function<Result<std::string>()>& page_item);
  // Has the backend take what waits for the page (on the main thread).
  void offer_page_events(const std::string& label);
  void forget_window(const std::string& label);
  void dispatch(PageCall call, std::any grants);
  void run_exit_hooks();

  std::unique_ptr<Backend> backend_;
  ShellContext context_;
  std::vector<std::shared_ptr<Component>> components_;
  InvokeHandler invoke_handler_;
  SetupHandler setup_;
  std::vector<std::string> launch_args_;
  std::string working_directory_;
  std::string bridge_key_;
  std::vector<std::string> page_scripts_;
  std::atomic<bool> loop_running_{false};
  std::atomic<bool> exit_requested_{false};
  std::atomic<bool> exit_hooks_done_{false};
  std::atomic<size_t> components_begun_{0};  // whose init has started: they get on_exit

  mutable std::mutex windows_mutex_;
  std::vector<std::string> windows_;  // labels in creation order
  std::unordered_map<std::string, std::vector<std::function<void(const WindowEvent&)>>> window_handlers_;

  mutable std::mutex listeners_mutex_;
  ListenerId next_listener_ = 1;
  std::map<ListenerId, std::pair<std::string, std::shared_ptr<std::function<void(const Event&)>>>> listeners_;

  mutable std::mutex pages_mutex_;
  // label -> event name -> the page's handler ids
  std::unordered_map<std::string, std::map<std::string, std::set<uint64_t>>> page_subscriptions_;
  // The events waiting for each page, and whether the backend has been told (an urgent word for
  // events sent first, so that they do not wait behind the main thread's other work).
  struct PendingEvents {
    PageEventQueue queue;
    bool offered = false;
    bool offered_urgently = false;
  };
  std::unordered_map<std::string, PendingEvents> pending_events_;

  mutable std::mutex state_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> state_;

  std::mutex menus_mutex_;
  uint64_t next_menu_handle_ = 1;
  uint64_t next_tray_ = 1;
  std::map<uint64_t, MenuItemSpec> menu_items_;
  std::vector<MenuEventHandler> menu_handlers_;
  std::map<std::string, TrayIconEventHandler> tray_handlers_;

  PageObjects page_objects_;

  // The task workers: made on first use; ended by end_tasks (shutdown), never by the running
  // client, which ends with _Exit while they may still run (no static destructor runs then).
  std::mutex pool_mutex_;
  bool tasks_ended_ = false;
  std::unique_ptr<TaskPool> pool_;
};

}  // namespace qv::webshell
