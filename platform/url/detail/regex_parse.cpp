// The parser of pattern regular expressions: ECMAScript's "u"-mode grammar into a syntax tree.
#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "platform/url/detail/regex_syntax.h"
#include "platform/url/detail/utf8.h"

namespace qv::url::detail {
namespace {

constexpr char32_t kMaxCp = 0x10FFFF;

// Sorts, then merges overlapping or adjacent ranges: {('d','f'),('a','c'),('x','z')} becomes
// {('a','f'),('x','z')}. The result is sorted and disjoint, which the matchers' binary search
// needs.
Ranges normalise(Ranges r) {
  std::sort(r.begin(), r.end());
  Ranges out;
  for (const auto& x : r) {
    if (!out.empty() && x.first <= out.back().second + 1) {
      out.back().second = std::max(out.back().second, x.second);
    } else {
      out.push_back(x);
    }
  }
  return out;
}

// The gaps of the merged input within 0..0x10FFFF: {('0','9')} gives {(0,'/'),(':',0x10FFFF)}. A
// range ending at 0x10FFFF sets next past kMaxCp, so no tail is added.
Ranges complement(const Ranges& in) {
  Ranges n = normalise(in);
  Ranges out;
  char32_t next = 0;
  for (const auto& [lo, hi] : n) {
    if (lo > next) out.emplace_back(next, lo - 1);
    next = hi + 1;
  }
  if (next <= kMaxCp) out.emplace_back(next, kMaxCp);
  return out;
}

const Ranges& digit_ranges() {
  static const Ranges r{{'0', '9'}};
  return r;
}
const Ranges& word_ranges() {
  // \w with the "u" flag and no case folding: ASCII letters, digits and underscore only.
  static const Ranges r{{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}};
  return r;
}
const Ranges& space_ranges() {
  static const Ranges r = normalise({{0x09, 0x0D},
                                     {0x20, 0x20},
                                     {0xA0, 0xA0},
                                     {0x1680, 0x1680},
                                     {0x2000, 0x200A},
                                     {0x2028, 0x2029},
                                     {0x202F, 0x202F},
                                     {0x205F, 0x205F},
                                     {0x3000, 0x3000},
                                     {0xFEFF, 0xFEFF}});
  return r;
}

// The characters that need a backslash to be matched literally.
bool is_syntax_char(char32_t c) {
  return c == '^' || c == '$' || c == '\\' || c == '.' || c == '*' || c == '+' || c == '?' || c == '(' || c == ')' ||
         c == '[' || c == ']' || c == '{' || c == '}' || c == '|';
}

// Parses the "u"-mode grammar into nodes.
class RegexParser {
 public:
  explicit RegexParser(std::u32string_view p) : p_(p) {}

  // The pre-scan runs first so \N and \k can refer to groups opened later in the pattern.
  [[nodiscard]] std::expected<RegexSyntax, std::string> parse() {
    count_groups();
    if (!error_.empty()) return std::unexpected(error_);
    syntax_.root = disjunction();
    // Leftover input after the top-level disjunction can only be a ')' with no opening, or
    // something the grammar stopped at.
    if (error_.empty() && pos_ != p_.size()) fail(p_[pos_] == ')' ? "unmatched ')'" : "unexpected character");
    if (!error_.empty()) return std::unexpected("invalid regular expression: " + error_);
    syntax_.groups = groups_;
    return std::move(syntax_);
  }

