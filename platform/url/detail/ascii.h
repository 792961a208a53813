#pragma once
// The Infra Standard's ASCII code point classes and case mapping, shared by the URL parser,
// URL Pattern and the pattern regular expressions.

#include <string_view>

namespace qv::url::detail {

constexpr bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_hex_digit(char32_t c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr bool is_ascii_alphanumeric(char32_t c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
constexpr char32_t ascii_lowercase(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
constexpr char ascii_lowercase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
// The value of an ASCII hex digit (the caller has checked that it is one).
constexpr unsigned hex_digit_value(char32_t c) {
  if (is_ascii_digit(c)) return c - '0';
  return ascii_lowercase(c) - 'a' + 10;
}
// An ASCII case-insensitive match.
constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lowercase(a[i]) != ascii_lowercase(b[i])) return false;
  }
  return true;
}

// The URL Standard's single-dot and double-dot URL path segments.
constexpr bool is_single_dot_segment(std::string_view s) { return s == "." || ascii_iequals(s, "%2e"); }
constexpr bool is_double_dot_segment(std::string_view s) {
  return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") || ascii_iequals(s, "%2e%2e");
}

// The special schemes, each with its default port (0 for "file", which has none).
struct SpecialScheme {
  std::string_view name;
  unsigned default_port;
};
inline constexpr SpecialScheme kSpecialSchemes[] = {
    {"ftp", 21}, {"file", 0}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443},
};

}  // namespace qv::url::detail
