#include "platform/url/url.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <memory>

#include "platform/url/detail/host.h"
#include "platform/url/detail/percent.h"
#include "platform/url/detail/utf8.h"

namespace qv::url {

using detail::EncodeSet;
using detail::percent_encode_into;

namespace {

constexpr char32_t kEof = 0xFFFFFFFF;

bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char32_t c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_ascii_alnum(char32_t c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
int hex_value(char32_t c) {
  if (is_ascii_digit(c)) return static_cast<int>(c - '0');
  return static_cast<int>(ascii_lower(c) - 'a' + 10);
}

bool is_forbidden_host(char32_t c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}
bool is_forbidden_domain(char32_t c) {
  return is_forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

bool is_windows_drive_letter(std::u32string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}
bool starts_with_windows_drive_letter(std::u32string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char32_t c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool ieq_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(static_cast<unsigned char>(a[i])) != ascii_lower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}
bool is_single_dot(std::string_view s) { return s == "." || ieq_ascii(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || ieq_ascii(s, ".%2e") || ieq_ascii(s, "%2e.") || ieq_ascii(s, "%2e%2e");
}

std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() &&
        is_ascii_hex(static_cast<unsigned char>(in[i + 1])) &&
        is_ascii_hex(static_cast<unsigned char>(in[i + 2]))) {
      out.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(in[i + 1])) * 16 +
                                      hex_value(static_cast<unsigned char>(in[i + 2]))));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

// ---- IPv4 ----

// The IPv4 number parser; nullopt is failure. Values are capped well above 2^32.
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
    if (radix == 16 && is_ascii_hex(c)) d = hex_value(c);
    else if (radix == 10 && is_ascii_digit(c)) d = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7') d = c - '0';
    else return std::nullopt;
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

bool ends_in_a_number(std::string_view s) {
  if (s.ends_with('.')) s.remove_suffix(1);
  const auto dot = s.rfind('.');
  const auto last = dot == std::string_view::npos ? s : s.substr(dot + 1);
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) {
        return is_ascii_digit(static_cast<unsigned char>(c));
      }))
    return true;
  return parse_ipv4_number(last).has_value();
}

std::expected<std::string, ParseErrorKind> parse_ipv4(std::string_view s) {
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

std::expected<std::string, ParseErrorKind> parse_ipv6(std::u32string_view in) {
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
    while (length < 4 && at(p) != kEof && is_ascii_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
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
          if (at(p) == '.' && numbers_seen < 4) ++p;
          else return fail;
        }
        if (at(p) == kEof || !is_ascii_digit(at(p))) return fail;
        while (at(p) != kEof && is_ascii_digit(at(p))) {
          const int number = static_cast<int>(at(p) - '0');
          if (ipv4_piece == -1) ipv4_piece = number;
          else if (ipv4_piece == 0) return fail;
          else ipv4_piece = ipv4_piece * 10 + number;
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

const UIDNA* uts46() {
  // Nontransitional processing, CheckBidi, CheckJoiners; no STD3 rules, hyphen checks or
  // DNS length checks (the errors of those are ignored below).
  static const std::unique_ptr<UIDNA, void (*)(UIDNA*)> idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* p = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                   UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
                               &status);
    return std::unique_ptr<UIDNA, void (*)(UIDNA*)>(U_SUCCESS(status) ? p : nullptr, &uidna_close);
  }();
  return idna.get();
}

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  bool ascii = true;
  for (char c : domain) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    bool punycode_label = false;
    for (std::size_t i = 0; i + 4 <= domain.size() && !punycode_label; ++i) {
      if ((i == 0 || domain[i - 1] == '.') && ieq_ascii(domain.substr(i, 4), "xn--")) punycode_label = true;
    }
    if (!punycode_label) {
      std::string out(domain);
      for (char& c : out) c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
      return out;
    }
  }
  const UIDNA* idna = uts46();
  if (!idna) return std::nullopt;
  std::string out(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                             out.data(), static_cast<int32_t>(out.size()), &info,
                                             &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(n) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::nullopt;
    constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                  UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                  UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    if (info.errors & ~kIgnored) return std::nullopt;
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return std::nullopt;
}

std::expected<std::string, ParseErrorKind> parse_opaque_host(std::u32string_view in) {
  for (char32_t c : in) {
    if (is_forbidden_host(c)) return std::unexpected(ParseErrorKind::host_invalid);
  }
  std::string out;
  for (char32_t c : in) percent_encode_into(out, c, EncodeSet::c0_control);
  return out;
}

}  // namespace

