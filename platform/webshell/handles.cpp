// The program-facing handles over the core: windows, the shell handle and the builder.
#include "platform/webshell/shell_core.h"

#include "platform/desktop/icons/rgba.h"
#include "platform/webshell/bridge_protocol.h"

#include <cstdio>
#include <cstdlib>

namespace qv::webshell {

// ---------------------------------------------------------------------------------------
// Window

Window::Window(std::shared_ptr<ShellCore> core, std::string label) : core_(std::move(core)), label_(std::move(label)) {}

// The handle shares the same core, so the shell it gives reaches the same windows, events and
// state as this window does.
ShellHandle Window::shell() const { return ShellHandle(core_); }

namespace {

// Runs a backend operation on the window on the main thread.
template <class F>
auto window_op(const std::shared_ptr<ShellCore>& core, const std::string& label, F&& op) {
  // The lambda captures the core, label and operation by reference. That holds because on_main
  // gives back the operation's own result, so the work has finished before window_op returns.
  return core->on_main([&core, &label, &op] { return core->on_window(label, op); });
}

}  // namespace

// Calls backend method `name` with the window's label first and any further arguments after it.
// __VA_OPT__ drops the comma when there are none: QV_WINDOW_OP(show) becomes b.show(label_), and
// QV_WINDOW_OP(set_title, t) becomes b.set_title(label_, t).
#define QV_WINDOW_OP(name, ...) \
  window_op(core_, label_, [&](Backend& b) { return b.name(label_ __VA_OPT__(, ) __VA_ARGS__); })

Result<> Window::show() const { return QV_WINDOW_OP(show); }
Result<> Window::hide() const { return QV_WINDOW_OP(hide); }
Result<> Window::minimize() const { return QV_WINDOW_OP(minimize); }
Result<> Window::unminimize() const { return QV_WINDOW_OP(unminimize); }
Result<> Window::maximize() const { return QV_WINDOW_OP(maximize); }
Result<> Window::unmaximize() const { return QV_WINDOW_OP(unmaximize); }
// Goes through the core rather than straight to the backend, but still on the main thread like the
// other operations.
Result<> Window::toggle_maximize() const {
  return core_->on_main([this] { return core_->toggle_maximize(label_); });
}
Result<> Window::set_focus() const { return QV_WINDOW_OP(set_focus); }
Result<> Window::set_title(std::string_view title) const { return QV_WINDOW_OP(set_title, std::string(title)); }
Result<> Window::set_position(PhysicalPosition position) const { return QV_WINDOW_OP(set_position, position); }
Result<> Window::set_always_on_top(bool on_top) const { return QV_WINDOW_OP(set_always_on_top, on_top); }
Result<> Window::set_overlay_icon(std::optional<RgbaImage> icon, std::optional<uint32_t> count) const {
  // The image is checked on the calling thread, before any hop to the main thread. A mismatched
  // buffer is refused here and never reaches the backend. A missing icon passes.
  if (icon && !desktop::rgba_fits(icon->pixels.size(), icon->width, icon->height)) {
    return std::unexpected(std::string("overlay icon: pixel buffer does not match its size"));
  }
  return QV_WINDOW_OP(set_overlay_icon, icon, count);
}
Result<> Window::request_user_attention(std::optional<UserAttention> kind) const {
  return QV_WINDOW_OP(request_user_attention, kind);
}
Result<> Window::close() const { return QV_WINDOW_OP(request_close); }
// Destroying goes through the core, which keeps the windows by label, not through the backend
// alone.
Result<> Window::destroy() const {
  return core_->on_main([this]() -> Result<> { return core_->destroy_window(label_); });
}
Result<> Window::start_dragging() const { return QV_WINDOW_OP(start_dragging); }
Result<> Window::eval_script(std::string_view script) const { return QV_WINDOW_OP(eval_script, std::string(script)); }
Result<> Window::navigate(std::string_view url) const { return QV_WINDOW_OP(navigate, std::string(url)); }
Result<> Window::with_native_webview(std::function<void(NativeWebView&)> fn) const {
  return QV_WINDOW_OP(with_native_webview, fn);
}
// Registered with the core directly from the calling thread, with no hop to the main thread.
void Window::watch_window_events(std::function<void(const WindowEvent&)> handler) const {
  core_->watch_window_events(label_, std::move(handler));
}

// The primary monitor does not depend on this window, so the backend is asked directly rather than
// through on_window.
Result<std::optional<Monitor>> Window::primary_monitor() const {
  return core_->on_main([this] { return core_->backend().primary_monitor(); });
}
Result<std::optional<Monitor>> Window::current_monitor() const { return QV_WINDOW_OP(current_monitor); }
Result<PhysicalPosition> Window::inner_position() const { return QV_WINDOW_OP(inner_position); }
Result<PhysicalPosition> Window::outer_position() const { return QV_WINDOW_OP(outer_position); }
Result<PhysicalSize> Window::inner_size() const { return QV_WINDOW_OP(inner_size); }
Result<PhysicalSize> Window::outer_size() const { return QV_WINDOW_OP(outer_size); }
Result<double> Window::scale_factor() const { return QV_WINDOW_OP(scale_factor); }
Result<std::string> Window::title() const { return QV_WINDOW_OP(title); }
Result<std::string> Window::url() const { return QV_WINDOW_OP(url); }
// The four state queries share one backend method; the WindowQuery value picks which state it
// reads.
Result<bool> Window::is_visible() const { return QV_WINDOW_OP(query, WindowQuery::IsVisible); }
Result<bool> Window::is_minimized() const { return QV_WINDOW_OP(query, WindowQuery::IsMinimized); }
Result<bool> Window::is_maximized() const { return QV_WINDOW_OP(query, WindowQuery::IsMaximized); }
Result<bool> Window::is_focused() const { return QV_WINDOW_OP(query, WindowQuery::IsFocused); }

#undef QV_WINDOW_OP

// ---------------------------------------------------------------------------------------
// EventText

EventText::EventText(std::string_view name, size_t payload_bytes) : name_(name), text_(bridge::item_head(name)) {
  // head_ marks where the payload starts: the length of the item head written for `name`.
  head_ = text_.size();
  // Room for the payload, the item's end and the reader's look past it (ShellCore::emit_event).
  text_.reserve(head_ + payload_bytes + 1 + bridge::kPadding);
}

// ---------------------------------------------------------------------------------------
// ShellHandle

std::optional<Window> ShellHandle::find_window(std::string_view label) const {
  // A handle is given only for a label the core knows at this moment. The Window keeps just the
  // core and the label, so the window can still go away later.
  if (!core_->has_window(label)) return std::nullopt;
  return Window(core_, std::string(label));
}

std::vector<Window> ShellHandle::windows() const {
  std::vector<Window> out;
  // Labels are moved out of the list the core returned, one Window per label, in the core's order.
  for (auto& label : core_->window_labels()) out.emplace_back(core_, std::move(label));
  return out;
}

Result<Window> ShellHandle::create_window(std::string label, WindowOptions options) const {
  // The label and options are captured by reference and used on the main thread. The label is
  // moved into the Window only after on_main has returned.
  auto created = core_->on_main([&]() -> Result<> { return core_->create_window(label, options); });
  if (!created) return std::unexpected(created.error());
  return Window(core_, std::move(label));
}

std::optional<WindowOptions> ShellHandle::configured_window(std::string_view label) const {
  // Reads the windows configured in the context, not the live ones, so a window destroyed or never
  // created still answers. The first entry with the label wins.
  for (const auto& window : core_->context().windows) {
    if (window.label == label) return window.options;
  }
  return std::nullopt;
}

Result<> ShellHandle::emit_event(std::string_view name, const Json& payload, EmitOptions options) const {
  return core_->emit_event(name, payload, nullptr, options);
}

Result<> ShellHandle::emit_event(EventText event, EmitOptions options) const {
  return core_->emit_event(std::move(event), options);
}

ListenerId ShellHandle::listen_event(std::string name, std::function<void(const Event&)> handler) const {
  return core_->listen_event(std::move(name), std::move(handler));
}

void ShellHandle::unlisten_event(ListenerId id) const { core_->unlisten_event(id); }

void ShellHandle::exit_app(int code) const { core_->exit_app(code); }

Result<> ShellHandle::spawn_task(std::function<void()> task) const { return core_->spawn_task(std::move(task)); }

Result<std::optional<Monitor>> ShellHandle::primary_monitor() const {
  return core_->on_main([this] { return core_->backend().primary_monitor(); });
}

std::vector<Monitor> ShellHandle::available_monitors() const {
  auto monitors =
      core_->on_main([this]() -> Result<std::vector<Monitor>> { return core_->backend().available_monitors(); });
  // A failure on the main thread is dropped here and reads as an empty list.
  return monitors ? std::move(*monitors) : std::vector<Monitor>{};
}

Result<Menu> ShellHandle::create_menu(std::string id, const std::vector<MenuItem>& items) const {
  // The id is moved inside the lambda, which runs before on_main returns, so the reference to it
  // is still valid.
  return core_->on_main([&] { return core_->create_menu(std::move(id), items); });
}

// Unlike create_menu, this does not hop to the main thread.
Result<MenuItem> ShellHandle::create_menu_item(const MenuItemSpec& spec) const { return core_->create_menu_item(spec); }

Result<TrayIcon> ShellHandle::create_tray_icon(TrayIconSpec spec) const {
  return core_->on_main([&] { return core_->create_tray_icon(std::move(spec)); });
}

const std::vector<std::string>& ShellHandle::launch_args() const { return core_->launch_args(); }
const std::string& ShellHandle::working_directory() const { return core_->working_directory(); }
const std::string& ShellHandle::identifier() const { return core_->context().identifier; }
const std::optional<RgbaImage>& ShellHandle::default_window_icon() const {
  return core_->context().default_window_icon;
}

Result<> ShellHandle::run_on_main(const std::function<Result<>()>& fn) const { return core_->on_main(fn); }

bool ShellHandle::post_to_main(std::function<void()> fn) const { return core_->backend().post(std::move(fn)); }

std::optional<ShellHandle> WeakShellHandle::lock() const {
  // A handle is given only while some other owner keeps the core alive; otherwise nothing.
  if (auto core = core_.lock()) return ShellHandle(std::move(core));
  return std::nullopt;
}

bool ShellHandle::manage_state_erased(std::type_index type, std::shared_ptr<void> value) const {
  // Gives back the core's answer; the builder's form of this call ignores it.
  return core_->manage_state(type, std::move(value));
}

std::shared_ptr<void> ShellHandle::get_state_erased(std::type_index type) const { return core_->get_state(type); }

// ---------------------------------------------------------------------------------------
// ShellBuilder

ShellBuilder::ShellBuilder(std::unique_ptr<Backend> backend) : core_(std::make_shared<ShellCore>(std::move(backend))) {}
ShellBuilder::ShellBuilder(std::shared_ptr<ShellCore> core) : core_(std::move(core)) {}
ShellBuilder::~ShellBuilder() = default;
ShellBuilder::ShellBuilder(ShellBuilder&&) noexcept = default;
ShellBuilder& ShellBuilder::operator=(ShellBuilder&&) noexcept = default;

ShellBuilder& ShellBuilder::add_component(std::shared_ptr<Component> component) {
  core_->add_component(std::move(component));
  return *this;
}

ShellBuilder& ShellBuilder::manage_state_erased(std::type_index type, std::shared_ptr<void> value) {
  core_->manage_state(type, std::move(value));
  return *this;
}

ShellBuilder& ShellBuilder::invoke_handler(InvokeHandler handler) {
  core_->set_invoke_handler(std::move(handler));
  return *this;
}

ShellBuilder& ShellBuilder::setup(SetupHandler handler) {
  core_->set_setup(std::move(handler));
  return *this;
}

ShellBuilder& ShellBuilder::launch_args(std::vector<std::string> args, std::string working_directory) {
  core_->set_launch(std::move(args), std::move(working_directory));
  return *this;
}

std::string ShellBuilder::run(ShellContext context) && {
  // run is for an rvalue builder only. Moving core_ out leaves the builder empty.
  auto core = std::move(core_);
  // When building fails, its error text is returned and no loop runs. This is the only way run
  // returns.
  if (auto built = core->build(std::move(context)); !built) return built.error();
  core->set_loop_running(true);
  // Any error while creating the configured windows or running setup prints its text and ends the
  // process with code 101. fflush(nullptr) comes first because std::_Exit does not flush stdio
  // buffers.
  auto fail_if = [](const Result<>& done) {
    if (done) return;
    std::fprintf(stderr, "%s\n", done.error().c_str());
    std::fflush(nullptr);
    std::_Exit(101);
  };
  // The lambdas capture core by reference. run_loop returns only once the loop has ended, and the
  // process exits right after, so the reference outlives every call.
  const int code = core->backend().run_loop([&core, fail_if] {
    fail_if(core->create_configured_windows());
    // The first page is loading now. The setup routine (tray, desktop entries, start at login:
    // nothing that page needs) waits until the loop has nothing else to do, so what the load and
    // the first frame ask of this thread comes first.
    (void)core->backend().post_idle([&core, fail_if] { fail_if(core->run_setup()); });
  });
  // The loop has stopped, so exit_app below is carried out rather than recorded.
  core->set_loop_running(false);
  // The loop ended without exit_app (the toolkit quit): the components still get their clean-up.
  core->exit_app(code);
  std::fflush(nullptr);
  // std::_Exit skips static destructors and atexit handlers, so the process ends with the loop's
  // code as soon as the streams are flushed.
  std::_Exit(code);
}

Result<ShellHandle> ShellBuilder::start(ShellContext context) && {
  auto core = std::move(core_);
  // The test's pump is the loop: an exit asked for from here on is recorded, not carried out.
  core->set_loop_running(true);
  if (auto built = core->build(std::move(context)); !built) return std::unexpected(built.error());
  // The test gets a handle only after the core's loop-ready step has succeeded.
  if (auto ready = core->on_loop_ready(); !ready) return std::unexpected(ready.error());
  return core->handle();
}

}  // namespace qv::webshell
