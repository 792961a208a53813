#include "platform/url/url.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <memory>
#include <type_traits>

#include "platform/url/detail/ascii.h"
#include "platform/url/detail/host.h"
#include "platform/url/detail/percent.h"
#include "platform/url/detail/utf8.h"

namespace qv::url {

using detail::EncodeSet;
using detail::percent_encode_into;

namespace {

constexpr char32_t kEof = 0xFFFFFFFF;

using detail::ascii_lowercase;
using detail::hex_digit_value;
using detail::is_ascii_alpha;
using detail::is_ascii_alphanumeric;
using detail::is_ascii_digit;
using detail::is_ascii_hex_digit;

// The forbidden host code points.
bool is_forbidden_host(char32_t c) {
  switch (c) {
    // clang-format off
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      // clang-format on
      return true;
    default: return false;
  }
}
// The forbidden domain code points.
bool is_forbidden_domain(char32_t c) { return is_forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F; }

// A Windows drive letter: an ASCII alpha followed by ":" or "|".
template <typename Char>
bool is_windows_drive_letter(std::basic_string_view<Char> s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<std::make_unsigned_t<Char>>(s[0])) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }
// Starts with a Windows drive letter: one, then the end or one of "/", "\\", "?" and "#".
template <typename Char>
bool starts_with_windows_drive_letter(std::basic_string_view<Char> s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char32_t c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Percent-decode a string.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && is_ascii_hex_digit(static_cast<unsigned char>(in[i + 1])) &&
        is_ascii_hex_digit(static_cast<unsigned char>(in[i + 2]))) {
      out.push_back(static_cast<char>(hex_digit_value(static_cast<unsigned char>(in[i + 1])) * 16 +
                                      hex_digit_value(static_cast<unsigned char>(in[i + 2]))));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

// What a state that encodes code points as they come does with each ASCII code point: append
// it, percent-encode it with the state's set, or stop (the state's other steps handle it).
struct EncodeRun {
  enum Action : uint8_t { append, encode, stop };
  EncodeSet set;
  Action action[128];
};
constexpr EncodeRun make_encode_run(EncodeSet set, std::string_view stops) {
  EncodeRun run{set, {}};
  for (char32_t c = 0; c < 0x80; ++c) {
    run.action[c] = stops.find(static_cast<char>(c)) != std::string_view::npos ? EncodeRun::stop
                    : detail::passes_unencoded(c, set)                         ? EncodeRun::append
                                                                               : EncodeRun::encode;
  }
  return run;
}
// A path segment ends at "/", "?" and "#", and in special URLs at "\\" too.
constexpr EncodeRun kPathRun = make_encode_run(EncodeSet::path, "/?#");
constexpr EncodeRun kSpecialPathRun = make_encode_run(EncodeSet::path, "/?#\\");
// An opaque path stops at a space too: whether it is encoded depends on what follows.
constexpr EncodeRun kOpaquePathRun = make_encode_run(EncodeSet::c0_control, "?# ");
constexpr EncodeRun kQueryRun = make_encode_run(EncodeSet::query, "#");
constexpr EncodeRun kSpecialQueryRun = make_encode_run(EncodeSet::special_query, "#");
constexpr EncodeRun kFragmentRun = make_encode_run(EncodeSet::fragment, "");

// ---- IPv4 ----

// The IPv4 number parser (ends-in-a-number checker and IPv4 parser use it); nullopt is failure. Values are capped well
// above 2^32.
std::optional<uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  if (s.empty()) return 0;
  uint64_t value = 0;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    int d;
    if (radix == 16 && is_ascii_hex_digit(c))
      d = static_cast<int>(hex_digit_value(c));
    else if (radix == 10 && is_ascii_digit(c))
      d = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7')
      d = c - '0';
    else
      return std::nullopt;
    if (value < (uint64_t{1} << 40)) value = value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(d);
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      break;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
  return parts;
}

// The ends-in-a-number checker.
bool ends_in_a_number(std::string_view s) {
  if (s.ends_with('.')) s.remove_suffix(1);
  const auto dot = s.rfind('.');
  const auto last = dot == std::string_view::npos ? s : s.substr(dot + 1);
  if (!last.empty() &&
      std::all_of(last.begin(), last.end(), [](char c) { return is_ascii_digit(static_cast<unsigned char>(c)); }))
    return true;
  return parse_ipv4_number(last).has_value();
}

// The IPv4 parser, serialising the address.
[[nodiscard]] std::expected<std::string, ParseErrorKind> parse_ipv4(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::unexpected(ParseErrorKind::ipv4_invalid);
  std::vector<uint64_t> numbers;
  for (auto p : parts) {
    auto n = parse_ipv4_number(p);
    if (!n) return std::unexpected(ParseErrorKind::ipv4_invalid);
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::unexpected(ParseErrorKind::ipv4_invalid);
  }
  if (numbers.back() >= (uint64_t{1} << (8 * (5 - numbers.size()))))
    return std::unexpected(ParseErrorKind::ipv4_invalid);
  uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((ipv4 >> (8 * i)) & 0xFF);
    if (i) out.push_back('.');
  }
  return out;
}

