/*
 * Compiles a "u"-mode regular expression into instruction programs and answers whether an input
 * contains a match. RegexCompiler first pre-scans the pattern for capture groups and their names,
 * then parses it recursively into a Node tree whose character classes go into the regex's shared
 * class table, then emits program 0 for the whole pattern and one more program for each lookaround
 * body. search runs the breadth-first matcher (run) unless a backreference was compiled, which
 * switches every run, lookarounds included, to the capture-tracking backtracker
 * (run_backtracking). Lookaround instructions call back into the same engine through
 * assertion_holds.
 */
#include "platform/url/detail/regex.h"

#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <map>
#include <set>

#include "platform/url/detail/utf8.h"

namespace qv::url::detail {
namespace {

constexpr char32_t kMaxCp = 0x10FFFF;
// Cap on instructions per program; emit fails the compile once a program holds this many, which
// bounds the unrolling of counted repeats (a{300000} unrolls past it).
constexpr std::size_t kMaxProgram = 200000;
// Sentinel for end_required: the match may end at any position.
constexpr std::size_t kNoEnd = SIZE_MAX;

using Ranges = Regex::Ranges;

// Sorts the ranges and merges overlapping or touching ones into disjoint ascending ranges, the
// form the matchers' binary search needs; e.g. {[5,7],[1,3],[4,4]} becomes {[1,7]}.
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

// The code points in 0..kMaxCp not covered by the input, as normalised ranges; e.g.
// {[0x0A,0x0A],[0x0D,0x0D]} gives {[0,0x09],[0x0B,0x0C],[0x0E,kMaxCp]}, and an empty input gives
// the whole range.
Ranges complement(const Ranges& in) {
  Ranges n = normalise(in);
  Ranges out;
  char32_t next = 0;
  for (const auto& [lo, hi] : n) {
    if (lo > next) out.emplace_back(next, lo - 1);
    next = hi + 1;
  }
  // Skipped when the last range ended at kMaxCp, since next is then past it.
  if (next <= kMaxCp) out.emplace_back(next, kMaxCp);
  return out;
}

// The tables for \d, \w and \s are built once on first use and are sorted and disjoint, ready for
// lookup.
const Ranges& digit_ranges() {
  static const Ranges r{{'0', '9'}};
  return r;
}
const Ranges& word_ranges() {
  static const Ranges r{{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}};
  return r;
}
const Ranges& space_ranges() {
  static const Ranges r = normalise({{0x09, 0x0D}, {0x20, 0x20}, {0xA0, 0xA0}, {0x1680, 0x1680},
                                     {0x2000, 0x200A}, {0x2028, 0x2029}, {0x202F, 0x202F},
                                     {0x205F, 0x205F}, {0x3000, 0x3000}, {0xFEFF, 0xFEFF}});
  return r;
}

// The ASCII word characters that \b and \B test on either side of a position.
bool is_word(char32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
// Characters that an escape may turn into literals and that may not stand bare as an atom.
bool is_syntax_char(char32_t c) {
  return c == '^' || c == '$' || c == '\\' || c == '.' || c == '*' || c == '+' || c == '?' ||
         c == '(' || c == ')' || c == '[' || c == ']' || c == '{' || c == '}' || c == '|';
}
bool is_hex(char32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Expects a digit already checked by is_hex.
uint32_t hex_val(char32_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// A parse-tree node whose kind decides which fields hold: cls, assertion, min and max with
// first_group and group_count, group, or behind and negated. kids holds one child for repeat, look
// and group, and any number for concat and alt.
struct Node {
  enum class Kind { empty, cls, concat, alt, repeat, assert_op, look, group, backref } kind;
  std::size_t cls = 0;  // cls: index into the class table
  Regex::Inst::Op assertion = Regex::Inst::Op::match;
  std::vector<std::unique_ptr<Node>> kids;
  uint32_t min = 0, max = 0;  // repeat; max UINT32_MAX = unbounded
  uint32_t group = 0;         // group, backref: the group number
  uint32_t first_group = 0, group_count = 0;  // repeat: the groups inside, reset per iteration
  bool behind = false, negated = false;  // look
};
using NodePtr = std::unique_ptr<Node>;

NodePtr make(Node::Kind k) {
  auto n = std::make_unique<Node>();
  n->kind = k;
  return n;
}

}  // namespace

// Parses the "u"-mode grammar into nodes, then emits the programs.
class RegexCompiler {
 public:
  explicit RegexCompiler(std::u32string_view p) : p_(p) {}

  // Runs pre-scan, parse and emission in that order, stopping at the first recorded error. A parse
  // that ends before the pattern does with no error means a stray ')' or other unconsumed
  // character. Program 0 is created before emission so the whole pattern lands there and
  // lookarounds get later indexes.
  std::expected<Regex, std::string> compile() {
    count_groups();
    if (!error_.empty()) return std::unexpected(error_);
    auto root = disjunction();
    if (error_.empty() && pos_ != p_.size()) fail(p_[pos_] == ')' ? "unmatched ')'" : "unexpected character");
    if (!error_.empty()) return std::unexpected("invalid regular expression: " + error_);
    re_.programs_.emplace_back();
    emit_program(*root, 0);
    if (!error_.empty()) return std::unexpected("invalid regular expression: " + error_);
    re_.groups_ = groups_;
    return std::move(re_);
  }

 private:
  bool at_end() const { return pos_ >= p_.size(); }
  // Past the end peek returns 0xFFFFFFFF, above every code point, so comparisons against pattern
  // characters fail there.
  char32_t peek(std::size_t k = 0) const { return pos_ + k < p_.size() ? p_[pos_ + k] : 0xFFFFFFFF; }
  bool eat(char32_t c) {
    if (peek() == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // Keeps only the first error; later steps keep running until they check error_, and their
  // messages are dropped.
  void fail(std::string msg) {
    if (error_.empty()) error_ = std::move(msg);
  }

  // Pre-scan: group count and names, for the meaning of \N and \k.
  void count_groups() {
    // Walks the pattern once, skipping the character after each backslash and everything inside
    // [...], so escaped or bracketed parens are not counted.
    bool in_class = false;
    for (std::size_t i = 0; i < p_.size(); ++i) {
      const char32_t c = p_[i];
      if (c == '\\') {
        ++i;
      } else if (in_class) {
        if (c == ']') in_class = false;
      } else if (c == '[') {
        in_class = true;
      } else if (c == '(') {
        // (?<name> counts as a group and records the name with its number; (?<= and (?<! are
        // lookbehinds, and other (? forms are not counted.
        if (i + 1 < p_.size() && p_[i + 1] == '?') {
          if (i + 2 < p_.size() && p_[i + 2] == '<' && i + 3 < p_.size() && p_[i + 3] != '=' &&
              p_[i + 3] != '!') {
            ++groups_;
            has_named_ = true;
            const auto close = p_.find('>', i + 3);
            if (close != std::u32string_view::npos)
              group_by_name_.emplace(std::u32string(p_.substr(i + 3, close - i - 3)), groups_);
          }
        } else {
          // A plain ( is a capturing group, numbered in order of its opening paren, the same order
          // atom uses while parsing.
          ++groups_;
        }
      }
    }
  }

  // Stores the class normalised in the regex's class table and returns its index, which nodes and
  // cls instructions refer to.
  std::size_t add_class(Ranges r) {
    re_.classes_.push_back(normalise(std::move(r)));
    return re_.classes_.size() - 1;
  }
  NodePtr class_node(Ranges r) {
    auto n = make(Node::Kind::cls);
    n->cls = add_class(std::move(r));
    return n;
  }

  NodePtr disjunction() {
    // Groups nest by recursion here and when emitting: bound the depth.
    if (++depth_ > kMaxNesting) {
      fail("groups nested too deeply");
      return make(Node::Kind::empty);
    }
    // Decrements depth_ on every return path, including early returns after nested errors.
    struct Leave {
      std::size_t& d;
      ~Leave() { --d; }
    } leave{depth_};
    auto first = alternative();
    // A single alternative is returned as is, with no alt node.
    if (peek() != '|') return first;
    auto alt = make(Node::Kind::alt);
    alt->kids.push_back(std::move(first));
    while (error_.empty() && eat('|')) alt->kids.push_back(alternative());
    return alt;
  }

  // Collects terms until |, ) or the end; a null term means an error was recorded, and compile's
  // error check discards the partial sequence.
  NodePtr alternative() {
    auto seq = make(Node::Kind::concat);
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
      auto n = make(Node::Kind::assert_op);
      n->assertion = c == '^' ? Regex::Inst::Op::line_start : Regex::Inst::Op::line_end;
      return no_quantifier(std::move(n));
    }
    if (c == '\\' && (peek(1) == 'b' || peek(1) == 'B')) {
      auto n = make(Node::Kind::assert_op);
      n->assertion = peek(1) == 'b' ? Regex::Inst::Op::word_boundary : Regex::Inst::Op::not_word_boundary;
      pos_ += 2;
      return no_quantifier(std::move(n));
    }
    // Lookarounds: behind and negated come from the third or fourth character, and the body is a
    // full disjunction later compiled into its own program.
    if (c == '(' && peek(1) == '?' &&
        (peek(2) == '=' || peek(2) == '!' || (peek(2) == '<' && (peek(3) == '=' || peek(3) == '!')))) {
      auto n = make(Node::Kind::look);
      n->behind = peek(2) == '<';
      n->negated = (n->behind ? peek(3) : peek(2)) == '!';
      pos_ += n->behind ? 4 : 3;
      n->kids.push_back(disjunction());
      if (!eat(')')) fail("unterminated group");
      return no_quantifier(std::move(n));
    }
    // Counting the groups opened while parsing the atom tells the repeat which captures to reset
    // each iteration; e.g. in (a)(b(c))* the atom opens groups 2 and 3, so first_group is 2 and
    // group_count 2.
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

  // Rejects a quantifier after an assertion or lookaround, which the "u" grammar does not allow.
  NodePtr no_quantifier(NodePtr n) {
    const char32_t c = peek();
    if (c == '*' || c == '+' || c == '?' || c == '{') fail("nothing to repeat");
    return n;
  }

  // Reads decimal digits, clamping at UINT32_MAX - 1 so a written bound never equals UINT32_MAX,
  // the unbounded marker; nullopt when no digit is next.
  std::optional<uint32_t> decimal() {
    if (!(peek() >= '0' && peek() <= '9')) return std::nullopt;
    uint64_t v = 0;
    while (peek() >= '0' && peek() <= '9') {
      v = std::min<uint64_t>(v * 10 + (peek() - '0'), UINT32_MAX - 1);
      ++pos_;
    }
    return static_cast<uint32_t>(v);
  }

  // Wraps a in a repeat node for *, +, ?, {m}, {m,} or {m,n}; e.g. {2,} gives min 2 and max
  // unbounded, {3} min and max 3, and {5,3} is an error. With no quantifier a is returned
  // unchanged.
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
      if (!lo) {
        fail("incomplete quantifier");
        return nullptr;
      }
      min = max = *lo;
      if (eat(',')) {
        auto hi = decimal();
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
    eat('?');  // laziness does not change whether a match exists
    auto r = make(Node::Kind::repeat);
    r->min = min;
    r->max = max;
    r->kids.push_back(std::move(a));
    return r;
  }

  NodePtr atom() {
    const char32_t c = peek();
    // Dot matches every code point except LF, CR, U+2028 and U+2029.
    if (c == '.') {
      ++pos_;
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
      // Numbers are taken at the opening paren, before the body is parsed, so they follow the
      // pre-scan's left-to-right order: in ((a)b) the outer group is 1.
      const uint32_t number = capturing ? ++opened_groups_ : 0;
      auto inner = disjunction();
      if (!eat(')')) {
        fail("unterminated group");
        return nullptr;
      }
      // A non-capturing group needs no node of its own.
      if (!capturing) return inner;
      auto g = make(Node::Kind::group);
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
    if (is_syntax_char(c)) {  // ) ] } are not pattern characters with the "u" flag
      fail("lone quantifier brackets");
      return nullptr;
    }
    // Any other code point is a literal, stored as a one-code-point class.
    ++pos_;
    return class_node({{c, c}});
  }

  // A name starts with an ID_Start code point, $ or _, and continues with ID_Continue code points,
  // $, _, ZWNJ or ZWJ.
  static bool valid_group_name(const std::u32string& name) {
    if (name.empty()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
      const char32_t c = name[i];
      const bool ok = c == '$' || c == '_' ||
                      (i == 0 ? u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_START)
                              : (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_CONTINUE) ||
                                 c == 0x200C || c == 0x200D));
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
    // Only letters, digits, _ and = pass, so the name cannot close the braces or add other set
    // syntax to the text handed to ICU below.
    for (char32_t ch : name) {
      if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
            ch == '_' || ch == '=')) {
        fail("invalid property name");
        return std::nullopt;
      }
    }
    const std::string set_text = "[\\p{" + utf8_encode(name) + "}]";
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeSet set(icu::UnicodeString::fromUTF8(set_text), status);
    if (U_FAILURE(status)) {
      fail("invalid property name");
      return std::nullopt;
    }
    Ranges r;
    // ICU's ranges are inclusive start and end code points, the same form as Ranges.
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
        // A failed property lookup still yields a set, empty, so callers take the class-escape
        // branch and then see the recorded error.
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
      // \c plus a letter gives the letter's value mod 32: both J (74) and j (106) give 10, LF.
      case 'c': {
        const char32_t l = peek();
        if ((l >= 'a' && l <= 'z') || (l >= 'A' && l <= 'Z')) {
          ++pos_;
          return l % 32;
        }
        break;
      }
      // \0 is NUL only when no digit follows; \01 and the like fall through to the error.
      case '0':
        if (!(peek() >= '0' && peek() <= '9')) return 0;
        break;
      case 'x':
        if (is_hex(peek()) && is_hex(peek(1))) {
          const char32_t v = hex_val(peek()) * 16 + hex_val(peek(1));
          pos_ += 2;
          return v;
        }
        break;
      case 'u': {
        if (peek() == '{') {
          std::size_t k = 1;
          uint32_t v = 0;
          while (is_hex(peek(k))) {
            v = v * 16 + hex_val(peek(k));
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
            if (!is_hex(peek(at + k))) return std::nullopt;
          }
          return (hex_val(peek(at)) << 12) | (hex_val(peek(at + 1)) << 8) | (hex_val(peek(at + 2)) << 4) |
                 hex_val(peek(at + 3));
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
        return *v;
      }
      default:
        // Identity escapes cover only syntax characters and /, plus - and b (backspace) inside a
        // class.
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
    // \1 to \9 start a backreference; the number is checked against the pre-scan's total, so it
    // may name a group that opens later.
    if (c >= '1' && c <= '9') {
      auto n = decimal();
      if (*n > groups_) {
        fail("invalid escape");
        return nullptr;
      }
      auto b = make(Node::Kind::backref);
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
      // \k is valid only when the pattern has named groups, the name is closed by > and the
      // pre-scan knows it.
      if (!has_named_ || !eat('>') || it == group_by_name_.end()) {
        fail("invalid named reference");
        return nullptr;
      }
      auto b = make(Node::Kind::backref);
      b->group = it->second;
      return b;
    }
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
    // Backreferences are not allowed inside a class.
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
      // A - before ] or the end of the pattern is a literal, not a range.
      if (peek() == '-' && peek(1) != ']' && peek(1) != 0xFFFFFFFF) {
        ++pos_;
        auto b = class_atom();
        if (!b) return nullptr;
        // A set escape such as \d cannot be a range endpoint.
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
      if (a->is_set) r.insert(r.end(), a->set.begin(), a->set.end());
      else r.emplace_back(a->ch, a->ch);
    }
    // [] has no ranges and matches nothing; [^] complements that into every code point.
    return class_node(negated ? complement(r) : std::move(r));
  }

  // ---- emission ----

  using Program = Regex::Program;
  using Op = Regex::Inst::Op;

  // Appends an instruction and returns its index; at kMaxProgram it records an error and returns
  // 0, so callers check error_ before patching the returned index.
  uint32_t emit(uint32_t prog, Op op, uint32_t a = 0, uint32_t b = 0) {
    auto& p = re_.programs_[prog];
    if (p.size() >= kMaxProgram) {
      fail("regular expression too large");
      return 0;
    }
    p.push_back({op, a, b});
    return static_cast<uint32_t>(p.size() - 1);
  }
  // The index the next instruction will get, used as a jump target.
  uint32_t here(uint32_t prog) const { return static_cast<uint32_t>(re_.programs_[prog].size()); }

  // Every program ends in match, the accept state both matchers look for.
  void emit_program(const Node& root, uint32_t prog) {
    emit_node(root, prog);
    emit(prog, Op::match);
  }

  void emit_node(const Node& n, uint32_t prog) {
    if (!error_.empty()) return;
    switch (n.kind) {
      case Node::Kind::empty: return;
      case Node::Kind::cls: {
        const auto& r = re_.classes_[n.cls];
        // A class of a single code point becomes a ch instruction holding it, tested by one
        // comparison instead of a class lookup.
        if (r.size() == 1 && r[0].first == r[0].second) emit(prog, Op::ch, r[0].first);
        else emit(prog, Op::cls, static_cast<uint32_t>(n.cls));
        return;
      }
      case Node::Kind::concat:
        for (const auto& k : n.kids) emit_node(*k, prog);
        return;
      case Node::Kind::alt: {
        // Layout for a|b|c: split L1,L2; L1: a; jmp end; L2: split L3,L4; L3: b; jmp end; L4: c;
        // end. Each split's a runs its alternative and its b the next one; all jumps are patched
        // to end once it is known.
        std::vector<uint32_t> jumps;
        for (std::size_t i = 0; i < n.kids.size(); ++i) {
          if (i + 1 < n.kids.size()) {
            const uint32_t split = emit(prog, Op::split);
            if (!error_.empty()) return;
            re_.programs_[prog][split].a = here(prog);
            emit_node(*n.kids[i], prog);
            jumps.push_back(emit(prog, Op::jmp));
            if (!error_.empty()) return;
            re_.programs_[prog][split].b = here(prog);
          } else {
            emit_node(*n.kids[i], prog);
          }
        }
        for (uint32_t j : jumps) re_.programs_[prog][j].a = here(prog);
        return;
      }
      case Node::Kind::group:
        // Group g records its start and end positions in capture slots 2g and 2g+1.
        emit(prog, Op::save, 2 * n.group);
        emit_node(*n.kids[0], prog);
        emit(prog, Op::save, 2 * n.group + 1);
        return;
      case Node::Kind::backref:
        // Only run_backtracking tracks captured text, so one backreference switches every search
        // of this regex to it.
        re_.backtracking_ = true;
        emit(prog, Op::backref, n.group);
        return;
      case Node::Kind::repeat: {
        const Node& body = *n.kids[0];
        // Every iteration starts with the captures inside the body unset.
        auto iteration = [&] {
          if (n.group_count) emit(prog, Op::reset_groups, n.first_group, n.group_count);
          emit_node(body, prog);
        };
        // The min mandatory iterations are emitted as separate copies of the body.
        for (uint32_t i = 0; i < n.min && error_.empty(); ++i) iteration();
        // Unbounded tail: the split enters one more iteration through a or leaves through b, and
        // the jump back returns to the split.
        if (n.max == UINT32_MAX) {
          const uint32_t split = emit(prog, Op::split);
          if (!error_.empty()) return;
          re_.programs_[prog][split].a = here(prog);
          // An iteration that consumes nothing ends the loop (the backtracker needs this).
          const uint32_t reg = re_.loop_registers_++;
          emit(prog, Op::loop_mark, reg);
          iteration();
          emit(prog, Op::loop_check, reg);
          emit(prog, Op::jmp, split);
          if (!error_.empty()) return;
          re_.programs_[prog][split].b = here(prog);
        } else {
          // Bounded tail: max - min optional copies, each behind a split whose b is patched to the
          // common exit; a{2,4} emits a, a, split, a, split, a, and both splits exit past the last
          // a.
          std::vector<uint32_t> splits;
          for (uint32_t i = n.min; i < n.max && error_.empty(); ++i) {
            const uint32_t split = emit(prog, Op::split);
            if (!error_.empty()) return;
            re_.programs_[prog][split].a = here(prog);
            splits.push_back(split);
            iteration();
          }
          if (!error_.empty()) return;
          for (uint32_t s : splits) re_.programs_[prog][s].b = here(prog);
        }
        return;
      }
      case Node::Kind::assert_op:
        emit(prog, n.assertion);
        return;
      case Node::Kind::look: {
        // A lookaround body becomes a new program whose index goes in a; b has bit 1 for
        // lookbehind and bit 2 for negation.
        re_.programs_.emplace_back();
        const auto sub = static_cast<uint32_t>(re_.programs_.size() - 1);
        emit_program(*n.kids[0], sub);
        emit(prog, Op::look, sub, (n.behind ? 1u : 0u) | (n.negated ? 2u : 0u));
        return;
      }
    }
  }

  // Bound on disjunction nesting, which covers groups and lookarounds, so parse and emit recursion
  // stay shallow.
  static constexpr std::size_t kMaxNesting = 256;
  std::u32string_view p_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  std::string error_;
  uint32_t groups_ = 0;         // from the pre-scan
  uint32_t opened_groups_ = 0;  // while parsing
  bool has_named_ = false;
  // Names already seen while parsing, to reject duplicates.
  std::set<std::u32string> names_;
  // Name to group number from the pre-scan, so \k can name a later group.
  std::map<std::u32string, uint32_t> group_by_name_;
  Regex re_;
};

// A program that begins with ^ can only match at position 0, so searches try just that start: true
// for ^ab but not ^a|b, whose program begins with a split.
std::expected<Regex, std::string> Regex::compile(std::u32string_view pattern) {
  RegexCompiler compiler(pattern);
  auto re = compiler.compile();
  if (re && !re->programs_[0].empty() && re->programs_[0][0].op == Inst::Op::line_start)
    re->starts_anchored_ = true;
  return re;
}

// Evaluates a zero-width instruction at pos; ^ and $ test only the two ends of the input, with no
// multiline mode.
bool Regex::assertion_holds(const Inst& inst, std::u32string_view input, std::size_t pos) const {
  switch (inst.op) {
    case Inst::Op::line_start: return pos == 0;
    case Inst::Op::line_end: return pos == input.size();
    case Inst::Op::word_boundary:
    case Inst::Op::not_word_boundary: {
      const bool before = pos > 0 && is_word(input[pos - 1]);
      const bool after = pos < input.size() && is_word(input[pos]);
      return (before != after) == (inst.op == Inst::Op::word_boundary);
    }
    case Inst::Op::look: {
      bool found = false;
      // Lookbehind: the body must match a span ending exactly at pos; the backtracker tries each
      // start from 0 to pos in turn.
      if (inst.b & 1) {
        if (backtracking_) {
          for (std::size_t s = 0; s <= pos && !found; ++s) found = run_backtracking(inst.a, input, s, pos, true);
        } else {
          // One pass that starts a thread at every position and must end at pos.
          found = run(inst.a, input, 0, pos, false);
        }
      } else {
        // Lookahead: the body must match starting exactly at pos and may end anywhere.
        found = backtracking_ ? run_backtracking(inst.a, input, pos, kNoEnd, true)
                              : run(inst.a, input, pos, kNoEnd, true);
      }
      // Bit 2 inverts the result for (?! and (?<!.
      return found != ((inst.b & 2) != 0);
    }
    default: return true;
  }
}

// Breadth-first simulation: all threads advance one code point together, so time stays
// proportional to input length times program size. Captures are not tracked (save and the loop
// instructions only pass through), and it returns true at the first accepted match. With anchored
// only start is tried; otherwise a fresh thread starts at every position. An end_required other
// than kNoEnd accepts only matches ending there.
bool Regex::run(uint32_t program, std::u32string_view input, std::size_t start, std::size_t end_required,
                bool anchored) const {
  const Program& prog = programs_[program];
  const std::size_t n = prog.size();
  // Scratch lists, reused by later runs on this thread (lookarounds nest one level each).
  struct Scratch {
    std::vector<uint32_t> clist, nlist, stack;
    std::vector<std::size_t> mark;
  };
  // Indexed by nesting depth: a lookaround evaluated inside add calls run again, and each level
  // needs its own lists so the caller's are not overwritten; the vectors keep their capacity
  // between calls.
  thread_local std::vector<std::unique_ptr<Scratch>> pool;
  thread_local std::size_t depth = 0;
  if (pool.size() <= depth) pool.push_back(std::make_unique<Scratch>());
  Scratch& scratch = *pool[depth];
  struct DepthGuard {
    std::size_t& d;
    explicit DepthGuard(std::size_t& x) : d(x) { ++d; }
    ~DepthGuard() { --d; }
  } guard(depth);
  auto& clist = scratch.clist;
  auto& nlist = scratch.nlist;
  auto& stack = scratch.stack;
  auto& mark = scratch.mark;
  clist.clear();
  nlist.clear();
  // mark[pc] holds the last position pc was added at; SIZE_MAX is never a position, so every pc
  // starts unmarked.
  mark.assign(n, SIZE_MAX);
  const std::size_t stop = end_required == kNoEnd ? input.size() : end_required;

  // Adds pc and everything reachable from it without consuming input; true on a match.
  auto add = [&](std::vector<uint32_t>& list, uint32_t pc0, std::size_t pos) {
    bool matched = false;
    stack.clear();
    stack.push_back(pc0);
    while (!stack.empty()) {
      const uint32_t pc = stack.back();
      stack.pop_back();
      // Each pc is followed at most once per position, which keeps a list free of duplicates and
      // ends cycles through empty loops.
      if (mark[pc] == pos) continue;
      mark[pc] = pos;
      const Inst& inst = prog[pc];
      switch (inst.op) {
        case Inst::Op::jmp: stack.push_back(inst.a); break;
        case Inst::Op::split:
          // a is pushed last so it is popped first; since only the existence of a match is
          // reported, the order does not change the result.
          stack.push_back(inst.b);
          stack.push_back(inst.a);
          break;
        case Inst::Op::match:
          if (end_required == kNoEnd || pos == end_required) matched = true;
          break;
        case Inst::Op::ch:
        case Inst::Op::cls: list.push_back(pc); break;
        case Inst::Op::save:
        case Inst::Op::reset_groups:
        case Inst::Op::loop_mark:
        case Inst::Op::loop_check: stack.push_back(pc + 1); break;
        default:
          if (assertion_holds(inst, input, pos)) stack.push_back(pc + 1);
          break;
      }
    }
    return matched;
  };

  for (std::size_t pos = start;; ++pos) {
    // Threads carried over from the last step were added at this position, so the marks stop the
    // fresh thread from duplicating them.
    if (pos == start || !anchored) {
      if (add(clist, 0, pos)) return true;
    }
    // With no live threads and no more starts to come the search fails early; stop is end_required
    // when one is set, so no thread reads past it.
    if (clist.empty() && (anchored || pos >= stop)) return false;
    if (pos >= stop) return false;
    const char32_t c = input[pos];
    nlist.clear();
    for (uint32_t pc : clist) {
      const Inst& inst = prog[pc];
      bool ok;
      if (inst.op == Inst::Op::ch) {
        ok = inst.a == c;
      } else {
        // Ranges are sorted and disjoint, so the first range ending at or after c is the only one
        // that can hold it: in {[0x30,0x39],[0x41,0x5A]}, B (0x42) lands in the second and
        // matches, while @ (0x40) lands there too but is below 0x41.
        const auto& r = classes_[inst.a];
        // First range whose end is not below c.
        auto it = std::lower_bound(r.begin(), r.end(), c,
                                   [](const std::pair<char32_t, char32_t>& x, char32_t v) { return x.second < v; });
        ok = it != r.end() && it->first <= c;
      }
      // Surviving threads continue at pc + 1 on the next position.
      if (ok && add(nlist, pc + 1, pos + 1)) return true;
    }
    std::swap(clist, nlist);
  }
}

// Depth-first matcher with captures, used when the pattern has backreferences; it answers the same
// yes-or-no question as run.
bool Regex::run_backtracking(uint32_t program, std::u32string_view input, std::size_t start,
                             std::size_t end_required, bool anchored) const {
  constexpr std::size_t kUnset = SIZE_MAX;
  const Program& prog = programs_[program];
  // caps holds a start and end position per group; loops holds one position per unbounded loop
  // register.
  std::vector<std::size_t> caps(2 * (groups_ + 1), kUnset), loops(loop_registers_, kUnset);
  // A frame is a branch to try (restore < 0) or a register to restore while unwinding.
  struct Frame {
    uint32_t pc;
    std::size_t pos;
    int64_t restore;  // -1 branch; 0.. capture slot; <= -2 loop register -restore-2
  };
  std::vector<Frame> stack;
  // Counts instructions executed across all starts; when it runs out the search reports no match.
  std::size_t budget = 20'000'000;
  // Pushes the old register value as a frame before overwriting it, so a failed path unwinding to
  // an earlier branch restores it first; loop register r uses tag -r - 2, e.g. register 3 is tag
  // -5.
  auto set_reg = [&](std::vector<std::size_t>& regs, std::size_t i, std::size_t v, int64_t tag) {
    stack.push_back({0, regs[i], tag});
    regs[i] = v;
  };
  // Starts run through input.size() inclusive, so an empty match at the end is found; anchored
  // stops after start.
  for (std::size_t s = start; s <= input.size(); ++s) {
    if (s != start && anchored) break;
    stack.clear();
    stack.push_back({0, s, -1});
    while (!stack.empty()) {
      const Frame f = stack.back();
      stack.pop_back();
      // Restore frames only roll back a register and then go on popping.
      if (f.restore >= 0) {
        caps[static_cast<std::size_t>(f.restore)] = f.pos;
        continue;
      }
      if (f.restore <= -2) {
        loops[static_cast<std::size_t>(-f.restore - 2)] = f.pos;
        continue;
      }
      uint32_t pc = f.pc;
      std::size_t pos = f.pos;
      bool failed = false;
      while (!failed) {
        if (--budget == 0) return false;
        const Inst& inst = prog[pc];
        switch (inst.op) {
          case Inst::Op::ch:
            if (pos < input.size() && input[pos] == inst.a) ++pos, ++pc;
            else failed = true;
            break;
          case Inst::Op::cls: {
            const auto& r = classes_[inst.a];
            const auto it = pos < input.size()
                                ? std::lower_bound(r.begin(), r.end(), input[pos],
                                                   [](const std::pair<char32_t, char32_t>& x, char32_t v) {
                                                     return x.second < v;
                                                   })
                                : r.end();
            if (it != r.end() && it->first <= input[pos]) ++pos, ++pc;
            else failed = true;
            break;
          }
          case Inst::Op::split:
            // The branch to b is saved with the current position and tried after the path through
            // a fails.
            stack.push_back({inst.b, pos, -1});
            pc = inst.a;
            break;
          case Inst::Op::jmp: pc = inst.a; break;
          case Inst::Op::match:
            // Returns at the first accepted path; with end_required set, a path ending elsewhere
            // fails and backtracks.
            if (end_required == kNoEnd || pos == end_required) return true;
            failed = true;
            break;
          case Inst::Op::save:
            set_reg(caps, inst.a, pos, inst.a);
            ++pc;
            break;
          case Inst::Op::reset_groups:
            // Unsets both slots of each group inside the repeated body through set_reg, so
            // backtracking brings the old values back.
            for (uint32_t g = inst.a; g < inst.a + inst.b; ++g) {
              set_reg(caps, 2 * g, kUnset, 2 * g);
              set_reg(caps, 2 * g + 1, kUnset, 2 * g + 1);
            }
            ++pc;
            break;
          case Inst::Op::loop_mark:
            set_reg(loops, inst.a, pos, -static_cast<int64_t>(inst.a) - 2);
            ++pc;
            break;
          case Inst::Op::loop_check:
            // Same position as the iteration's loop_mark means the iteration consumed nothing, so
            // this path fails instead of looping.
            if (loops[inst.a] == pos) failed = true;
            else ++pc;
            break;
          case Inst::Op::backref: {
            const std::size_t b = caps[2 * inst.a], e = caps[2 * inst.a + 1];
            if (b == kUnset || e == kUnset || e < b) {  // a group that did not take part matches empty
              ++pc;
              break;
            }
            const std::size_t len = e - b;
            // The text the group captured must appear again, code point by code point, at pos.
            if (pos + len <= input.size() && input.substr(pos, len) == input.substr(b, len)) pos += len, ++pc;
            else failed = true;
            break;
          }
          default:
            if (assertion_holds(inst, input, pos)) ++pc;
            else failed = true;
            break;
        }
      }
    }
  }
  return false;
}

// Searches anywhere in input, unless the pattern starts with ^.
bool Regex::search(std::u32string_view input) const {
  if (backtracking_) return run_backtracking(0, input, 0, kNoEnd, starts_anchored_);
  return run(0, input, 0, kNoEnd, starts_anchored_);
}

// Pure ASCII bytes map one-to-one to code points and are widened directly; anything else goes
// through utf8_decode first.
bool Regex::search(std::string_view input) const {
  bool ascii = true;
  for (char ch : input) {
    if (static_cast<unsigned char>(ch) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (!ascii) return search(utf8_decode(input));
  std::u32string wide(input.begin(), input.end());
  return search(std::u32string_view(wide));
}

}  // namespace qv::url::detail
