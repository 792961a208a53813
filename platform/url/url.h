#pragma once
// A URL parsed and serialised by the WHATWG URL Standard's basic URL parser.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::url {

// Why a parse failed: the validation error that made the parser return failure.
enum class ParseErrorKind {
  missing_scheme_non_relative_url,  // no scheme and no usable base
  host_missing,
  host_invalid,  // forbidden code point, bad percent-decoding, IDNA failure, bad opaque host
  ipv4_invalid,  // a number out of range or too many parts
  ipv6_invalid,
  port_out_of_range,
  port_invalid,
};

class ParseError {
 public:
  explicit ParseError(ParseErrorKind kind) : kind_(kind) {}
  ParseErrorKind kind() const { return kind_; }
  // "Invalid URL: <what went wrong>"
  std::string message() const;

 private:
  ParseErrorKind kind_;
};

class Url {
 public:
  [[nodiscard]] static std::expected<Url, ParseError> parse(std::string_view input, const Url* base = nullptr);

  // The URL object's getters.
  std::string href() const { return href_; }
  std::string origin() const;
  std::string protocol() const;  // scheme + ":"
  std::string username() const { return username_; }
  std::string password() const { return password_; }
  std::string host() const;  // hostname, then ":" + port when there is one
  std::string hostname() const { return host_.value_or(""); }
  std::string port() const;  // decimal, or "" for none
  std::string pathname() const { return std::string(pathname_view()); }
  std::string search() const;  // "?" + query, or "" when the query is empty or absent
  std::string hash() const;    // "#" + fragment, or "" when the fragment is empty or absent

  // The URL record's parts, without copying.
  std::string_view scheme() const { return scheme_; }
  std::string_view username_view() const { return username_; }
  std::string_view password_view() const { return password_; }
  std::string_view pathname_view() const { return std::string_view(href_).substr(pathname_start_, pathname_size_); }
  const std::optional<std::string>& host_record() const { return host_; }
  std::optional<uint16_t> port_number() const { return port_; }
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }
  bool has_opaque_path() const { return opaque_path_; }
  bool is_special() const;

 private:
  template <typename Char>
  friend class Parser;
  void serialise();

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;  // serialised host
  std::optional<uint16_t> port_;
  bool opaque_path_ = false;
  std::vector<std::string> path_;  // one element holding the whole path when opaque
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
  std::string href_;
  std::size_t pathname_start_ = 0, pathname_size_ = 0;  // the path serialised, within href_
};

// The special schemes' default ports; nullopt for other schemes (and "file").
std::optional<uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

}  // namespace qv::url