// ---- IPv6 ----

// The IPv6 parser, serialising the address (the first longest run of zero pieces compressed).
[[nodiscard]] std::expected<std::string, ParseErrorKind> parse_ipv6(std::u32string_view in) {
  std::array<uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  auto at = [&](std::size_t i) { return i < in.size() ? in[i] : kEof; };
  const auto fail = std::unexpected(ParseErrorKind::ipv6_invalid);
  if (at(p) == ':') {
    if (at(p + 1) != ':') return fail;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return fail;
    if (at(p) == ':') {
      if (compress != -1) return fail;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && at(p) != kEof && is_ascii_hex_digit(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_digit_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return fail;
      p -= static_cast<std::size_t>(length);
      if (piece > 6) return fail;
      int numbers_seen = 0;
      while (at(p) != kEof) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return fail;
        }
        if (at(p) == kEof || !is_ascii_digit(at(p))) return fail;
        while (at(p) != kEof && is_ascii_digit(at(p))) {
          const int number = static_cast<int>(at(p) - '0');
          if (ipv4_piece == -1)
            ipv4_piece = number;
          else if (ipv4_piece == 0)
            return fail;
          else
            ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return fail;
          ++p;
        }
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return fail;
      break;
    } else if (at(p) == ':') {
      ++p;
      if (at(p) == kEof) return fail;
    } else if (at(p) != kEof) {
      return fail;
    }
    address[piece] = static_cast<uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return fail;
  }
  // Serialise, compressing the first longest run of two or more zero pieces.
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (best == i) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    const uint16_t v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int d = (v >> shift) & 0xF;
      if (d || started || shift == 0) {
        out.push_back(kHex[d]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// ---- domains ----

// UTS #46 processing with the flags domain to ASCII passes: Transitional_Processing false,
// CheckBidi and CheckJoiners true; CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength false
// (ICU has no switch for the first and last, so their errors are ignored below).
const UIDNA* uts46() {
  static const std::unique_ptr<UIDNA, void (*)(UIDNA*)> idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* p = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &status);
    return std::unique_ptr<UIDNA, void (*)(UIDNA*)>(U_SUCCESS(status) ? p : nullptr, &uidna_close);
  }();
  return idna.get();
}

bool starts_with_ace_prefix(std::string_view label) {
  return label.size() >= 4 && detail::ascii_iequals(label.substr(0, 4), "xn--");
}

// Calls one of ICU's UTS #46 UTF-8 functions, growing the output as needed; nullopt when ICU
// fails or reports an error that the flags above do not ignore.
template <typename Fn>
std::optional<std::string> run_uts46(Fn fn, std::string_view in) {
  constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  const UIDNA* idna = uts46();
  if (!idna) return std::nullopt;
  std::string out(in.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t n = fn(idna, in.data(), static_cast<int32_t>(in.size()), out.data(), static_cast<int32_t>(out.size()),
                         &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(n) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kIgnored)) return std::nullopt;
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return std::nullopt;
}

// The current UTS #46 (Unicode 15.1 and later) adds to the validity criteria of a label: with
// CheckHyphens false, a label must not begin with "xn--". ICU releases before that revision
// skip the check, so it is made here on the labels that Punycode decoding produced.
bool decoded_labels_valid(const std::string& ascii) {
  bool any_ace = false;
  for (std::size_t start = 0; start <= ascii.size();) {
    const auto dot = std::min(ascii.find('.', start), ascii.size());
    if (starts_with_ace_prefix(std::string_view(ascii).substr(start, dot - start))) any_ace = true;
    start = dot + 1;
  }
  if (!any_ace) return true;
  const auto unicode = run_uts46(uidna_nameToUnicodeUTF8, ascii);
  if (!unicode) return false;
  for (std::size_t start = 0; start <= unicode->size();) {
    const auto dot = std::min(unicode->find('.', start), unicode->size());
    if (starts_with_ace_prefix(std::string_view(*unicode).substr(start, dot - start))) return false;
    start = dot + 1;
  }
  return true;
}

// domain to ASCII with beStrict false. An ASCII domain without an "xn--" label comes out of
// UTS #46 processing lowercased and otherwise as it went in (its mapping step only lowercases
// ASCII, and no validity criterion applies to ASCII outside Punycode labels), so it skips ICU.
std::optional<std::string> domain_to_ascii(std::string domain) {
  bool needs_uts46 = false;
  for (std::size_t i = 0; i < domain.size() && !needs_uts46; ++i) {
    const auto c = static_cast<unsigned char>(domain[i]);
    needs_uts46 =
        c >= 0x80 || ((i == 0 || domain[i - 1] == '.') && starts_with_ace_prefix(std::string_view(domain).substr(i)));
  }
  if (!needs_uts46) {
    for (char& c : domain) c = ascii_lowercase(c);
    return domain;
  }
  auto out = run_uts46(uidna_nameToASCII_UTF8, domain);
  if (!out || !decoded_labels_valid(*out)) return std::nullopt;
  return out;
}

// The opaque-host parser.
[[nodiscard]] std::expected<std::string, ParseErrorKind> parse_opaque_host(std::u32string_view in) {
  for (char32_t c : in) {
    if (is_forbidden_host(c)) return std::unexpected(ParseErrorKind::host_invalid);
  }
  std::string out;
  for (char32_t c : in) percent_encode_into(out, c, EncodeSet::c0_control);
  return out;
}

// The host parser's steps from domain to ASCII on: domain is the UTF-8 decode of the
// percent-decoded input.
[[nodiscard]] std::expected<std::string, ParseErrorKind> parse_domain(std::string domain) {
  // 5-6. asciiDomain: domain to ASCII; failure, or an empty result, fails.
  auto ascii = domain_to_ascii(std::move(domain));
  if (!ascii || ascii->empty()) return std::unexpected(ParseErrorKind::host_invalid);
  // 7. No forbidden domain code point (domain to ASCII's step 4 with beStrict false).
  for (char c : *ascii) {
    if (is_forbidden_domain(static_cast<unsigned char>(c))) return std::unexpected(ParseErrorKind::host_invalid);
  }
  // 8. A domain ending in a number is an IPv4 address.
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return std::move(*ascii);
}

}  // namespace

