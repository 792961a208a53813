/*
 * Checks how ptt_key_from_name turns a key name into a numeric code: first a fixed table of exact
 * names, then the "Key", "Digit", "Numpad" and "F" patterns. Any name it does not recognise, the
 * empty one included, yields 32, the same code the table gives "Space".
 */
#include "src/ptt/ptt.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using qv::ptt::ptt_key_from_name;

// The empty name shares Space's code, so the result alone cannot tell an unset key from Space.
TEST(PttKeyFromName, FixedNames) {
  // clang-format off
  const std::pair<std::string, uint32_t> cases[] = {
      {"", 32},         {"Space", 32},      {"Tab", 9},           {"Enter", 13},       {"Escape", 27},
      {"Backspace", 8}, {"CapsLock", 20},   {"ShiftLeft", 160},   {"ShiftRight", 161}, {"ControlLeft", 162},
      {"ControlRight", 163}, {"AltLeft", 164}, {"AltRight", 165}, {"Backquote", 192},  {"Insert", 45},
      {"Delete", 46},   {"Home", 36},       {"End", 35},          {"PageUp", 33},      {"PageDown", 34},
      {"ArrowLeft", 37}, {"ArrowUp", 38},   {"ArrowRight", 39},   {"ArrowDown", 40},   {"Mouse3", 4},
      {"Mouse4", 5},    {"Mouse5", 6},
  };
  // clang-format on
  for (const auto& [name, code] : cases) EXPECT_EQ(ptt_key_from_name(name), code) << '"' << name << '"';
}

// A pattern gives the byte after its prefix: "KeyA" and "Keya" are both 65 since that letter is
// upper-cased, while "Digita" stays 97 and "Digit!" is 33. "Numpad" adds 96 to a digit (9 gives
// 105) and takes nothing else. "F" adds 111 to a number from 1 to 24 that may carry leading zeros
// or one "+", so "F+3" is 114. A non-ASCII byte or a second character falls back to 32.
TEST(PttKeyFromName, PatternsAndTheirEdges) {
  // clang-format off
  const std::pair<std::string, uint32_t> cases[] = {
      // Exact bytes: case matters except for the letter after "Key".
      {"space", 32}, {"SPACE", 32}, {"tab", 32}, {"mouse3", 32}, {"Mouse6", 32}, {" Space", 32},
      {"KeyA", 65}, {"Keya", 65}, {"KeyZ", 90}, {"Keyz", 90}, {"Key1", 49}, {"Key;", 59}, {"Key ", 32},
      {"KeyAB", 32}, {"Key", 32}, {"keyA", 32},
      {std::string("Key\0", 4), 0},
      // One byte after the prefix, and only an ASCII one.
      {"Key\xC3\xA9", 32}, {"Key\x80", 32}, {"Digit\xFF", 32}, {"Numpad\xD9\xA3", 32},
      {"Digit0", 48}, {"Digit7", 55}, {"Digit9", 57}, {"Digit!", 33}, {"Digita", 97}, {"Digit", 32}, {"Digit10", 32},
      {"Numpad0", 96}, {"Numpad9", 105}, {"NumpadA", 32}, {"Numpad", 32}, {"Numpad10", 32}, {"Numpad+", 32},
      {"F1", 112}, {"F12", 123}, {"F24", 135}, {"F25", 32}, {"F0", 32}, {"F-1", 32}, {"F", 32},
      {"F01", 112}, {"F+3", 114}, {"F000000000000024", 135}, {"F+", 32}, {"F++3", 32}, {"F+-3", 32},
      {"F 1", 32}, {"F1 ", 32}, {"F1a", 32}, {"f1", 32}, {"F4294967295", 32}, {"F4294967296", 32},
      {"F99999999999999999999", 32}, {"F\xEF\xBC\x91", 32},
  };
  // clang-format on
  for (const auto& [name, code] : cases) EXPECT_EQ(ptt_key_from_name(name), code) << '"' << name << '"';
}

}  // namespace
