/*
 * Parses accelerator text such as "CmdOrCtrl+Shift+Q" into modifier bits and one key name. The
 * text is split on '+'. Every part followed by a '+' must be a modifier, and the last part is the
 * key. Each error message quotes the whole text.
 */
#include "platform/webshell/accelerator.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace qv::webshell {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

// Key names that pages write, by their lower-case form, as X keysym names.
const std::map<std::string, std::string, std::less<>>& named_keys() {
  // Built once, on the first call; the loop adds "f1" to "f24" as "F1" to "F24".
  static const std::map<std::string, std::string, std::less<>> kKeys = [] {
    // clang-format off
    std::map<std::string, std::string, std::less<>> keys = {
        {"escape", "Escape"}, {"esc", "Escape"},        {"enter", "Return"},     {"return", "Return"},
        {"tab", "Tab"},       {"space", "space"},       {"backspace", "BackSpace"}, {"delete", "Delete"},
        {"del", "Delete"},    {"insert", "Insert"},     {"home", "Home"},        {"end", "End"},
        {"pageup", "Page_Up"}, {"pagedown", "Page_Down"}, {"up", "Up"},          {"down", "Down"},
        {"left", "Left"},     {"right", "Right"},       {"plus", "plus"},        {"minus", "minus"},
        {"printscreen", "Print"},
    };
    // clang-format on
    for (int i = 1; i <= 24; ++i) {
      const std::string n = std::to_string(i);
      keys.emplace(std::string("f").append(n), std::string("F").append(n));
    }
    return keys;
  }();
  return kKeys;
}

std::string invalid(std::string_view text, std::string_view why) {
  return "invalid accelerator \"" + std::string(text) + "\": " + std::string(why);
}

}  // namespace

Result<Accelerator> parse_accelerator(std::string_view text) {
  Accelerator out;
  std::string_view rest = text;
  bool have_key = false;
  while (!rest.empty()) {
    // Searching from index 1 keeps a leading '+' inside the part, so "Shift++" yields modifier
    // Shift and key "+".
    const size_t plus = rest.find('+', 1);  // a lone "+" is the key
    const std::string_view part = rest.substr(0, plus);
    rest = plus == std::string_view::npos ? std::string_view{} : rest.substr(plus + 1);
    const std::string p = lower(part);
    // A part followed by '+' is a modifier even when nothing follows it: "Ctrl+" sets Control,
    // ends the loop and fails with "no key".
    if (!rest.empty() || plus != std::string_view::npos) {
      if (p == "ctrl" || p == "control" || p == "cmdorctrl" || p == "commandorcontrol" || p == "cmd" || p == "command")
        out.modifiers |= Accelerator::kControl;
      else if (p == "shift")
        out.modifiers |= Accelerator::kShift;
      else if (p == "alt" || p == "option")
        out.modifiers |= Accelerator::kAlt;
      else if (p == "super" || p == "meta")
        out.modifiers |= Accelerator::kSuper;
      else
        return std::unexpected(invalid(text, "unknown modifier \"" + std::string(part) + "\""));
      continue;
    }
    // "Q" becomes key "q"; longer or unprintable parts go to the table, so "ESC" becomes "Escape"
    // and "F4" stays "F4".
    if (part.size() == 1 && std::isgraph(static_cast<unsigned char>(part[0]))) {
      out.key = p;
    } else if (auto named = named_keys().find(p); named != named_keys().end()) {
      out.key = named->second;
    } else {
      return std::unexpected(invalid(text, "unknown key \"" + std::string(part) + "\""));
    }
    have_key = true;
  }
  // Also the result for empty text, since the loop never runs.
  if (!have_key) return std::unexpected(invalid(text, "no key"));
  return out;
}

}  // namespace qv::webshell