std::expected<std::string, ParseErrorKind> detail::parse_host(std::u32string_view in, bool is_opaque) {
  if (!in.empty() && in.front() == '[') {
    if (in.back() != ']' || in.size() < 2) return std::unexpected(ParseErrorKind::ipv6_invalid);
    return parse_ipv6(in.substr(1, in.size() - 2));
  }
  if (is_opaque) return parse_opaque_host(in);
  const bool plain = std::all_of(in.begin(), in.end(), [](char32_t c) { return c < 0x80 && c != '%'; });
  const std::string domain = plain ? std::string(in.begin(), in.end())
                                   : detail::utf8_encode(detail::utf8_decode(percent_decode(detail::utf8_encode(in))));
  auto ascii = domain_to_ascii(domain);
  if (!ascii || ascii->empty()) return std::unexpected(ParseErrorKind::host_invalid);
  for (char c : *ascii) {
    if (is_forbidden_domain(static_cast<unsigned char>(c)))
      return std::unexpected(ParseErrorKind::host_invalid);
  }
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return std::move(*ascii);
}

using detail::parse_host;

// ---- schemes ----

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

bool Url::is_special() const { return is_special_scheme(scheme_); }

std::string ParseError::message() const {
  switch (kind_) {
    case ParseErrorKind::missing_scheme_non_relative_url:
      return "Invalid URL: relative URL without a base";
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

class Parser {
 public:
  Parser(std::u32string in, const Url* base) : in_(std::move(in)), base_(base) {
    cbuf_.reserve(in_.size());
  }

  std::expected<Url, ParseError> run();

 private:
  enum class State {
    scheme_start, scheme, no_scheme, special_relative_or_authority, path_or_authority, relative,
    relative_slash, special_authority_slashes, special_authority_ignore_slashes, authority, host,
    port, file, file_slash, file_host, path_start, path, opaque_path, query, fragment,
  };

  char32_t at(std::ptrdiff_t i) const {
    return i >= 0 && static_cast<std::size_t>(i) < in_.size() ? in_[static_cast<std::size_t>(i)] : kEof;
  }
  std::u32string_view remaining_from(std::ptrdiff_t i) const {
    const auto s = static_cast<std::size_t>(std::max<std::ptrdiff_t>(i, 0));
    return s < in_.size() ? std::u32string_view(in_).substr(s) : std::u32string_view();
  }
  bool special() const { return special_; }
  void set_scheme(std::string scheme) {
    url_.scheme_ = std::move(scheme);
    special_ = is_special_scheme(url_.scheme_);
  }
  void shorten_path() {
    auto& path = url_.path_;
    if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0]))
      return;
    if (!path.empty()) path.pop_back();
  }
  void copy_authority_from_base() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_ = base_->host_;
    url_.port_ = base_->port_;
  }

  std::u32string in_;
  const Url* base_;
  Url url_;
  std::ptrdiff_t p_ = 0;
  std::u32string cbuf_;  // code points: scheme, authority, host, port
  std::string sbuf_;     // encoded text: a path segment
  bool at_sign_seen_ = false, inside_brackets_ = false, password_token_seen_ = false;
  bool special_ = false;
};

