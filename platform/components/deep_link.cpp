// The deep-link component: the scheme handler's registration and lone link arguments (see deep_link.h).
#include "platform/components/deep_link.h"

#include "platform/components/desktop_entry.h"
#include "platform/desktop/files/regular_file.h"
#include "platform/desktop/files/user_folders.h"
#include "platform/url/url.h"

#include <system_error>

namespace qv::components {

namespace fs = std::filesystem;
using webshell::Json;
using webshell::Result;

namespace {

// A user's mimeapps.list holds a line per type they chose a program for: some kilobytes.
constexpr size_t kMaxMimeAppsBytes = 1 << 20;

// Appends each string item of the description's "schemes" array. A description that is not an
// object, has no array there, or has items that are not strings is skipped without an error, so
// malformed settings only leave the scheme list shorter.
void add_schemes(const Json& description, std::vector<std::string>& out) {
  if (!description.is_object()) return;
  auto it = description.find("schemes");
  if (it == description.end() || !it->is_array()) return;
  for (const auto& scheme : *it) {
    if (scheme.is_string()) out.push_back(scheme.get<std::string>());
  }
}

// Splits into lines, each keeping its own line break.
std::vector<std::string_view> split_lines(std::string_view text) {
  // Example: "a\nb" gives "a\n" and "b", and empty text gives no lines. The views point into
  // `text`, so that text must outlive the result.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    size_t len = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(0, len));
    text.remove_prefix(len);
  }
  return lines;
}

// Strips the line break, carriage return and blanks at the end and blanks at the start, so a CRLF
// line "[Default Applications]\r\n" still equals the section header.
std::string_view trimmed(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
    line.remove_suffix(1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return line;
}

// The key must be followed by optional blanks and then '='. So "x-scheme-handler/foo = a.desktop"
// matches the key "x-scheme-handler/foo", but "x-scheme-handler/foobar=..." does not.
bool is_key_line(std::string_view line, std::string_view key) {
  line = trimmed(line);
  if (!line.starts_with(key)) return false;
  line.remove_prefix(key.size());
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return line.starts_with('=');
}

}  // namespace

std::string set_default_application(std::string_view mimeapps, std::string_view key, std::string_view value) {
  static constexpr std::string_view kSection = "[Default Applications]";
  std::string entry = std::string(key) + "=" + std::string(value) + "\n";
  auto lines = split_lines(mimeapps);

  // The section's extent, and where its last non-blank line ends.
  std::optional<size_t> section, insert_at;
  // Only the first "[Default Applications]" section is looked at. The next header after it ends
  // the scan, so keys in later sections are never replaced.
  for (size_t i = 0; i < lines.size(); ++i) {
    auto line = trimmed(lines[i]);
    if (line.starts_with('[')) {
      if (section) break;
      if (line == kSection) {
        section = i;
        insert_at = i + 1;
      }
      continue;
    }
    if (!section) continue;
    // Only the first matching line in the section is replaced; any later duplicates stay as they
    // were.
    if (is_key_line(lines[i], key)) {
      std::string out;
      for (size_t j = 0; j < lines.size(); ++j) out += j == i ? std::string_view(entry) : lines[j];
      // A last line without a break keeps having none.
      if (i + 1 == lines.size() && !lines[i].ends_with('\n')) out.pop_back();
      return out;
    }
    // Blank lines do not move the insert point, so a new entry goes before the blank lines that
    // separate this section from the next. Example: "[Default Applications]\n", "a=b\n", "\n",
    // "[Added Associations]\n" gives insert_at 2, just before the blank line.
    if (!line.empty()) insert_at = i + 1;
  }

  std::string out;
  // Without the section, it is appended at the end, after a line break if the text lacks one.
  // Empty text yields just the header and the entry.
  if (!section) {
    out = std::string(mimeapps);
    if (!out.empty() && !out.ends_with('\n')) out += '\n';
    return out + std::string(kSection) + "\n" + entry;
  }
  for (size_t j = 0; j < lines.size(); ++j) {
    if (j == *insert_at) out += entry;
    // The line before the insert point can lack a break only as the text's last line. A break is
    // added so the entry does not run into it.
    if (j + 1 == *insert_at && !lines[j].ends_with('\n')) {
      out += std::string(lines[j]) + "\n";
      continue;
    }
    out += lines[j];
  }
  // insert_at equals the line count when the section's last non-blank line is the last line of the
  // text. The loop never reaches that index, so the entry is appended here.
  if (*insert_at == lines.size()) out += entry;
  return out;
}

// The schemes must be read before handle_launch_arguments, which only accepts links of known
// schemes.
Result<> DeepLink::init(const webshell::ShellHandle& shell, const Json* settings) {
  if (settings != nullptr && settings->is_object()) {
    auto desktop = settings->find("desktop");
    if (desktop != settings->end()) {
      if (desktop->is_array()) {
        for (const auto& description : *desktop) add_schemes(description, schemes_);
      } else {
        add_schemes(*desktop, schemes_);
      }
    }
  }
  identifier_ = shell.identifier();
  // Stored before the launch arguments are handled, so the link the program was started with is
  // emitted as an event too.
  shell_ = shell;
  shell.manage_state<DeepLink>(shared_from_this());
  handle_launch_arguments(shell.launch_args());
  return {};
}

Result<fs::path> DeepLink::handler_entry_path() const {
  auto dir = desktop::data_home();
  if (!dir) return std::unexpected(dir.error());
  return *dir / "applications" / (identifier_ + "-url-handler.desktop");
}

Result<> DeepLink::register_url_schemes() const {
  // With no schemes configured, nothing is written, not even mimeapps.list.
  if (schemes_.empty()) return {};
  auto entry = handler_entry_path();
  if (!entry) return std::unexpected(entry.error());
  auto exe = executable_path();
  if (!exe) return std::unexpected(exe.error());
  std::string mime_types;
  // Each type ends with ';', e.g. "x-scheme-handler/foo;x-scheme-handler/bar;".
  for (const auto& scheme : schemes_) mime_types += "x-scheme-handler/" + scheme + ";";
  // One line of the entry per line here.
  // clang-format off
  const std::string text = "[Desktop Entry]\n"
                           "Type=Application\n"
                           "Name=Quorvella\n"
                           "Exec=" + exec_argument(exe->string()) + " %u\n"
                           "Terminal=false\n"
                           "NoDisplay=true\n"
                           "MimeType=" + escape_value(mime_types) + "\n";
  // clang-format on
  if (auto written = write_file_atomically(*entry, text); !written) return written;

  auto config = desktop::config_home();
  if (!config) return std::unexpected(config.error());
  fs::path mimeapps = *config / "mimeapps.list";
  std::string list;
  std::error_code ec;
  // Kept whole, so read whole; a file past the bound is refused rather than cut (and rewritten
  // without its end). Often a dotfile manager's link.
  if (fs::exists(mimeapps, ec)) {
    auto existing = desktop::read_regular_file(mimeapps, kMaxMimeAppsBytes, desktop::Links::Follow);
    if (!existing) return std::unexpected(existing.error());
    list = std::move(*existing);
  }
  for (const auto& scheme : schemes_) {
    // Each scheme's key is set to the handler entry's file name, not its full path.
    list = set_default_application(list, "x-scheme-handler/" + scheme, entry->filename().string());
  }
  return write_file_atomically(mimeapps, list);
}

void DeepLink::handle_launch_arguments(const std::vector<std::string>& args) {
  // Anything other than the program path plus exactly one argument is ignored.
  if (args.size() != 2) return;
  auto url = url::Url::parse(args[1]);
  if (!url) return;
  bool known = false;
  for (const auto& scheme : schemes_) known = known || url->scheme() == scheme;
  if (!known) return;
  {
    // Only the recorded link is guarded; the event is emitted after the lock is released.
    std::lock_guard lock(mutex_);
    current_ = url->href();
  }
  // The result of emitting is dropped. Without a stored shell, the link is only recorded.
  if (shell_) (void)shell_->emit_event(kDeepLinkEvent, Json::array({url->href()}));
}

std::optional<std::string> DeepLink::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

}  // namespace qv::components