// The host parser.
std::expected<std::string, ParseErrorKind> detail::parse_host(std::u32string_view in, bool is_opaque) {
  // 1. "[" starts an IPv6 address, which must end in "]".
  if (!in.empty() && in.front() == '[') {
    if (in.back() != ']' || in.size() < 2) return std::unexpected(ParseErrorKind::ipv6_invalid);
    return parse_ipv6(in.substr(1, in.size() - 2));
  }
  // 2. Non-special URLs have opaque hosts.
  if (is_opaque) return parse_opaque_host(in);
  // 3-4. domain: the UTF-8 decode without BOM of the percent-decoding of the input.
  const bool plain = std::all_of(in.begin(), in.end(), [](char32_t c) { return c < 0x80 && c != '%'; });
  if (plain) return parse_domain(std::string(in.begin(), in.end()));
  return parse_domain(detail::utf8_encode(detail::utf8_decode(percent_decode(detail::utf8_encode(in)))));
}

std::expected<std::string, ParseErrorKind> detail::parse_host(std::string_view ascii, bool is_opaque) {
  // A domain without percent-encoding is the input itself; the rest takes the general way.
  if (!is_opaque && !ascii.empty() && ascii.front() != '[' && ascii.find('%') == std::string_view::npos)
    return parse_domain(std::string(ascii));
  return parse_host(std::u32string(ascii.begin(), ascii.end()), is_opaque);
}

using detail::parse_host;

// ---- schemes ----

std::optional<uint16_t> default_port(std::string_view scheme) {
  for (const auto& s : detail::kSpecialSchemes) {
    if (s.name == scheme)
      return s.default_port ? std::optional<uint16_t>(static_cast<uint16_t>(s.default_port)) : std::nullopt;
  }
  return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
  return std::any_of(std::begin(detail::kSpecialSchemes), std::end(detail::kSpecialSchemes),
                     [scheme](const auto& s) { return s.name == scheme; });
}

bool Url::is_special() const { return is_special_scheme(scheme_); }

std::string ParseError::message() const {
  switch (kind_) {
    case ParseErrorKind::missing_scheme_non_relative_url: return "Invalid URL: relative URL without a base";
    case ParseErrorKind::host_missing: return "Invalid URL: empty host";
    case ParseErrorKind::host_invalid: return "Invalid URL: invalid domain character";
    case ParseErrorKind::ipv4_invalid: return "Invalid URL: invalid IPv4 address";
    case ParseErrorKind::ipv6_invalid: return "Invalid URL: invalid IPv6 address";
    case ParseErrorKind::port_out_of_range: return "Invalid URL: port out of range";
    case ParseErrorKind::port_invalid: return "Invalid URL: invalid port number";
  }
  return "Invalid URL";
}

// ---- the basic URL parser ----

// The basic URL parser without a state override: one member function per state of the
// standard's state machine, each handling c, the code point at the pointer. A handler moves
// the pointer where the standard says "decrease pointer by 1" (the loop then increases it);
// the states whose "otherwise" step only appends code points take the whole run of such code
// points at once. Char is char32_t in general and char for input that is all ASCII (each
// byte then is one code point), which spares the widening of the common case.
template <typename Char>
class Parser {
 public:
  using String = std::basic_string<Char>;
  using View = std::basic_string_view<Char>;

  // `in` must outlive the parser.
  Parser(View in, const Url* base) : in_(in), base_(base) {}

  [[nodiscard]] std::expected<Url, ParseError> run();

 private:
  enum class State {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
  };
  // A validation error that makes the parser return failure.
  using Failure = std::optional<ParseErrorKind>;