 private:
  bool at_end() const { return pos_ >= p_.size(); }
  // Past the end it returns 0xFFFFFFFF, outside the code point range, so every comparison with a
  // real character fails there.
  char32_t peek(std::size_t k = 0) const { return pos_ + k < p_.size() ? p_[pos_ + k] : 0xFFFFFFFF; }
  bool eat(char32_t c) {
    if (peek() == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  void fail(std::string msg) {
    if (error_.empty()) error_ = std::move(msg);
  }

  // Pre-scan: group count and names, for the meaning of \N and \k.
  void count_groups() {
    bool in_class = false;
    // Skips the character after each backslash and ignores parentheses inside classes, counting
    // groups in the same order as atom numbers them.
    for (std::size_t i = 0; i < p_.size(); ++i) {
      const char32_t c = p_[i];
      if (c == '\\') {
        ++i;
      } else if (in_class) {
        if (c == ']') in_class = false;
      } else if (c == '[') {
        in_class = true;
      } else if (c == '(') {
        if (i + 1 < p_.size() && p_[i + 1] == '?') {
          // (?< opens a named group unless followed by = or !, which make a lookbehind; (?: and
          // other (? forms count nothing.
          if (i + 2 < p_.size() && p_[i + 2] == '<' && i + 3 < p_.size() && p_[i + 3] != '=' && p_[i + 3] != '!') {
            ++groups_;
            has_named_ = true;
            const auto close = p_.find('>', i + 3);
            // The name runs to the first '>'; a repeated name keeps its first number here, and the
            // parser rejects the repeat later.
            if (close != std::u32string_view::npos)
              group_by_name_.emplace(std::u32string(p_.substr(i + 3, close - i - 3)), groups_);
          }
        } else {
          ++groups_;
        }
      }
    }
  }

  std::size_t add_class(Ranges r) {
    // Every class is normalised when added, so the table holds only sorted, disjoint ranges.
    syntax_.classes.push_back(normalise(std::move(r)));
    return syntax_.classes.size() - 1;
  }
  NodePtr class_node(Ranges r) {
    auto n = make_node(Node::Kind::cls);
    n->cls = add_class(std::move(r));
    return n;
  }

  NodePtr disjunction() {
    // Groups nest by recursion here and when emitting: bound the depth.
    if (++depth_ > kMaxNesting) {
      fail("groups nested too deeply");
      return make_node(Node::Kind::empty);
    }
    struct Leave {
      std::size_t& d;
      ~Leave() { --d; }
    } leave{depth_};
    auto first = alternative();
    if (peek() != '|') return first;
    auto alt = make_node(Node::Kind::alt);
    alt->kids.push_back(std::move(first));
    while (error_.empty() && eat('|')) alt->kids.push_back(alternative());
    return alt;
  }

  NodePtr alternative() {
    auto seq = make_node(Node::Kind::concat);
    // An alternative ends at '|', ')' or the end, so term never sees those characters.
    while (error_.empty() && !at_end() && peek() != '|' && peek() != ')') {
      auto t = term();
      if (!t) break;
      seq->kids.push_back(std::move(t));
    }
    return seq;
  }

  NodePtr term() {
    const char32_t c = peek();
    // Assertions (not quantifiable with the "u" flag).
    if (c == '^' || c == '$') {
      ++pos_;
      auto n = make_node(Node::Kind::assert_op);
      n->assertion = c == '^' ? Regex::Inst::Op::line_start : Regex::Inst::Op::line_end;
      return no_quantifier(std::move(n));
    }
    if (c == '\\' && (peek(1) == 'b' || peek(1) == 'B')) {
      auto n = make_node(Node::Kind::assert_op);
      n->assertion = peek(1) == 'b' ? Regex::Inst::Op::word_boundary : Regex::Inst::Op::not_word_boundary;
      pos_ += 2;
      return no_quantifier(std::move(n));
    }
    // Recognises (?=, (?!, (?<= and (?<!; a (?< followed by anything else is a named group and
    // goes on to atom.
    if (c == '(' && peek(1) == '?' &&
        (peek(2) == '=' || peek(2) == '!' || (peek(2) == '<' && (peek(3) == '=' || peek(3) == '!')))) {
      auto n = make_node(Node::Kind::look);
      n->behind = peek(2) == '<';
      n->negated = (n->behind ? peek(3) : peek(2)) == '!';
      pos_ += n->behind ? 4 : 3;
      n->kids.push_back(disjunction());
      if (!eat(')')) fail("unterminated group");
      return no_quantifier(std::move(n));
    }
    // Counting groups opened by the atom tells the repeat which captures to reset: in "(a)(b(c))*"
    // the count is 1 before the starred atom and 3 after, so first_group is 2 and group_count is
    // 2.
    const uint32_t groups_before = opened_groups_;
    auto a = atom();
    if (!a) return nullptr;
    auto q = quantified(std::move(a));
    if (q && q->kind == Node::Kind::repeat) {
      q->first_group = groups_before + 1;
      q->group_count = opened_groups_ - groups_before;
    }
    return q;
  }

  NodePtr no_quantifier(NodePtr n) {
    const char32_t c = peek();
    if (c == '*' || c == '+' || c == '?' || c == '{') fail("nothing to repeat");
    return n;
  }

  std::optional<uint32_t> decimal() {
    if (!(peek() >= '0' && peek() <= '9')) return std::nullopt;
    uint64_t v = 0;
    while (peek() >= '0' && peek() <= '9') {
      // Saturates below UINT32_MAX, so a written count never equals the value that marks an
      // unbounded maximum.
      v = std::min<uint64_t>(v * 10 + (peek() - '0'), UINT32_MAX - 1);
      ++pos_;
    }
    return static_cast<uint32_t>(v);
  }

  NodePtr quantified(NodePtr a) {
    uint32_t min, max;
    const char32_t c = peek();
    if (c == '*') {
      min = 0, max = UINT32_MAX;
      ++pos_;
    } else if (c == '+') {
      min = 1, max = UINT32_MAX;
      ++pos_;
    } else if (c == '?') {
      min = 0, max = 1;
      ++pos_;
    } else if (c == '{') {
      ++pos_;
      auto lo = decimal();
      // With the "u" flag a '{' must begin a valid quantifier; it is never taken literally.
      if (!lo) {
        fail("incomplete quantifier");
        return nullptr;
      }
      min = max = *lo;
      if (eat(',')) {
        auto hi = decimal();
        // {n,} has no upper bound; {n,m} takes m.
        max = hi ? *hi : UINT32_MAX;
      }
      if (!eat('}')) {
        fail("incomplete quantifier");
        return nullptr;
      }
      if (max < min) {
        fail("numbers out of order in {} quantifier");
        return nullptr;
      }
    } else {
      return a;
    }
    // A trailing '?' is consumed only so it is not seen as another quantifier.
    eat('?');  // laziness does not change whether a match exists
    auto r = make_node(Node::Kind::repeat);
    r->min = min;
    r->max = max;
    r->kids.push_back(std::move(a));
    return r;
  }

  NodePtr atom() {
    const char32_t c = peek();
    if (c == '.') {
      ++pos_;
      // Dot matches any code point except the line terminators LF, CR, U+2028 and U+2029.
      return class_node(complement({{0x0A, 0x0A}, {0x0D, 0x0D}, {0x2028, 0x2029}}));
    }
    if (c == '(') {
      ++pos_;
      bool capturing = true;
      if (eat('?')) {
        if (eat(':')) {
          capturing = false;
        } else if (eat('<')) {
          std::u32string name;
          while (!at_end() && peek() != '>') name.push_back(p_[pos_++]);
          if (!eat('>') || !valid_group_name(name)) {
            fail("invalid capture group name");
            return nullptr;
          }
          if (!names_.insert(name).second) {
            fail("duplicate capture group name");
            return nullptr;
          }
        } else {
          fail("invalid group");
          return nullptr;
        }
      }
      // Numbers are assigned as each opening parenthesis is reached, the same order the pre-scan
      // counted in.
      const uint32_t number = capturing ? ++opened_groups_ : 0;
      auto inner = disjunction();
      if (!eat(')')) {
        fail("unterminated group");
        return nullptr;
      }
      // A non-capturing group adds no node of its own; its contents stand in its place.
      if (!capturing) return inner;
      auto g = make_node(Node::Kind::group);
      g->group = number;
      g->kids.push_back(std::move(inner));
      return g;
    }
    if (c == '[') return char_class();
    if (c == '\\') {
      ++pos_;
      return atom_escape();
    }
    if (c == '*' || c == '+' || c == '?' || c == '{') {
      fail("nothing to repeat");
      return nullptr;
    }
    // By this point only ']' and '}' can reach this test.
    if (is_syntax_char(c)) {  // ) ] } are not pattern characters with the "u" flag
      fail("lone quantifier brackets");
      return nullptr;
    }
    ++pos_;
    // Any other code point matches itself, as a one-element class.
    return class_node({{c, c}});
  }

  static bool valid_group_name(const std::u32string& name) {
    if (name.empty()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
      const char32_t c = name[i];
      // '$' and '_' are allowed anywhere; otherwise the first character needs ID_Start and later
      // ones ID_Continue, ZWNJ or ZWJ.
      const bool ok =
          c == '$' || c == '_' ||
          (i == 0 ? u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_START)
                  : (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_CONTINUE) || c == 0x200C || c == 0x200D));
      if (!ok) return false;
    }
    return true;
  }

