// sway as a test desktop (see sway_session.h).
#include "tests/support/desktop/sway_session.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace qv::e2e {

namespace fs = std::filesystem;

namespace {

// The user and group ID that sway and swaymsg run under; start gives the runtime folder to the
// same numeric ID.
constexpr const char* kUser = "65534";

// A program run as sway's user in sway's environment.
std::vector<std::string> as_sway_user(const std::string& runtime, std::vector<std::string> argv) {
  // setpriv switches real and effective IDs and drops supplementary groups, then env -i starts
  // from an empty environment with only these three variables; NAME=value words at the front of
  // argv are set by env as well, which is how start passes sway its WLR_ settings.
  std::vector<std::string> out = {"/usr/bin/setpriv",
                                  "--reuid=" + std::string(kUser),
                                  "--regid=" + std::string(kUser),
                                  "--clear-groups",
                                  "env",
                                  "-i",
                                  "PATH=/usr/bin:/bin",
                                  "HOME=" + runtime,
                                  "XDG_RUNTIME_DIR=" + runtime};
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

std::string read_all(const fs::path& path) {
  // A missing file reads as empty, which start treats as not ready yet; trailing newlines and
  // spaces are dropped, so ":1\n" becomes ":1".
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Depth first, floating windows included.
void each_window(const Json& node, const std::function<void(const Json&)>& fn) {
  // Only nodes whose window field is present and non-null are passed to fn; every other node is
  // still descended into.
  if (node.contains("window") && !node["window"].is_null()) fn(node);
  for (const char* kind : {"nodes", "floating_nodes"}) {
    if (node.contains(kind))
      for (const Json& child : node[kind]) each_window(child, fn);
  }
}

}  // namespace

Result<SwaySession> SwaySession::start() {
  // Switching to another user through setpriv needs root.
  if (::geteuid() != 0) return std::unexpected(std::string("sway runs as another user, which needs root"));
  // mkdtemp replaces the Xs in place, so pattern then holds the created folder's name.
  char pattern[] = "/tmp/qv-sway-XXXXXX";
  if (!::mkdtemp(pattern)) return std::unexpected(std::string("cannot make sway's runtime folder"));
  const std::string runtime = pattern;
  const std::string config = runtime + "/config";
  {
    std::ofstream out(config);
    // The exec_always line lets local root in through xhost and writes DISPLAY into the runtime
    // folder, which start polls to learn the XWayland display.
    out << "xwayland force\n"
           "output HEADLESS-1 resolution 1280x1024 position 0 0\n"
           "exec_always sh -c 'xhost +si:localuser:root >/dev/null && echo $DISPLAY > $XDG_RUNTIME_DIR/display'\n";
  }
  // sway runs as kUser, so the folder and config must belong to it for sway to read the config and
  // create its socket and the display file there.
  if (::chown(runtime.c_str(), 65534, 65534) != 0 || ::chown(config.c_str(), 65534, 65534) != 0)
    return std::unexpected(std::string("cannot give sway its runtime folder"));
  auto argv = as_sway_user(
      runtime, {"WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman", "sway", "-c", config});
  auto sway = Process::spawn({.argv = argv});
  if (!sway) return std::unexpected("sway: " + sway.error());
  std::string display;
  // Polls for up to 20 s but stops early if sway exits, so a sway that dies fails at once with its
  // standard error.
  wait_until(
      [&] {
        display = read_all(runtime + "/display");
        return !display.empty() || !sway->running();
      },
      Millis(20000));
  if (display.empty()) return std::unexpected("sway gave no XWayland display: " + sway->stderr_text());
  return SwaySession(std::move(*sway), runtime, display);
}

SwaySession::SwaySession(SwaySession&&) noexcept = default;
SwaySession& SwaySession::operator=(SwaySession&&) noexcept = default;

// sway is ended before its folder, which holds its IPC socket and display file, is removed;
// removal errors are ignored.
SwaySession::~SwaySession() {
  if (runtime_.empty()) return;
  sway_.terminate();
  std::error_code ec;
  fs::remove_all(runtime_, ec);
}

Result<Json> SwaySession::tree() {
  std::string socket;
  // sway puts its IPC socket in its XDG_RUNTIME_DIR, which is runtime_; if several entries match,
  // the last one listed is used.
  for (const auto& entry : fs::directory_iterator(runtime_)) {
    if (entry.path().filename().string().starts_with("sway-ipc.")) socket = entry.path().string();
  }
  if (socket.empty()) return std::unexpected(std::string("sway has no IPC socket"));
  // swaymsg runs as sway's user too and learns the socket through SWAYSOCK, because env -i clears
  // everything else.
  auto swaymsg = Process::spawn({.argv = as_sway_user(runtime_, {"SWAYSOCK=" + socket, "swaymsg", "-t", "get_tree"})});
  if (!swaymsg) return std::unexpected("swaymsg: " + swaymsg.error());
  auto code = swaymsg->wait(Millis(10000));
  if (!code || *code != 0) return std::unexpected("swaymsg failed: " + swaymsg->stderr_text());
  std::string text;
  // Standard output is rejoined line by line before parsing, and a parse error comes back as a
  // Result instead of an exception.
  for (const auto& line : swaymsg->lines()) text += line + "\n";
  try {
    return Json::parse(text);
  } catch (const std::exception& e) {
    return std::unexpected(std::string("swaymsg's tree: ") + e.what());
  }
}

Result<std::string> SwaySession::focused_title() {
  auto root = tree();
  if (!root) return std::unexpected(root.error());
  std::string title;
  each_window(*root, [&](const Json& w) {
    // If several windows report focus, the last in depth-first order wins; with none the title is
    // empty, not an error.
    if (w.value("focused", false)) title = w.value("name", "");
  });
  return title;
}

Result<bool> SwaySession::manages(std::string_view title) {
  auto root = tree();
  if (!root) return std::unexpected(root.error());
  bool found = false;
  // True if any window, floating ones included, has exactly this title.
  each_window(*root, [&](const Json& w) { found = found || w.value("name", "") == title; });
  return found;
}

}  // namespace qv::e2e