  [[nodiscard]] Failure scheme_start_state(char32_t c);
  [[nodiscard]] Failure scheme_state(char32_t c);
  [[nodiscard]] Failure no_scheme_state(char32_t c);
  [[nodiscard]] Failure special_relative_or_authority_state(char32_t c);
  [[nodiscard]] Failure path_or_authority_state(char32_t c);
  [[nodiscard]] Failure relative_state(char32_t c);
  [[nodiscard]] Failure relative_slash_state(char32_t c);
  [[nodiscard]] Failure special_authority_slashes_state(char32_t c);
  [[nodiscard]] Failure special_authority_ignore_slashes_state(char32_t c);
  [[nodiscard]] Failure authority_state(char32_t c);
  [[nodiscard]] Failure host_state(char32_t c);
  [[nodiscard]] Failure port_state(char32_t c);
  [[nodiscard]] Failure file_state(char32_t c);
  [[nodiscard]] Failure file_slash_state(char32_t c);
  [[nodiscard]] Failure file_host_state(char32_t c);
  [[nodiscard]] Failure path_start_state(char32_t c);
  [[nodiscard]] Failure path_state(char32_t c);
  [[nodiscard]] Failure opaque_path_state(char32_t c);
  [[nodiscard]] Failure query_state(char32_t c);
  [[nodiscard]] Failure fragment_state(char32_t c);

  char32_t at(std::ptrdiff_t i) const {
    return i >= 0 && static_cast<std::size_t>(i) < in_.size() ? code_point(in_[static_cast<std::size_t>(i)]) : kEof;
  }
  static char32_t code_point(Char c) {
    if constexpr (std::is_same_v<Char, char>)
      return static_cast<unsigned char>(c);
    else
      return c;
  }
  // The buffer's code points as UTF-8.
  std::string buffer_utf8() const {
    if constexpr (std::is_same_v<Char, char>)
      return cbuf_;
    else
      return detail::utf8_encode(cbuf_);
  }
  // The standard's "remaining": the code points after the pointer.
  View remaining_from(std::ptrdiff_t i) const {
    const auto s = static_cast<std::size_t>(std::max<std::ptrdiff_t>(i, 0));
    return s < in_.size() ? in_.substr(s) : View();
  }
  // The standard's "decrease pointer by 1": the current code point is handled again, by the
  // next state.
  void reconsume() { --p_; }
  // Sets the state and decreases the pointer by 1: c is handled again, in that state.
  void reconsume_in(State s) {
    state_ = s;
    --p_;
  }
  bool special() const { return special_; }
  // The code points that end the authority, host and port states.
  bool ends_authority(char32_t c) const {
    return c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\');
  }
  void set_scheme(std::string scheme) {
    url_.scheme_ = std::move(scheme);
    special_ = is_special_scheme(url_.scheme_);
    file_ = url_.scheme_ == "file";
  }
  // The standard's "shorten a URL's path".
  void shorten_path() {
    auto& path = url_.path_;
    if (file_ && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
    if (!path.empty()) path.pop_back();
  }
  void copy_authority_from_base() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_ = base_->host_;
    url_.port_ = base_->port_;
  }
  void start_query() {
    url_.query_ = std::string();
    state_ = State::query;
  }
  void start_fragment() {
    url_.fragment_ = std::string();
    state_ = State::fragment;
  }
  // Host parsing of the buffer, the step shared by the host and file host states.
  [[nodiscard]] Failure take_host() {
    auto host = parse_host(cbuf_, !special());
    if (!host) return host.error();
    url_.host_ = std::move(*host);
    cbuf_.clear();
    return std::nullopt;
  }
  // UTF-8 percent-encodes c (the code point at the pointer) and every following code point up
  // to one that the run stops at (or the end), appending to out; the pointer is left on the
  // last code point taken.
  void encode_run(std::string& out, const EncodeRun& run) {
    auto i = static_cast<std::size_t>(p_);
    std::size_t plain_from = i;  // start of the pending code points that need no encoding
    for (; i < in_.size(); ++i) {
      const char32_t d = code_point(in_[i]);
      const auto action = d < 0x80 ? run.action[d] : EncodeRun::encode;
      if (action == EncodeRun::append) continue;
      if (action == EncodeRun::stop) break;
      append_narrow(out, plain_from, i);
      detail::percent_encode_slow(out, d, run.set);
      plain_from = i + 1;
    }
    append_narrow(out, plain_from, i);
    p_ = static_cast<std::ptrdiff_t>(i) - 1;
  }
  // Appends the input's code points [from, to), all ASCII.
  void append_narrow(std::string& out, std::size_t from, std::size_t to) const {
    if constexpr (std::is_same_v<Char, char>) {
      out.append(in_.data() + from, to - from);
    } else {
      for (std::size_t k = from; k < to; ++k) out.push_back(static_cast<char>(in_[k]));
    }
  }
  // The index of the first code point after the pointer that `stops`, or the input's end.
  template <typename Stops>
  std::size_t run_end(Stops stops) const {
    auto i = static_cast<std::size_t>(p_) + 1;
    while (i < in_.size() && !stops(code_point(in_[i]))) ++i;
    return i;
  }

