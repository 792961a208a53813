// What the shell's command areas (commands/) and the objects pages make (page_objects.h) may use of
// the shell: the application's identity, the windows by label and their operations, the desktop's
// monitors, events and the pages' subscriptions, and the page objects. The core implements it
// (shell_core.h); nothing that takes a CommandContext reaches the core or the backend.
//
// Main thread only, like the command areas.
#pragma once

#include "platform/webshell/backend.h"

namespace qv::webshell {

class PageObjects;

class CommandContext {
 public:
  virtual ~CommandContext() = default;

  // The application.
  virtual std::string_view product_name() const = 0;
  virtual std::string_view identifier() const = 0;
  virtual const std::string& version() const = 0;
  virtual const std::string& working_directory() const = 0;
  // Ends the event loop and the process with `code`, after the shell's clean-up.
  virtual void exit_app(int code) = 0;

  // Windows by label, in the order they were made. Each operation on one window fails with
  // window_not_found (backend.h) when the label names none, else with the backend's error.
  virtual std::vector<std::string> window_labels() const = 0;
  virtual bool has_window(std::string_view label) const = 0;
  [[nodiscard]] virtual Result<bool> query(const std::string& label, WindowQuery query) = 0;
  [[nodiscard]] virtual Result<std::optional<Monitor>> current_monitor(const std::string& label) = 0;
  [[nodiscard]] virtual Result<PhysicalPosition> inner_position(const std::string& label) = 0;
  [[nodiscard]] virtual Result<PhysicalPosition> outer_position(const std::string& label) = 0;
  [[nodiscard]] virtual Result<PhysicalSize> inner_size(const std::string& label) = 0;
  [[nodiscard]] virtual Result<PhysicalSize> outer_size(const std::string& label) = 0;
  [[nodiscard]] virtual Result<double> scale_factor(const std::string& label) = 0;
  [[nodiscard]] virtual Result<Theme> theme(const std::string& label) = 0;
  [[nodiscard]] virtual Result<std::string> title(const std::string& label) = 0;
  // A close request, as the user's close would be: handlers may cancel it.
  [[nodiscard]] virtual Result<> request_close(const std::string& label) = 0;
  [[nodiscard]] virtual Result<> minimize(const std::string& label) = 0;
  [[nodiscard]] virtual Result<> toggle_maximize(const std::string& label) = 0;
  [[nodiscard]] virtual Result<> hide(const std::string& label) = 0;
  [[nodiscard]] virtual Result<> start_dragging(const std::string& label) = 0;
  [[nodiscard]] virtual Result<> eval_script(const std::string& label, const std::string& script) = 0;
  // Page-made menus: popped up over the window (at `at`, logical pixels, or at the pointer), or
  // shown as its menu bar (none removes it).
  [[nodiscard]] virtual Result<> popup_page_menu(const std::string& label, const PageMenu& menu,
                                                 std::optional<LogicalPosition> at) = 0;
  [[nodiscard]] virtual Result<> set_window_menu(const std::string& label, const std::optional<PageMenu>& menu) = 0;

  // The desktop.
  virtual std::vector<Monitor> available_monitors() = 0;
  [[nodiscard]] virtual Result<std::optional<Monitor>> primary_monitor() = 0;
  [[nodiscard]] virtual Result<PhysicalPosition> cursor_position() = 0;

  // Page-made tray icons, beside the program's.
  [[nodiscard]] virtual Result<> set_page_tray(const std::string& tray_id, const PageTraySpec& spec) = 0;
  [[nodiscard]] virtual Result<> remove_page_tray(const std::string& tray_id) = 0;
  // Whether the id is the program's (not a page's) to give a tray icon.
  virtual bool is_program_tray_id(const std::string& id) = 0;

  // Events: host listeners at once, then the pages that listen (all, or `target_label`'s only).
  [[nodiscard]] virtual Result<> emit_event(std::string_view name, const Json& payload,
                                            const std::string* target_label) = 0;
  // A page's emit, its payload as the page wrote it.
  [[nodiscard]] virtual Result<> emit_page_payload(std::string_view name, const JsonText& payload,
                                                   const std::string* target_label) = 0;
  // Page subscriptions: by window label, event name and the page's handler id.
  virtual void page_listen(const std::string& label, const std::string& event, uint64_t handler_id) = 0;
  virtual void page_unlisten(const std::string& label, const std::string& event, uint64_t handler_id) = 0;
  // The program's menu handlers hear an item that a page's menu activated.
  virtual void on_menu_event(const MenuEvent& event) = 0;

  // What pages made through the image, menu and tray areas.
  virtual PageObjects& page_objects() = 0;
};

}  // namespace qv::webshell
