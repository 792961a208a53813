#pragma once
// The syntax tree of a pattern regular expression (ECMAScript with the "u" flag), shared by its
// parser (regex_parse.cpp), compiler (regex_compile.cpp) and matcher (regex_match.cpp).

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/url/detail/ascii.h"
#include "platform/url/detail/regex.h"

namespace qv::url::detail {

using Ranges = Regex::Ranges;

struct Node {
  enum class Kind { empty, cls, concat, alt, repeat, assert_op, look, group, backref } kind;
  std::size_t cls = 0;  // cls: index into the class table
  Regex::Inst::Op assertion = Regex::Inst::Op::match;
  std::vector<std::unique_ptr<Node>> kids;
  uint32_t min = 0, max = 0;                  // repeat; max UINT32_MAX = unbounded
  uint32_t group = 0;                         // group, backref: the group number
  uint32_t first_group = 0, group_count = 0;  // repeat: the groups inside, reset per iteration
  bool behind = false, negated = false;       // look
};
using NodePtr = std::unique_ptr<Node>;

inline NodePtr make_node(Node::Kind k) {
  auto n = std::make_unique<Node>();
  n->kind = k;
  return n;
}

// \w and the word boundary assertions: ASCII letters, digits and "_".
inline bool is_word_character(char32_t c) { return is_ascii_alphanumeric(c) || c == '_'; }

// A parsed expression: the tree, the code point classes its nodes index, and its number of
// capturing groups.
struct RegexSyntax {
  NodePtr root;
  std::vector<Ranges> classes;
  uint32_t groups = 0;
};

// Parses the pattern, or says why it is not a valid "u"-mode expression.
[[nodiscard]] std::expected<RegexSyntax, std::string> parse_regex(std::u32string_view pattern);

}  // namespace qv::url::detail