  View in_;
  const Url* base_;
  Url url_;
  State state_ = State::scheme_start;
  std::ptrdiff_t p_ = 0;  // the pointer
  String cbuf_;           // the buffer while it holds code points: scheme, authority, host, port
  std::string sbuf_;      // the buffer while it holds encoded text: a path segment
  bool at_sign_seen_ = false, inside_brackets_ = false, password_token_seen_ = false;
  bool special_ = false;  // url's scheme is special
  bool file_ = false;     // url's scheme is "file"
};

// scheme start state
template <typename Char>
typename Parser<Char>::Failure Parser<Char>::scheme_start_state(char32_t c) {
  if (c != kEof && is_ascii_alpha(c)) {
    cbuf_.push_back(static_cast<Char>(ascii_lowercase(c)));
    state_ = State::scheme;
  } else {
    reconsume_in(State::no_scheme);
  }
  return std::nullopt;
}

// scheme state
template <typename Char>
typename Parser<Char>::Failure Parser<Char>::scheme_state(char32_t c) {
  const auto scheme_code_point = [](char32_t d) {
    return d != kEof && (is_ascii_alphanumeric(d) || d == '+' || d == '-' || d == '.');
  };
  if (scheme_code_point(c)) {
    // Append c, lowercased, and the scheme code points after it.
    const std::size_t end = run_end([&](char32_t d) { return !scheme_code_point(d); });
    for (auto i = static_cast<std::size_t>(p_); i < end; ++i)
      cbuf_.push_back(static_cast<Char>(ascii_lowercase(code_point(in_[i]))));
    p_ = static_cast<std::ptrdiff_t>(end) - 1;
  } else if (c == ':') {
    set_scheme(buffer_utf8());
    cbuf_.clear();
    if (url_.scheme_ == "file") {
      state_ = State::file;
    } else if (special() && base_ && base_->scheme_ == url_.scheme_) {
      // base is special (same scheme as url)
      state_ = State::special_relative_or_authority;
    } else if (special()) {
      state_ = State::special_authority_slashes;
    } else if (at(p_ + 1) == '/') {
      // remaining starts with "/"
      state_ = State::path_or_authority;
      ++p_;
    } else {
      // url's path becomes the empty string: an opaque path
      url_.opaque_path_ = true;
      url_.path_.assign(1, std::string());
      state_ = State::opaque_path;
    }
  } else {
    // Not a scheme after all: start over in the no scheme state.
    cbuf_.clear();
    state_ = State::no_scheme;
    p_ = -1;
  }
  return std::nullopt;
}

// no scheme state
template <typename Char>
typename Parser<Char>::Failure Parser<Char>::no_scheme_state(char32_t c) {
  if (!base_ || (base_->opaque_path_ && c != '#')) return ParseErrorKind::missing_scheme_non_relative_url;
  if (base_->opaque_path_ && c == '#') {
    set_scheme(base_->scheme_);
    url_.path_ = base_->path_;
    url_.opaque_path_ = true;
    url_.query_ = base_->query_;
    start_fragment();
  } else if (base_->scheme_ != "file") {
    reconsume_in(State::relative);
  } else {
    reconsume_in(State::file);
  }
  return std::nullopt;
}

// special relative or authority state
template <typename Char>
typename Parser<Char>::Failure Parser<Char>::special_relative_or_authority_state(char32_t c) {
  if (c == '/' && at(p_ + 1) == '/') {
    state_ = State::special_authority_ignore_slashes;
    ++p_;
  } else {
    reconsume_in(State::relative);
  }
  return std::nullopt;
}

// path or authority state
template <typename Char>
typename Parser<Char>::Failure Parser<Char>::path_or_authority_state(char32_t c) {
  if (c == '/') {
    state_ = State::authority;
  } else {
    reconsume_in(State::path);
  }
  return std::nullopt;
}

// relative state
template <typename Char>
typename Parser<Char>::Failure Parser<Char>::relative_state(char32_t c) {
  set_scheme(base_->scheme_);
  if (c == '/' || (special() && c == '\\')) {
    state_ = State::relative_slash;
    return std::nullopt;
  }
  copy_authority_from_base();
  url_.path_ = base_->path_;
  url_.query_ = base_->query_;
  if (c == '?') {
    start_query();
  } else if (c == '#') {
    start_fragment();
  } else if (c != kEof) {
    url_.query_.reset();
    shorten_path();
    reconsume_in(State::path);
  }
  return std::nullopt;
}

// relative slash state
template <typename Char>
typename Parser<Char>::Failure Parser<Char>::relative_slash_state(char32_t c) {
  if (special() && (c == '/' || c == '\\')) {
    state_ = State::special_authority_ignore_slashes;
  } else if (c == '/') {
    state_ = State::authority;
  } else {
    copy_authority_from_base();
    reconsume_in(State::path);
  }
  return std::nullopt;
}

