/*
 * Parses, prints and orders semantic versions. parse() reads the three numbers with read_number,
 * then optional pre-release and build lists with read_identifiers; all of them advance one shared
 * position and stop at the first error, with a text that names the part being read. compare()
 * orders by the numbers, then by pre-release lists through compare_lists and compare_identifier;
 * compare_with_build() adds build lists as the final tie-break, and is_newer() is built on it.
 */
#include "platform/semver/semver.h"

#include <algorithm>
#include <charconv>

namespace qv::semver {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The identifier alphabet: ASCII letters, digits and the hyphen.
bool is_ident_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }

// An empty string is not numeric.
bool is_numeric(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

std::string describe(char c) {
  // Control characters are named generically rather than written into the error text.
  if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return "control character";
  return std::string("character '") + c + "'";
}

// Reads one version number at `pos`; `what` names it in error texts.
[[nodiscard]] std::expected<std::uint64_t, std::string> read_number(std::string_view text, std::size_t& pos,
                                                                    std::string_view what) {
  // On success pos is left just after the digits, at the separator the caller checks.
  std::size_t start = pos;
  while (pos < text.size() && is_digit(text[pos])) ++pos;
  if (pos == start) {
    if (pos == text.size()) return std::unexpected("unexpected end of input while parsing " + std::string(what));
    return std::unexpected("unexpected " + describe(text[pos]) + " while parsing " + std::string(what));
  }
  std::string_view digits = text.substr(start, pos - start);
  // "0" is accepted but "01" is not.
  if (digits.size() > 1 && digits[0] == '0') return std::unexpected("invalid leading zero in " + std::string(what));
  std::uint64_t value = 0;
  // from_chars fails for values above 2^64-1, such as "18446744073709551616".
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc{} || end != digits.data() + digits.size())
    return std::unexpected("value of " + std::string(what) + " exceeds the 64-bit limit");
  return value;
}

// Reads dot-separated identifiers up to `stop` (or the end); pre-release numbers may not have
// leading zeros, build identifiers may.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> read_identifiers(std::string_view text,
                                                                                    std::size_t& pos, char stop,
                                                                                    bool pre_release) {
  const std::string what = pre_release ? "pre-release identifier" : "build metadata";
  std::vector<std::string> out;
  for (;;) {
    std::size_t start = pos;
    while (pos < text.size() && is_ident_char(text[pos])) ++pos;
    std::string_view ident = text.substr(start, pos - start);
    // "1.0.0-" or "1.0.0-a..b" gives an empty segment; a disallowed character at the start of a
    // segment, as in "1.0.0-_", gives an unexpected-character error instead.
    if (ident.empty()) {
      if (pos < text.size() && text[pos] != '.' && text[pos] != stop)
        return std::unexpected("unexpected " + describe(text[pos]) + " in " + what);
      return std::unexpected("empty identifier segment in " + what);
    }
    // "01" is rejected in a pre-release list but "0a" is not (it is not numeric); build lists
    // accept "01".
    if (pre_release && is_numeric(ident) && ident.size() > 1 && ident[0] == '0')
      return std::unexpected("invalid leading zero in " + what);
    out.emplace_back(ident);
    // For build metadata stop is '\0', so the list runs to the end of the text; an embedded NUL
    // then ends it and parse reports it as a trailing character.
    if (pos == text.size() || text[pos] == stop) return out;
    if (text[pos] != '.') return std::unexpected("unexpected " + describe(text[pos]) + " in " + what);
    ++pos;
  }
}

// Numeric identifiers compare by value (leading zeros ignored), the rest byte-wise.
int compare_identifier(std::string_view a, std::string_view b) {
  const bool na = is_numeric(a), nb = is_numeric(b);
  if (na && nb) {
    // Leading zeros (which build identifiers may have) are stripped; "000" becomes empty because
    // npos is clamped to the size, so "0" and "00" are equal. After that the shorter digit string
    // is smaller: "9" is below "10".
    a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
    b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  } else if (na != nb) {
    // A numeric identifier ranks below an alphanumeric one.
    return na ? -1 : 1;
  }
  // Non-numeric identifiers, and numeric ones of equal length, compare byte-wise, so "B" is below
  // "a".
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i)
    if (int c = compare_identifier(a[i], b[i])) return c;
  // With an equal prefix the shorter list is smaller: "alpha" is below "alpha.1".
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

int compare_numbers(std::uint64_t a, std::uint64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace

std::expected<Version, std::string> parse(std::string_view text) {
  if (text.empty()) return std::unexpected("empty string, expected a semantic version");
  Version v;
  std::size_t pos = 0;
  // The next name is used when the text ends early: "1" gives "unexpected end of input while
  // parsing minor version number".
  static constexpr std::string_view names[] = {"major version number", "minor version number", "patch version number"};
  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto n = read_number(text, pos, names[i]);
    if (!n) return std::unexpected(n.error());
    *fields[i] = *n;
    if (i < 2) {
      if (pos == text.size())
        return std::unexpected("unexpected end of input while parsing " + std::string(names[i + 1]));
      if (text[pos] != '.')
        return std::unexpected("unexpected " + describe(text[pos]) + " after " + std::string(names[i]));
      ++pos;
    }
  }
  // A pre-release list only follows '-' and runs until '+'.
  if (pos < text.size() && text[pos] == '-') {
    ++pos;
    auto pre = read_identifiers(text, pos, '+', true);
    if (!pre) return std::unexpected(pre.error());
    v.pre = std::move(*pre);
  }
  if (pos < text.size() && text[pos] == '+') {
    ++pos;
    auto build = read_identifiers(text, pos, '\0', false);
    if (!build) return std::unexpected(build.error());
    v.build = std::move(*build);
  }
  // Anything left over fails, for example the trailing space in "1.2.3 ".
  if (pos < text.size()) return std::unexpected("unexpected " + describe(text[pos]) + " after patch version number");
  return v;
}

std::expected<Version, std::string> parse_release_version(std::string_view text) {
  // Every leading lowercase 'v' is dropped ("vv1.0.0" reads as 1.0.0); "vvv" leaves an empty text,
  // which parse rejects.
  text.remove_prefix(std::min(text.find_first_not_of('v'), text.size()));
  return parse(text);
}

std::string to_string(const Version& v) {
  // For any text that parse accepts, parsing what this produces gives back an equal Version.
  std::string out = std::to_string(v.major) + '.' + std::to_string(v.minor) + '.' + std::to_string(v.patch);
  auto append = [&out](char lead, const std::vector<std::string>& ids) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      out += i == 0 ? lead : '.';
      out += ids[i];
    }
  };
  append('-', v.pre);
  append('+', v.build);
  return out;
}

int compare(const Version& a, const Version& b) {
  if (int c = compare_numbers(a.major, b.major)) return c;
  if (int c = compare_numbers(a.minor, b.minor)) return c;
  if (int c = compare_numbers(a.patch, b.patch)) return c;
  // A version without pre-release identifiers ranks above the same version with them.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  return compare_lists(a.pre, b.pre);
}

int compare_with_build(const Version& a, const Version& b) {
  if (int c = compare(a, b)) return c;
  // The opposite rule from pre-release: 1.0.0+1 ranks above 1.0.0.
  if (a.build.empty() != b.build.empty()) return a.build.empty() ? -1 : 1;
  return compare_lists(a.build, b.build);
}

// Two equal versions are not newer than each other.
bool is_newer(const Version& candidate, const Version& current) { return compare_with_build(candidate, current) > 0; }

}  // namespace qv::semver