  // \p{...} and \P{...} through ICU's property sets.
  std::optional<Ranges> property_class(bool negated) {
    if (!eat('{')) {
      fail("invalid property name");
      return std::nullopt;
    }
    std::u32string name;
    while (!at_end() && peek() != '}') name.push_back(p_[pos_++]);
    if (!eat('}') || name.empty()) {
      fail("invalid property name");
      return std::nullopt;
    }
    // Limiting the name to letters, digits, '_' and '=' keeps it from adding any other syntax to
    // the set text built next.
    for (char32_t ch : name) {
      if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' ||
            ch == '=')) {
        fail("invalid property name");
        return std::nullopt;
      }
    }
    // For \p{Script=Greek} this builds "[\p{Script=Greek}]"; ICU rejects unknown names through
    // status.
    const std::string set_text = "[\\p{" + utf8_encode(name) + "}]";
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeSet set(icu::UnicodeString::fromUTF8(set_text), status);
    if (U_FAILURE(status)) {
      fail("invalid property name");
      return std::nullopt;
    }
    Ranges r;
    // ICU returns its ranges sorted; they are still passed through normalise or complement.
    for (int32_t i = 0; i < set.getRangeCount(); ++i) {
      r.emplace_back(static_cast<char32_t>(set.getRangeStart(i)), static_cast<char32_t>(set.getRangeEnd(i)));
    }
    return negated ? complement(r) : normalise(r);
  }