std::expected<Url, ParseError> Parser::run() {
  const auto fail = [](ParseErrorKind k) { return std::unexpected(ParseError(k)); };
  State state = State::scheme_start;
  for (;; ++p_) {
    const char32_t c = at(p_);
    switch (state) {
      case State::scheme_start:
        if (c != kEof && is_ascii_alpha(c)) {
          cbuf_.push_back(ascii_lower(c));
          state = State::scheme;
        } else {
          state = State::no_scheme;
          --p_;
        }
        break;

      case State::scheme:
        if (c != kEof && (is_ascii_alnum(c) || c == '+' || c == '-' || c == '.')) {
          cbuf_.push_back(ascii_lower(c));
        } else if (c == ':') {
          set_scheme(detail::utf8_encode(cbuf_));
          cbuf_.clear();
          if (url_.scheme_ == "file") {
            state = State::file;
          } else if (special() && base_ && base_->scheme_ == url_.scheme_) {
            state = State::special_relative_or_authority;
          } else if (special()) {
            state = State::special_authority_slashes;
          } else if (at(p_ + 1) == '/') {
            state = State::path_or_authority;
            ++p_;
          } else {
            url_.opaque_path_ = true;
            url_.path_.assign(1, std::string());
            state = State::opaque_path;
          }
        } else {
          cbuf_.clear();
          state = State::no_scheme;
          p_ = -1;
        }
        break;

      case State::no_scheme:
        if (!base_ || (base_->opaque_path_ && c != '#'))
          return fail(ParseErrorKind::missing_scheme_non_relative_url);
        if (base_->opaque_path_ && c == '#') {
          set_scheme(base_->scheme_);
          url_.path_ = base_->path_;
          url_.opaque_path_ = true;
          url_.query_ = base_->query_;
          url_.fragment_ = std::string();
          state = State::fragment;
        } else if (base_->scheme_ != "file") {
          state = State::relative;
          --p_;
        } else {
          state = State::file;
          --p_;
        }
        break;

      case State::special_relative_or_authority:
        if (c == '/' && at(p_ + 1) == '/') {
          state = State::special_authority_ignore_slashes;
          ++p_;
        } else {
          state = State::relative;
          --p_;
        }
        break;

      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --p_;
        }
        break;

      case State::relative:
        set_scheme(base_->scheme_);
        if (c == '/' || (special() && c == '\\')) {
          state = State::relative_slash;
        } else {
          copy_authority_from_base();
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          if (c == '?') {
            url_.query_ = std::string();
            state = State::query;
          } else if (c == '#') {
            url_.fragment_ = std::string();
            state = State::fragment;
          } else if (c != kEof) {
            url_.query_.reset();
            shorten_path();
            state = State::path;
            --p_;
          }
        }
        break;

      case State::relative_slash:
        if (special() && (c == '/' || c == '\\')) {
          state = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          state = State::authority;
        } else {
          copy_authority_from_base();
          state = State::path;
          --p_;
        }
        break;

      case State::special_authority_slashes:
        if (c == '/' && at(p_ + 1) == '/') {
          state = State::special_authority_ignore_slashes;
          ++p_;
        } else {
          state = State::special_authority_ignore_slashes;
          --p_;
        }
        break;

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          --p_;
        }
        break;

      case State::authority:
        if (c == '@') {
          if (at_sign_seen_) cbuf_.insert(0, U"%40");
          at_sign_seen_ = true;
          for (char32_t cp : cbuf_) {
            if (cp == ':' && !password_token_seen_) {
              password_token_seen_ = true;
              continue;
            }
            percent_encode_into(password_token_seen_ ? url_.password_ : url_.username_, cp,
                                EncodeSet::userinfo);
          }
          cbuf_.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (at_sign_seen_ && cbuf_.empty()) return fail(ParseErrorKind::host_missing);
          p_ -= static_cast<std::ptrdiff_t>(cbuf_.size()) + 1;
          cbuf_.clear();
          state = State::host;
        } else {
          cbuf_.push_back(c);
        }
        break;

      case State::host:
        if (c == ':' && !inside_brackets_) {
          if (cbuf_.empty()) return fail(ParseErrorKind::host_missing);
          auto host = parse_host(cbuf_, !special());
          if (!host) return fail(host.error());
          url_.host_ = std::move(*host);
          cbuf_.clear();
          state = State::port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          --p_;
          if (special() && cbuf_.empty()) return fail(ParseErrorKind::host_missing);
          auto host = parse_host(cbuf_, !special());
          if (!host) return fail(host.error());
          url_.host_ = std::move(*host);
          cbuf_.clear();
          state = State::path_start;
        } else {
          if (c == '[') inside_brackets_ = true;
          if (c == ']') inside_brackets_ = false;
          cbuf_.push_back(c);
        }
        break;

      case State::port:
        if (c != kEof && is_ascii_digit(c)) {
          cbuf_.push_back(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (!cbuf_.empty()) {
            uint32_t port = 0;
            for (char32_t d : cbuf_) {
              port = port * 10 + static_cast<uint32_t>(d - '0');
              if (port > 65535) return fail(ParseErrorKind::port_out_of_range);
            }
            const auto def = default_port(url_.scheme_);
            if (def && *def == port) url_.port_.reset();
            else url_.port_ = static_cast<uint16_t>(port);
            cbuf_.clear();
          }
          state = State::path_start;
          --p_;
        } else {
          return fail(ParseErrorKind::port_invalid);
        }
        break;

      case State::file:
        set_scheme("file");
        url_.host_ = std::string();
        if (c == '/' || c == '\\') {
          state = State::file_slash;
        } else if (base_ && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          if (c == '?') {
            url_.query_ = std::string();
            state = State::query;
          } else if (c == '#') {
            url_.fragment_ = std::string();
            state = State::fragment;
          } else if (c != kEof) {
            url_.query_.reset();
            if (!starts_with_windows_drive_letter(remaining_from(p_))) shorten_path();
            else url_.path_.clear();
            state = State::path;
            --p_;
          }
        } else {
          state = State::path;
          --p_;
        }
        break;

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state = State::file_host;
        } else {
          if (base_ && base_->scheme_ == "file") {
            url_.host_ = base_->host_;
            if (!starts_with_windows_drive_letter(remaining_from(p_)) && !base_->path_.empty() &&
                is_normalized_windows_drive_letter(base_->path_[0]))
              url_.path_.push_back(base_->path_[0]);
          }
          state = State::path;
          --p_;
        }
        break;

      case State::file_host:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p_;
          if (is_windows_drive_letter(std::u32string_view(cbuf_))) {
            sbuf_ = detail::utf8_encode(cbuf_);  // the path state takes it as its first segment
            cbuf_.clear();
            state = State::path;
          } else if (cbuf_.empty()) {
            url_.host_ = std::string();
            state = State::path_start;
          } else {
            auto host = parse_host(cbuf_, !special());
            if (!host) return fail(host.error());
            url_.host_ = *host == "localhost" ? std::string() : std::move(*host);
            cbuf_.clear();
            state = State::path_start;
          }
        } else {
          cbuf_.push_back(c);
        }
        break;

      case State::path_start:
        if (special()) {
          state = State::path;
          if (c != '/' && c != '\\') --p_;
        } else if (c == '?') {
          url_.query_ = std::string();
          state = State::query;
        } else if (c == '#') {
          url_.fragment_ = std::string();
          state = State::fragment;
        } else if (c != kEof) {
          state = State::path;
          if (c != '/') --p_;
        }
        break;

      case State::path: {
        const bool slash = c == '/' || (special() && c == '\\');
        if (c == kEof || slash || c == '?' || c == '#') {
          if (is_double_dot(sbuf_)) {
            shorten_path();
            if (!slash) url_.path_.emplace_back();
          } else if (is_single_dot(sbuf_) && !slash) {
            url_.path_.emplace_back();
          } else if (!is_single_dot(sbuf_)) {
            if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(sbuf_))
              sbuf_[1] = ':';
            url_.path_.push_back(std::move(sbuf_));
          }
          sbuf_.clear();
          if (c == '?') {
            url_.query_ = std::string();
            state = State::query;
          }
          if (c == '#') {
            url_.fragment_ = std::string();
            state = State::fragment;
          }
        } else {
          percent_encode_into(sbuf_, c, EncodeSet::path);
        }
        break;
      }

      case State::opaque_path:
        if (c == '?') {
          url_.query_ = std::string();
          state = State::query;
        } else if (c == '#') {
          url_.fragment_ = std::string();
          state = State::fragment;
        } else if (c != kEof) {
          percent_encode_into(url_.path_[0], c, EncodeSet::c0_control);
        }
        break;

      case State::query:
        if (c == '#') {
          url_.fragment_ = std::string();
          state = State::fragment;
        } else if (c != kEof) {
          percent_encode_into(*url_.query_, c, special() ? EncodeSet::special_query : EncodeSet::query);
        }
        break;

      case State::fragment:
        if (c != kEof) percent_encode_into(*url_.fragment_, c, EncodeSet::fragment);
        break;
    }
    if (p_ >= static_cast<std::ptrdiff_t>(in_.size())) break;
  }
  url_.serialise();
  return std::move(url_);
}

