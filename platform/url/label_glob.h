#pragma once
// Globs over labels: "?", "*", "**" (whole component only), "[set]", "[!set]"; slash and
// backslash match each other. A glob matches only the whole label, case-sensitively.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace qv::url {

struct GlobError {
  std::size_t position = 0;  // index of the faulty character, counted in characters
  std::string message;
  // "<message> at position <position>"
  std::string text() const;
};

class LabelGlob {
 public:
  struct Token {
    enum class Kind { literal, any_one, any_run, set, separator };
    Kind kind = Kind::literal;
    char32_t ch = 0;                                    // literal
    bool negated = false;                               // set
    std::vector<std::pair<char32_t, char32_t>> ranges;  // set, inclusive
  };

  const std::string& text() const { return text_; }
  const std::vector<Token>& tokens() const { return tokens_; }

 private:
  friend std::expected<LabelGlob, GlobError> compile_label_glob(std::string_view);
  std::string text_;
  std::vector<Token> tokens_;
};

[[nodiscard]] std::expected<LabelGlob, GlobError> compile_label_glob(std::string_view pattern);
bool label_glob_matches(const LabelGlob& glob, std::string_view label);

}  // namespace qv::url