// special authority slashes state
template <typename Char>
typename Parser<Char>::Failure Parser<Char>::special_authority_slashes_state(char32_t c) {
  state_ = State::special_authority_ignore_slashes;
  if (c == '/' && at(p_ + 1) == '/')
    ++p_;
  else
    reconsume();
  return std::nullopt;
}

// special authority ignore slashes state
template <typename Char>
typename Parser<Char>::Failure Parser<Char>::special_authority_ignore_slashes_state(char32_t c) {
  if (c != '/' && c != '\\') {
    reconsume_in(State::authority);
  }
  return std::nullopt;
}

// authority state
template <typename Char>
typename Parser<Char>::Failure Parser<Char>::authority_state(char32_t c) {
  if (!at_sign_seen_ && cbuf_.empty()) {
    // Without an "@" before the authority's end, the standard buffers the whole authority and
    // then moves the pointer back to where it started, in the host state: go there at once.
    std::size_t i = static_cast<std::size_t>(p_);
    while (i < in_.size() && in_[i] != '@' && !ends_authority(code_point(in_[i]))) ++i;
    if (i == in_.size() || in_[i] != '@') {
      reconsume_in(State::host);
      return std::nullopt;
    }
  }
  if (c == '@') {
    if (at_sign_seen_) cbuf_.insert(0, String{'%', '4', '0'});
    at_sign_seen_ = true;
    // Each code point of the buffer goes to the username, or after the first ":" to the
    // password, UTF-8 percent-encoded with the userinfo percent-encode set.
    for (Char ch : cbuf_) {
      const char32_t cp = code_point(ch);
      if (cp == ':' && !password_token_seen_) {
        password_token_seen_ = true;
        continue;
      }
      percent_encode_into(password_token_seen_ ? url_.password_ : url_.username_, cp, EncodeSet::userinfo);
    }
    cbuf_.clear();
  } else if (ends_authority(c)) {
    if (at_sign_seen_ && cbuf_.empty()) return ParseErrorKind::host_missing;
    // Decrease pointer by the buffer's code point length + 1, and parse the host.
    p_ -= static_cast<std::ptrdiff_t>(cbuf_.size()) + 1;
    cbuf_.clear();
    state_ = State::host;
  } else {
    cbuf_.push_back(static_cast<Char>(c));
  }
  return std::nullopt;
}

// host state (and hostname state, which differ only under a state override)
template <typename Char>
typename Parser<Char>::Failure Parser<Char>::host_state(char32_t c) {
  if (c == ':' && !inside_brackets_) {
    if (cbuf_.empty()) return ParseErrorKind::host_missing;
    if (auto failure = take_host()) return failure;
    state_ = State::port;
  } else if (ends_authority(c)) {
    reconsume();
    if (special() && cbuf_.empty()) return ParseErrorKind::host_missing;
    if (auto failure = take_host()) return failure;
    state_ = State::path_start;
  } else {
    if (c == '[') inside_brackets_ = true;
    if (c == ']') inside_brackets_ = false;
    // Append c and the code points after it up to the next that the steps above look at.
    const std::size_t end =
        run_end([this](char32_t d) { return d == ':' || d == '[' || d == ']' || ends_authority(d); });
    cbuf_.append(in_.substr(static_cast<std::size_t>(p_), end - static_cast<std::size_t>(p_)));
    p_ = static_cast<std::ptrdiff_t>(end) - 1;
  }
  return std::nullopt;
}

// port state
template <typename Char>
typename Parser<Char>::Failure Parser<Char>::port_state(char32_t c) {
  if (c != kEof && is_ascii_digit(c)) {
    cbuf_.push_back(static_cast<Char>(c));
  } else if (ends_authority(c)) {
    if (!cbuf_.empty()) {
      uint32_t port = 0;
      for (Char d : cbuf_) {
        port = port * 10 + static_cast<uint32_t>(d - '0');
        if (port > 65535) return ParseErrorKind::port_out_of_range;
      }
      // A scheme's default port is stored as no port.
      const auto def = default_port(url_.scheme_);
      if (def && *def == port)
        url_.port_.reset();
      else
        url_.port_ = static_cast<uint16_t>(port);
      cbuf_.clear();
    }
    reconsume_in(State::path_start);
  } else {
    return ParseErrorKind::port_invalid;
  }
  return std::nullopt;
}

// file state
template <typename Char>
typename Parser<Char>::Failure Parser<Char>::file_state(char32_t c) {
  set_scheme("file");
  url_.host_ = std::string();
  if (c == '/' || c == '\\') {
    state_ = State::file_slash;
  } else if (base_ && base_->scheme_ == "file") {
    url_.host_ = base_->host_;
    url_.path_ = base_->path_;
    url_.query_ = base_->query_;
    if (c == '?') {
      start_query();
    } else if (c == '#') {
      start_fragment();
    } else if (c != kEof) {
      url_.query_.reset();
      // The code point substring from the pointer to the end starts with a Windows drive
      // letter: the path is not the base's.
      if (!starts_with_windows_drive_letter(remaining_from(p_)))
        shorten_path();
      else
        url_.path_.clear();
      reconsume_in(State::path);
    }
  } else {
    reconsume_in(State::path);
  }
  return std::nullopt;
}