std::expected<Url, ParseError> Url::parse(std::string_view input, const Url* base) {
  // Strip leading and trailing C0 control or space (single bytes in UTF-8), then drop every
  // tab and newline while decoding.
  std::size_t b = 0, e = input.size();
  while (b < e && static_cast<unsigned char>(input[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(input[e - 1]) <= 0x20) --e;
  std::u32string cleaned;
  cleaned.reserve(e - b);
  for (std::size_t i = b; i < e;) {
    const auto byte = static_cast<unsigned char>(input[i]);
    if (byte == 0x09 || byte == 0x0A || byte == 0x0D) {
      ++i;
    } else if (byte < 0x80) {
      cleaned.push_back(byte);
      ++i;
    } else {
      cleaned.push_back(detail::next_code_point(input.substr(0, e), i));
    }
  }
  return Parser(std::move(cleaned), base).run();
}

void Url::serialise() {
  if (opaque_path_) {
    pathname_ = path_.empty() ? std::string() : path_[0];
  } else {
    pathname_.clear();
    for (const auto& seg : path_) {
      pathname_.push_back('/');
      pathname_ += seg;
    }
  }
  std::string out = scheme_;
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
  out += pathname_;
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
  if (scheme_ == "blob") {
    auto inner = Url::parse(pathname_);
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return "null";
  }
  if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" ||
      scheme_ == "ftp") {
    return scheme_ + "://" + host();
  }
  return "null";
}

}  // namespace qv::url