  // A class escape (\d \D \s \S \w \W \p \P) or nullopt when the escape is not one.
  std::optional<Ranges> class_escape() {
    const char32_t c = peek();
    switch (c) {
      case 'd': ++pos_; return digit_ranges();
      case 'D': ++pos_; return complement(digit_ranges());
      case 's': ++pos_; return space_ranges();
      case 'S': ++pos_; return complement(space_ranges());
      case 'w': ++pos_; return word_ranges();
      case 'W': ++pos_; return complement(word_ranges());
      case 'p':
      case 'P': {
        ++pos_;
        auto r = property_class(c == 'P');
        // On failure an empty set is returned so the caller still sees a class escape; callers
        // check error_ right after.
        if (!r) return Ranges{};
        return r;
      }
      default: return std::nullopt;
    }
  }

  // CharacterEscape with the "u" flag; the backslash is consumed.
  std::optional<char32_t> character_escape(bool in_class) {
    const char32_t c = peek();
    if (at_end()) {
      fail("\\ at end of pattern");
      return std::nullopt;
    }
    ++pos_;
    switch (c) {
      case 'f': return 0x0C;
      case 'n': return 0x0A;
      case 'r': return 0x0D;
      case 't': return 0x09;
      case 'v': return 0x0B;
      case 'c': {
        const char32_t l = peek();
        if ((l >= 'a' && l <= 'z') || (l >= 'A' && l <= 'Z')) {
          ++pos_;
          // A letter's code modulo 32 gives the control character: \cJ is 74 % 32 = 10, line feed.
          return l % 32;
        }
        break;
      }
      case '0':
        // \0 is NUL only when no digit follows; \01 and the like are rejected.
        if (!(peek() >= '0' && peek() <= '9')) return 0;
        break;
      case 'x':
        if (is_ascii_hex_digit(peek()) && is_ascii_hex_digit(peek(1))) {
          // Exactly two hex digits: \x41 gives 0x41.
          const char32_t v = hex_digit_value(peek()) * 16 + hex_digit_value(peek(1));
          pos_ += 2;
          return v;
        }
        break;
      case 'u': {
        if (peek() == '{') {
          std::size_t k = 1;
          uint32_t v = 0;
          while (is_ascii_hex_digit(peek(k))) {
            v = v * 16 + hex_digit_value(peek(k));
            // Stops reading once the value passes 0x10FFFF, so a long digit run cannot overflow;
            // such an escape then fails the check below.
            if (v > kMaxCp) break;
            ++k;
          }
          if (k > 1 && peek(k) == '}' && v <= kMaxCp) {
            pos_ += k + 1;
            return v;
          }
          break;
        }
        auto hex4 = [&](std::size_t at) -> std::optional<uint32_t> {
          for (std::size_t k = 0; k < 4; ++k) {
            if (!is_ascii_hex_digit(peek(at + k))) return std::nullopt;
          }
          return (hex_digit_value(peek(at)) << 12) | (hex_digit_value(peek(at + 1)) << 8) |
                 (hex_digit_value(peek(at + 2)) << 4) | hex_digit_value(peek(at + 3));
        };
        auto v = hex4(0);
        if (!v) break;
        pos_ += 4;
        if (*v >= 0xD800 && *v <= 0xDBFF && peek() == '\\' && peek(1) == 'u') {
          auto t = hex4(2);
          if (t && *t >= 0xDC00 && *t <= 0xDFFF) {
            pos_ += 6;
            return 0x10000 + ((*v - 0xD800) << 10) + (*t - 0xDC00);
          }
        }
        // A lone surrogate is kept as its own code point.
        return *v;
      }
      default:
        // Identity escapes cover only syntax characters and '/', plus '-' and \b (backspace)
        // inside a class.
        if (is_syntax_char(c) || c == '/') return c;
        if (in_class && c == '-') return c;
        if (in_class && c == 'b') return 0x08;
        break;
    }
    fail("invalid escape");
    return std::nullopt;
  }

