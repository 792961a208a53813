/*
 * Turns a page's key name into a Windows virtual-key code. An exact, case-sensitive match in a
 * fixed table is tried first, then the Key, Digit, Numpad and F patterns; any other name falls
 * back to the space bar.
 */
#include "platform/desktop/input/virtual_keys.h"
#include "src/ptt/ptt.h"

#include <array>
#include <charconv>
#include <utility>

namespace qv::ptt {

using namespace qv::win;

namespace {

constexpr std::array<std::pair<std::string_view, uint32_t>, 27> kFixedNames{{
    {"", VK_SPACE},
    {"Space", VK_SPACE},
    {"Tab", VK_TAB},
    {"Enter", VK_RETURN},
    {"Escape", VK_ESCAPE},
    {"Backspace", VK_BACK},
    {"CapsLock", VK_CAPITAL},
    {"ShiftLeft", VK_LSHIFT},
    {"ShiftRight", VK_RSHIFT},
    {"ControlLeft", VK_LCONTROL},
    {"ControlRight", VK_RCONTROL},
    {"AltLeft", VK_LMENU},
    {"AltRight", VK_RMENU},
    {"Backquote", VK_OEM_3},
    {"Insert", VK_INSERT},
    {"Delete", VK_DELETE},
    {"Home", VK_HOME},
    {"End", VK_END},
    {"PageUp", VK_PRIOR},
    {"PageDown", VK_NEXT},
    {"ArrowLeft", VK_LEFT},
    {"ArrowUp", VK_UP},
    {"ArrowRight", VK_RIGHT},
    {"ArrowDown", VK_DOWN},
    {"Mouse3", VK_MBUTTON},
    {"Mouse4", VK_XBUTTON1},
    {"Mouse5", VK_XBUTTON2},
}};

bool is_ascii(char c) { return static_cast<unsigned char>(c) < 0x80; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An unsigned 32-bit decimal: an optional single "+", then one or more digits.
std::optional<uint32_t> read_u32(std::string_view text) {
  // Only one sign is skipped, so "++5" leaves "+5", which the digit check below rejects.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !is_digit(text.front())) return std::nullopt;
  uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing characters or a value too large for 32 bits reject the number, so "F5x" falls through
  // to the space bar.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

uint32_t ptt_key_from_name(std::string_view name) {
  for (const auto& [fixed, code] : kFixedNames)
    if (name == fixed) return code;

  // Any ASCII character after "Key" is taken, and only a lower-case letter is raised: "Keyv" gives
  // 'V' (86), "Key;" gives 59.
  if (name.size() == 4 && name.starts_with("Key") && is_ascii(name[3])) {
    char c = name[3];
    return c >= 'a' && c <= 'z' ? static_cast<uint32_t>(c - 'a' + 'A') : static_cast<uint32_t>(c);
  }
  // Any ASCII character after "Digit" is its own code, not only digits: "Digit5" gives 53.
  if (name.size() == 6 && name.starts_with("Digit") && is_ascii(name[5])) return static_cast<uint32_t>(name[5]);
  if (name.size() == 7 && name.starts_with("Numpad") && is_digit(name[6]))
    return VK_NUMPAD0 + static_cast<uint32_t>(name[6] - '0');
  if (name.starts_with('F')) {
    std::optional<uint32_t> n = read_u32(name.substr(1));
    // F1 to F24 map onto consecutive codes from VK_F1, so "F5" is VK_F1 + 4. "F0" and "F25" fall
    // to the space bar, while "F05" and "F+5" still give F5.
    if (n && *n >= 1 && *n <= 24) return VK_F1 + *n - 1;
  }
  return VK_SPACE;
}

}  // namespace qv::ptt