// file slash state
template <typename Char>
typename Parser<Char>::Failure Parser<Char>::file_slash_state(char32_t c) {
  if (c == '/' || c == '\\') {
    state_ = State::file_host;
    return std::nullopt;
  }
  if (base_ && base_->scheme_ == "file") {
    url_.host_ = base_->host_;
    if (!starts_with_windows_drive_letter(remaining_from(p_)) && !base_->path_.empty() &&
        is_normalized_windows_drive_letter(base_->path_[0]))
      url_.path_.push_back(base_->path_[0]);
  }
  reconsume_in(State::path);
  return std::nullopt;
}

// file host state
template <typename Char>
typename Parser<Char>::Failure Parser<Char>::file_host_state(char32_t c) {
  if (!(c == kEof || c == '/' || c == '\\' || c == '?' || c == '#')) {
    cbuf_.push_back(static_cast<Char>(c));
    return std::nullopt;
  }
  reconsume();
  if (is_windows_drive_letter(View(cbuf_))) {
    // A drive letter, not a host: the path state takes the buffer as its first segment.
    sbuf_ = buffer_utf8();
    cbuf_.clear();
    state_ = State::path;
  } else if (cbuf_.empty()) {
    url_.host_ = std::string();
    state_ = State::path_start;
  } else {
    if (auto failure = take_host()) return failure;
    if (url_.host_ == "localhost") url_.host_ = std::string();
    state_ = State::path_start;
  }
  return std::nullopt;
}

// path start state
template <typename Char>
typename Parser<Char>::Failure Parser<Char>::path_start_state(char32_t c) {
  url_.path_.reserve(8);  // room for the segments of most paths at once
  if (special()) {
    state_ = State::path;
    if (c != '/' && c != '\\') reconsume();
  } else if (c == '?') {
    start_query();
  } else if (c == '#') {
    start_fragment();
  } else if (c != kEof) {
    state_ = State::path;
    if (c != '/') reconsume();
  }
  return std::nullopt;
}

// path state
template <typename Char>
typename Parser<Char>::Failure Parser<Char>::path_state(char32_t c) {
  const bool slash = c == '/' || (special() && c == '\\');
  if (c != kEof && !slash && c != '?' && c != '#') {
    // Otherwise: UTF-8 percent-encode c using the path percent-encode set, into the buffer.
    encode_run(sbuf_, special() ? kSpecialPathRun : kPathRun);
    return std::nullopt;
  }
  if (detail::is_double_dot_segment(sbuf_)) {
    shorten_path();
    if (!slash) url_.path_.emplace_back();
  } else if (detail::is_single_dot_segment(sbuf_)) {
    if (!slash) url_.path_.emplace_back();
  } else {
    if (file_ && url_.path_.empty() && is_windows_drive_letter(std::string_view(sbuf_))) sbuf_[1] = ':';
    url_.path_.push_back(std::move(sbuf_));
  }
  sbuf_.clear();
  if (c == '?') start_query();
  if (c == '#') start_fragment();
  return std::nullopt;
}

// opaque path state
template <typename Char>
typename Parser<Char>::Failure Parser<Char>::opaque_path_state(char32_t c) {
  std::string& path = url_.path_[0];
  if (c == '?') {
    start_query();
  } else if (c == '#') {
    start_fragment();
  } else if (c == ' ') {
    // A space right before the query or fragment is encoded, so that the path never ends in a
    // space once they are gone.
    const char32_t next = at(p_ + 1);
    path += next == '?' || next == '#' ? "%20" : " ";
  } else if (c != kEof) {
    // UTF-8 percent-encode c using the C0 control percent-encode set.
    encode_run(path, kOpaquePathRun);
  }
  return std::nullopt;
}

// query state (UTF-8 being the only encoding here, each code point is encoded as it comes)
template <typename Char>
typename Parser<Char>::Failure Parser<Char>::query_state(char32_t c) {
  if (c == '#') {
    start_fragment();
  } else if (c != kEof) {
    encode_run(*url_.query_, special() ? kSpecialQueryRun : kQueryRun);
  }
  return std::nullopt;
}

// fragment state
template <typename Char>
typename Parser<Char>::Failure Parser<Char>::fragment_state(char32_t c) {
  if (c != kEof) encode_run(*url_.fragment_, kFragmentRun);
  return std::nullopt;
}