  NodePtr atom_escape() {
    const char32_t c = peek();
    if (c >= '1' && c <= '9') {
      auto n = decimal();
      // Reads every digit, so \12 means group 12; a number above the pre-scan's group count is an
      // error, while a forward reference is allowed.
      if (*n > groups_) {
        fail("invalid escape");
        return nullptr;
      }
      auto b = make_node(Node::Kind::backref);
      b->group = *n;
      return b;
    }
    if (c == 'k') {
      ++pos_;
      std::u32string name;
      if (eat('<')) {
        while (!at_end() && peek() != '>') name.push_back(p_[pos_++]);
      }
      const auto it = group_by_name_.find(name);
      // \k is valid only when the pattern has a named group and the name is closed and known.
      if (!has_named_ || !eat('>') || it == group_by_name_.end()) {
        fail("invalid named reference");
        return nullptr;
      }
      auto b = make_node(Node::Kind::backref);
      b->group = it->second;
      return b;
    }
    // A class escape becomes a class node; any other escape is tried as a single character.
    if (auto r = class_escape()) {
      if (!error_.empty()) return nullptr;
      return class_node(std::move(*r));
    }
    auto ch = character_escape(false);
    if (!ch) return nullptr;
    return class_node({{*ch, *ch}});
  }

  // One class atom: a single code point, or a set (from a class escape).
  struct ClassAtom {
    bool is_set = false;
    char32_t ch = 0;
    Ranges set;
  };
  std::optional<ClassAtom> class_atom() {
    if (at_end()) {
      fail("unterminated character class");
      return std::nullopt;
    }
    const char32_t c = p_[pos_++];
    if (c != '\\') return ClassAtom{false, c, {}};
    if (auto r = class_escape()) {
      if (!error_.empty()) return std::nullopt;
      return ClassAtom{true, 0, std::move(*r)};
    }
    // Backreferences cannot appear inside a class.
    if (peek() >= '1' && peek() <= '9') {
      fail("invalid class escape");
      return std::nullopt;
    }
    auto ch = character_escape(true);
    if (!ch) return std::nullopt;
    return ClassAtom{false, *ch, {}};
  }

  NodePtr char_class() {
    ++pos_;  // [
    const bool negated = eat('^');
    Ranges r;
    while (true) {
      if (at_end()) {
        fail("unterminated character class");
        return nullptr;
      }
      if (eat(']')) break;
      auto a = class_atom();
      if (!a) return nullptr;
      // A '-' followed by ']' or the end is literal: "[a-]" holds 'a' and '-'.
      if (peek() == '-' && peek(1) != ']' && peek(1) != 0xFFFFFFFF) {
        ++pos_;
        auto b = class_atom();
        if (!b) return nullptr;
        // A range needs single code points at both ends: "[\d-z]" is rejected.
        if (a->is_set || b->is_set) {
          fail("invalid character class");
          return nullptr;
        }
        if (a->ch > b->ch) {
          fail("range out of order in character class");
          return nullptr;
        }
        r.emplace_back(a->ch, b->ch);
        continue;
      }
      // A set such as \w is added whole; a single character adds a one-point range.
      if (a->is_set)
        r.insert(r.end(), a->set.begin(), a->set.end());
      else
        r.emplace_back(a->ch, a->ch);
    }
    // Negation complements the class after all its atoms are collected.
    return class_node(negated ? complement(r) : std::move(r));
  }

  static constexpr std::size_t kMaxNesting = 256;
  std::u32string_view p_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  std::string error_;
  // The total from the pre-scan, used to check \N; opened_groups_ counts up as groups are reached.
  uint32_t groups_ = 0;         // from the pre-scan
  uint32_t opened_groups_ = 0;  // while parsing
  bool has_named_ = false;
  // Names seen while parsing, to reject a repeated name; group_by_name_ holds the pre-scan's
  // name-to-number map for \k.
  std::set<std::u32string> names_;
  std::map<std::u32string, uint32_t> group_by_name_;
  RegexSyntax syntax_;
};

}  // namespace

[[nodiscard]] std::expected<RegexSyntax, std::string> parse_regex(std::u32string_view pattern) {
  return RegexParser(pattern).parse();
}

}  // namespace qv::url::detail
