// Start at login through an XDG autostart entry (see autostart.h).
#include "platform/components/autostart.h"

#include "platform/components/desktop_entry.h"
#include "platform/desktop/files/regular_file.h"
#include "platform/desktop/files/user_folders.h"

#include <system_error>

namespace qv::components {

namespace fs = std::filesystem;
using webshell::Result;

Autostart::Autostart(std::vector<std::string> args) : args_(std::move(args)) {}

Result<> Autostart::init(const webshell::ShellHandle& shell, const webshell::Json* /*settings*/) {
  identifier_ = shell.identifier();
  shell.manage_state<Autostart>(shared_from_this());
  return {};
}

Result<fs::path> Autostart::entry_path() const {
  auto dir = desktop::config_home();
  if (!dir) return std::unexpected(dir.error());
  return *dir / "autostart" / (identifier_ + ".desktop");
}

Result<std::string> Autostart::entry_text() const {
  auto exe = executable_path();
  if (!exe) return std::unexpected(exe.error());
  std::string exec = exec_argument(exe->string());
  for (const auto& arg : args_) {
    exec += ' ';
    exec += exec_argument(arg);
  }
  // One line of the entry per line here.
  // clang-format off
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Quorvella\n"
         "Exec=" + exec + "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
  // clang-format on
}

Result<bool> Autostart::is_enabled() const {
  auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  auto wanted = entry_text();
  if (!wanted) return std::unexpected(wanted.error());
  // Anything else (another executable's path, a hidden or edited entry) counts as not enabled,
  // so that enabling writes our own entry again. The entry may be a dotfile manager's link.
  return desktop::file_holds(*path, *wanted, desktop::Links::Follow);
}

Result<> Autostart::enable() const {
  auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  auto text = entry_text();
  if (!text) return std::unexpected(text.error());
  return write_file_atomically(*path, *text);
}

Result<> Autostart::disable() const {
  auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  fs::remove(*path, ec);
  if (ec) return std::unexpected("cannot remove " + path->string() + ": " + ec.message());
  return {};
}

}  // namespace qv::components