template <typename Char>
std::expected<Url, ParseError> Parser<Char>::run() {
  for (;; ++p_) {
    const char32_t c = at(p_);
    Failure failure;
    switch (state_) {
      case State::scheme_start: failure = scheme_start_state(c); break;
      case State::scheme: failure = scheme_state(c); break;
      case State::no_scheme: failure = no_scheme_state(c); break;
      case State::special_relative_or_authority: failure = special_relative_or_authority_state(c); break;
      case State::path_or_authority: failure = path_or_authority_state(c); break;
      case State::relative: failure = relative_state(c); break;
      case State::relative_slash: failure = relative_slash_state(c); break;
      case State::special_authority_slashes: failure = special_authority_slashes_state(c); break;
      case State::special_authority_ignore_slashes: failure = special_authority_ignore_slashes_state(c); break;
      case State::authority: failure = authority_state(c); break;
      case State::host: failure = host_state(c); break;
      case State::port: failure = port_state(c); break;
      case State::file: failure = file_state(c); break;
      case State::file_slash: failure = file_slash_state(c); break;
      case State::file_host: failure = file_host_state(c); break;
      case State::path_start: failure = path_start_state(c); break;
      case State::path: failure = path_state(c); break;
      case State::opaque_path: failure = opaque_path_state(c); break;
      case State::query: failure = query_state(c); break;
      case State::fragment: failure = fragment_state(c); break;
    }
    if (failure) return std::unexpected(ParseError(*failure));
    // The EOF code point has been handled: the parser is done.
    if (p_ >= static_cast<std::ptrdiff_t>(in_.size())) break;
  }
  url_.serialise();
  return std::move(url_);
}

std::expected<Url, ParseError> Url::parse(std::string_view input, const Url* base) {
  // Remove any leading and trailing C0 control or space (single bytes in UTF-8), then remove
  // all ASCII tab or newline while decoding.
  std::size_t b = 0, e = input.size();
  while (b < e && static_cast<unsigned char>(input[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(input[e - 1]) <= 0x20) --e;
  const std::string_view trimmed = input.substr(b, e - b);
  const auto tab_or_newline = [](unsigned char byte) { return byte == 0x09 || byte == 0x0A || byte == 0x0D; };
  // One pass without branches, which the compiler vectorises.
  unsigned high = 0, tab_count = 0;
  for (char ch : trimmed) {
    const auto byte = static_cast<unsigned char>(ch);
    high |= byte;
    tab_count += tab_or_newline(byte);
  }
  const bool ascii = high < 0x80, tabs = tab_count != 0;
  if (ascii && !tabs) return Parser<char>(trimmed, base).run();
  if (ascii) {
    std::string cleaned(trimmed);
    std::erase_if(cleaned, [&](char ch) { return tab_or_newline(static_cast<unsigned char>(ch)); });
    return Parser<char>(cleaned, base).run();
  }
  std::u32string cleaned(trimmed.size(), U'\0');
  std::size_t n = 0;
  for (std::size_t i = 0; i < trimmed.size();) {
    const auto byte = static_cast<unsigned char>(trimmed[i]);
    if (tab_or_newline(byte)) {
      ++i;
    } else if (byte < 0x80) {
      cleaned[n++] = byte;
      ++i;
    } else {
      cleaned[n++] = detail::next_code_point(trimmed, i);
    }
  }
  cleaned.resize(n);
  return Parser<char32_t>(cleaned, base).run();
}

// The URL serializer; the path serialised is kept as a part of the result.
void Url::serialise() {
  std::size_t path_size = opaque_path_ ? (path_.empty() ? 0 : path_[0].size()) : path_.size();
  if (!opaque_path_) {
    for (const auto& seg : path_) path_size += seg.size();
  }
  std::string out;
  out.reserve(scheme_.size() + username_.size() + password_.size() + (host_ ? host_->size() : 0) + path_size +
              (query_ ? query_->size() : 0) + (fragment_ ? fragment_->size() : 0) + 16);
  out += scheme_;
  out.push_back(':');
  if (host_) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) {
        out.push_back(':');
        out += password_;
      }
      out.push_back('@');
    }
    out += *host_;
    if (port_) {
      out.push_back(':');
      out += std::to_string(*port_);
    }
  } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
    out += "/.";
  }
  pathname_start_ = out.size();
  if (opaque_path_) {
    if (!path_.empty()) out += path_[0];
  } else {
    for (const auto& seg : path_) {
      out.push_back('/');
      out += seg;
    }
  }
  pathname_size_ = out.size() - pathname_start_;
  if (query_) {
    out.push_back('?');
    out += *query_;
  }
  if (fragment_) {
    out.push_back('#');
    out += *fragment_;
  }
  href_ = std::move(out);
}

std::string Url::protocol() const { return scheme_ + ":"; }

std::string Url::host() const {
  if (!host_) return "";
  if (!port_) return *host_;
  return *host_ + ":" + std::to_string(*port_);
}

std::string Url::port() const { return port_ ? std::to_string(*port_) : std::string(); }

std::string Url::search() const { return query_ && !query_->empty() ? "?" + *query_ : ""; }
std::string Url::hash() const { return fragment_ && !fragment_->empty() ? "#" + *fragment_ : ""; }

std::string Url::origin() const {
  // A blob URL has its path's origin when that is an HTTP(S) URL.
  if (scheme_ == "blob") {
    auto inner = Url::parse(pathname_view());
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return "null";
  }
  // A tuple origin for the special schemes but "file", an opaque origin otherwise.
  if (is_special() && scheme_ != "file") return scheme_ + "://" + host();
  return "null";
}

}  // namespace qv::url
