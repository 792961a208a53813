#pragma once
// URL Pattern after the WHATWG URL Pattern Standard: constructor strings, component
// compilation (ignoreCase off) and test against a URL.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/url/url.h"

namespace qv::url {

class PatternError {
 public:
  explicit PatternError(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// The standard's URLPatternInit: each component's pattern text, or absent.
struct UrlPatternInit {
  std::optional<std::string> protocol, username, password, hostname, port, pathname, search, hash;
};

// The standard's "parse a constructor string" (lenient tokenizer). No base URL, so a
// result without a protocol is an error.
[[nodiscard]] std::expected<UrlPatternInit, PatternError> parse_constructor_string(std::string_view input);

class UrlPattern {
 public:
  // new URLPattern(string): no base URL, no options.
  [[nodiscard]] static std::expected<UrlPattern, PatternError> parse(std::string_view constructor_string);
  // Processes init as the standard's pattern input (defaults "*", default ports dropped,
  // components canonicalised) and compiles every component.
  [[nodiscard]] static std::expected<UrlPattern, PatternError> compile(const UrlPatternInit& init);

  // test(string): the input parsed as a URL with no base; a failed parse does not match.
  bool test(std::string_view input) const;
  bool test(const Url& url) const;

  // Each component's canonical pattern string, as the URLPattern getters give it.
  const std::string& protocol() const;
  const std::string& username() const;
  const std::string& password() const;
  const std::string& hostname() const;
  const std::string& port() const;
  const std::string& pathname() const;
  const std::string& search() const;
  const std::string& hash() const;

  struct Compiled;

 private:
  explicit UrlPattern(std::shared_ptr<const Compiled> c) : compiled_(std::move(c)) {}
  std::shared_ptr<const Compiled> compiled_;
};

}  // namespace qv::url
