// URL Pattern: the tokenizer, the pattern parser, component canonicalisation and compilation,
// the constructor-string parser, and test() against a URL.
#include "platform/url/url_pattern.h"

#include <unicode/uchar.h>

#include <array>
#include <functional>

#include "platform/url/detail/ascii.h"
#include "platform/url/detail/host.h"
#include "platform/url/detail/percent.h"
#include "platform/url/detail/regex.h"
#include "platform/url/detail/utf8.h"

namespace qv::url {
namespace {

using detail::is_ascii_digit;
using detail::utf8_decode;
using detail::utf8_encode;
using U32 = std::u32string;
using U32View = std::u32string_view;

// Compiles URL patterns and tests URLs against them. A constructor string is tokenized leniently
// and split by ConstructorParser into up to eight component strings. UrlPattern::compile fills
// absent components with "*", then for each one tokenizes it strictly and turns the tokens into
// parts with PatternParser, canonicalising fixed text through that component's encoder. From the
// parts it builds an anchored regular expression and a canonical pattern string, giving one
// Matcher per component; a Matcher skips the expression when the pattern is fixed text, optionally
// ending in one "*". test() requires every component's matcher to accept the matching part of a
// parsed Url, and the protocol is compiled first because the pathname rules depend on whether it
// can match a special scheme.
template <typename T>
using PResult = std::expected<T, PatternError>;

// The standard's eight URL components, in its order.
enum class Component : std::size_t { protocol, username, password, hostname, port, pathname, search, hash };
// Must equal the number of Component enumerators, since PerComponent and
// parse_constructor_string's field table index by the enum's value.
constexpr std::size_t kComponentCount = 8;

// One T per component, indexed by Component.
template <typename T>
struct PerComponent {
  // Value-initialised, so optional items start absent and Matchers start with their member
  // defaults.
  std::array<T, kComponentCount> items{};
  T& operator[](Component c) { return items[static_cast<std::size_t>(c)]; }
  const T& operator[](Component c) const { return items[static_cast<std::size_t>(c)]; }
};

// Whether a compiled protocol component matches one of the special schemes.
template <typename ProtocolComponent>
bool matches_a_special_scheme(const ProtocolComponent& protocol) {
  // A template so it can take UrlPattern::Compiled::Matcher, which is defined further down. It
  // returns true as soon as any special scheme's name is accepted, so a "*" protocol counts as
  // special.
  for (const auto& scheme : detail::kSpecialSchemes) {
    if (protocol.matches(scheme.name)) return true;
  }
  return false;
}

// Every pattern error message passes through here, so all of them begin with "Invalid URL pattern:
// ".
std::unexpected<PatternError> error(std::string what) {
  return std::unexpected(PatternError("Invalid URL pattern: " + std::move(what)));
}

// ---- tokenizer ----

enum class TokenType { open, close, regexp, name, ch, escaped_char, other_modifier, asterisk, end, invalid_char };
// Strict is used for component patterns, where a tokenizing error aborts compilation. Lenient is
// used for constructor strings, so stray characters survive as invalid-char tokens for the
// constructor parser to split on.
enum class Policy { strict, lenient };

struct Token {
  TokenType type;
  // ConstructorParser uses this start offset to slice component text out of the input. value holds
  // the text without syntax, e.g. a name without its ":" or an escaped char without its "\".
  std::size_t index;  // in code points
  U32 value;
};

// "is a valid name code point": identifier code points, plus "$" and "_".
bool is_valid_name_code_point(char32_t c, bool first) {
  // The first code point needs ID_Start and later ones ID_Continue, with U+200C and U+200D also
  // allowed after the first. So ":1a" has no name, while ":a1" names "a1".
  if (c == '$' || c == '_') return true;
  if (first) return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_START);
  return c == 0x200C || c == 0x200D || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_CONTINUE);
}

// The standard's "tokenize": a pattern string into tokens; "process a tokenizing error" fails
// under the strict policy and yields an invalid-char token under the lenient one.
class Tokenizer {
 public:
  Tokenizer(U32View input, Policy policy) : in_(input), policy_(policy) {}

  [[nodiscard]] PResult<std::vector<Token>> run() {
    // index_ is where the current token starts. Each branch either emits a token through add,
    // which moves index_ to the token's end, or continues after a lenient error that already did
    // so.
    while (index_ < in_.size()) {
      seek(index_);
      if (cp_ == '*') {
        add_default(TokenType::asterisk);
      } else if (cp_ == '+' || cp_ == '?') {
        add_default(TokenType::other_modifier);
      } else if (cp_ == '\\') {
        // A trailing lone backslash: the lenient policy turns the backslash alone into an
        // invalid-char token.
        if (index_ == in_.size() - 1) {
          if (!tokenizing_error(next_, index_)) return error("backslash at the end of the pattern");
          continue;
        }
        // The token spans both code points, but its value is only the escaped one; e.g. "\:" gives
        // escaped-char ":".
        const std::size_t escaped_index = next_;
        next();
        add_length(TokenType::escaped_char, next_, escaped_index);
      } else if (cp_ == '{') {
        add_default(TokenType::open);
      } else if (cp_ == '}') {
        add_default(TokenType::close);
      } else if (cp_ == ':') {
        // Scans name code points after the ":"; e.g. ":id/x" stops at "/" and yields the name
        // token "id".
        std::size_t pos = next_;
        const std::size_t start = pos;
        while (pos < in_.size()) {
          seek(pos);
          if (!is_valid_name_code_point(cp_, pos == start)) break;
          pos = next_;
        }
        // A ":" with no valid name after it: the lenient policy emits the ":" alone as an
        // invalid-char token.
        if (pos <= start) {
          if (!tokenizing_error(start, index_)) return error("missing parameter name at " + at(index_));
          continue;
        }
        add_length(TokenType::name, pos, start);
      } else if (cp_ == '(') {
        // regexp() adds a token, or emits a lenient invalid-char token, or leaves error_ set for a
        // strict failure.
        if (!regexp()) return error(error_);
      } else {
        add_default(TokenType::ch);
      }
    }
    // The end token always closes the list, placed at the input length. Parsers stop on it, and
    // ConstructorParser slices components up to its index.
    add_length(TokenType::end, index_, index_);
    return std::move(tokens_);
  }

 private:
  static std::string at(std::size_t i) { return "position " + std::to_string(i); }
  // Reads the code point at pos into cp_ and leaves next_ one past it.
  void seek(std::size_t pos) {
    next_ = pos;
    next();
  }
  void next() { cp_ = in_[next_++]; }
  // Pushes a token that starts at index_ and takes value_len code points from value_pos, then
  // resumes scanning at next_pos.
  void add(TokenType type, std::size_t next_pos, std::size_t value_pos, std::size_t value_len) {
    tokens_.push_back({type, index_, U32(in_.substr(value_pos, value_len))});
    index_ = next_pos;
  }
  void add_length(TokenType type, std::size_t next_pos, std::size_t value_pos) {
    add(type, next_pos, value_pos, next_pos - value_pos);
  }
  void add_default(TokenType type) { add_length(type, next_, index_); }
  // False in the strict policy (the caller fails); an invalid-char token otherwise.
  bool tokenizing_error(std::size_t next_pos, std::size_t value_pos) {
    // Callers pass index_ as value_pos, so the invalid-char token covers the offending code points
    // up to next_pos.
    if (policy_ == Policy::strict) return false;
    add_length(TokenType::invalid_char, next_pos, value_pos);
    return true;
  }

  // A "(...)" regular expression group; false when the strict policy fails.
  bool regexp() {
    // Counts nesting from the "(" already read; start is the first code point inside it. Example
    // "(\d+)" at 0: start is 1, the scan ends with pos at 5 just past ")", and the token value is
    // the three code points "\d+".
    std::size_t depth = 1;
    std::size_t pos = next_;
    const std::size_t start = pos;
    bool failed = false;
    // Under the lenient policy the error becomes an invalid-char token for the "(" alone, error_
    // stays empty, and scanning resumes just inside the group. Under the strict policy error_
    // keeps the message.
    auto bad = [&](const std::string& why) {
      if (!tokenizing_error(start, index_)) error_ = why + " at " + at(index_);
      failed = true;
    };
    while (pos < in_.size()) {
      seek(pos);
      // Only ASCII is allowed inside a group, whether escaped or not.
      if (cp_ >= 0x80) {
        bad("non-ASCII character in a regular expression group");
        break;
      }
      if (pos == start && cp_ == '?') {
        bad("regular expression group starts with '?'");
        break;
      }
      // An escape consumes the next code point, so an escaped "(" or ")" does not change the
      // depth.
      if (cp_ == '\\') {
        if (pos == in_.size() - 1) {
          bad("backslash at the end of a regular expression group");
          break;
        }
        next();
        if (cp_ >= 0x80) {
          bad("non-ASCII character in a regular expression group");
          break;
        }
        pos = next_;
        continue;
      }
      if (cp_ == ')') {
        if (--depth == 0) {
          pos = next_;
          break;
        }
      } else if (cp_ == '(') {
        // A nested group must be non-capturing: "(a(?:b))" is accepted but "(a(b))" fails. next_
        // is put back afterwards so the "?" is scanned again as ordinary group text.
        ++depth;
        if (pos == in_.size() - 1) {
          bad("unterminated regular expression group");
          break;
        }
        const std::size_t tmp = next_;
        next();
        if (cp_ != '?') {
          bad("capturing group inside a regular expression group");
          break;
        }
        next_ = tmp;
      }
      pos = next_;
    }
    // A lenient failure has already emitted its token and left error_ empty, so it reports
    // success. A strict failure reports false with error_ set.
    if (failed) return error_.empty();
    if (depth != 0) {
      if (!tokenizing_error(start, index_)) {
        error_ = "unterminated regular expression group at " + at(index_);
        return false;
      }
      return true;
    }
    // The minus one drops the closing ")", which pos has already passed.
    const std::size_t length = pos - start - 1;
    if (length == 0) {
      if (!tokenizing_error(start, index_)) {
        error_ = "empty regular expression group at " + at(index_);
        return false;
      }
      return true;
    }
    // The token spans from "(" to just past ")", but its value is only the inside.
    add(TokenType::regexp, pos, start, length);
    return true;
  }

  // A view, so the input must outlive the tokenizer; each token copies its own text.
  U32View in_;
  Policy policy_;
  std::vector<Token> tokens_;
  // index_ is the start of the token being read; next_ is the scan position one past cp_.
  std::size_t index_ = 0, next_ = 0;
  char32_t cp_ = 0;
  // Message for a strict regexp-group failure, read by run().
  std::string error_;
};

// ---- pattern strings ----

enum class PartType { fixed_text, regexp, segment_wildcard, full_wildcard };
// none has no text; optional is "?", zero_or_more is "*" and one_or_more is "+".
enum class Modifier { none, optional, zero_or_more, one_or_more };

// fixed_text parts use only value and modifier. Other parts carry a name (custom, or a decimal
// counter for unnamed groups), an encoded prefix and suffix, and for regexp the expression text in
// value. Wildcard parts leave value empty and are expanded again from the component's Options.
struct Part {
  PartType type;
  U32 value;
  Modifier modifier = Modifier::none;
  U32 name, prefix, suffix;
};

// The options of a component: delimiter and prefix code points (ignore case is always off).
struct Options {
  U32 delimiter;  // at most one code point
  U32 prefix;
};

using Encoder = std::function<PResult<U32>(U32View)>;

// A "*" token and an explicit "(.*)" group both become a full_wildcard part.
const U32 kFullWildcard = U".*";

// "escape a regexp string".
U32 escape_regexp_string(U32View s) {
  U32 out;
  for (char32_t c : s) {
    // E.g. "a.b/c" becomes "a\.b\/c"; "/" is escaped too, so path prefixes appear as "\/" in the
    // expression.
    if (U32View(U".+*?^${}()[]|/\\").find(c) != U32View::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// "escape a pattern string".
U32 escape_pattern_string(U32View s) {
  U32 out;
  for (char32_t c : s) {
    // Escapes the characters the tokenizer treats as syntax, so the generated pattern string reads
    // back as the same fixed text; e.g. ":x" becomes "\:x".
    if (U32View(U"+*?:{}()\\").find(c) != U32View::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Gives "[^\/]+?" for the path options, "[^\.]+?" for the hostname options and "[^]+?" for an
// empty delimiter.
U32 segment_wildcard(const Options& o) { return U"[^" + escape_regexp_string(o.delimiter) + U"]+?"; }

// "convert a modifier to a string".
U32View modifier_string(Modifier m) {
  switch (m) {
    case Modifier::optional: return U"?";
    case Modifier::zero_or_more: return U"*";
    case Modifier::one_or_more: return U"+";
    case Modifier::none: break;
  }
  return U"";
}

// The standard's "parse a pattern string": tokens into a part list, each fixed text run
// encoded by the component's encoding callback.
class PatternParser {
 public:
  // options and encode are held by reference and must outlive the parser. wildcard_ is the segment
  // wildcard text, which add_part compares against group expressions.
  PatternParser(std::vector<Token> tokens, const Options& options, const Encoder& encode)
      : tokens_(std::move(tokens)), options_(options), encode_(encode), wildcard_(segment_wildcard(options)) {}

  // Each pass handles one of three shapes: an optional char followed by a name, regexp or "*"; a
  // single char or escaped char of fixed text; or a "{...}" group. Anything else must be the end
  // token, or parsing fails.
  [[nodiscard]] PResult<std::vector<Part>> run() {
    while (index_ < tokens_.size()) {
      const Token* ch = consume(TokenType::ch);
      const Token* name = consume(TokenType::name);
      const Token* re = consume_regexp_or_wildcard(name);
      if (name || re) {
        // Only the component's prefix code point joins the part as its prefix; any other char
        // stays fixed text. With the path options "/:id" gives a part with prefix "/", while with
        // the hostname options (no prefix) ".:id" keeps "." as text.
        U32 prefix = ch ? ch->value : U"";
        if (!prefix.empty() && prefix != options_.prefix) {
          pending_ += prefix;
          prefix.clear();
        }
        // Pending fixed text is flushed before the new part so parts stay in input order.
        if (auto r = flush_pending(); !r) return std::unexpected(r.error());
        const Token* mod = consume_modifier();
        if (auto r = add_part(prefix, name, re, U"", mod); !r) return std::unexpected(r.error());
        continue;
      }
      // A char not followed by a name or group, or an escaped char, is plain text that accumulates
      // until the next part.
      const Token* fixed = ch ? ch : consume(TokenType::escaped_char);
      if (fixed) {
        pending_ += fixed->value;
        continue;
      }
      if (consume(TokenType::open)) {
        // Inside braces, text before the name becomes the prefix and text after it the suffix,
        // whatever the component's prefix code point is. E.g. "{/:id.json}" has prefix "/" and
        // suffix ".json".
        U32 prefix = consume_text();
        const Token* n = consume(TokenType::name);
        const Token* r = consume_regexp_or_wildcard(n);
        U32 suffix = consume_text();
        if (!consume(TokenType::close)) return unexpected_token("'}'");
        const Token* mod = consume_modifier();
        if (auto a = add_part(prefix, n, r, suffix, mod); !a) return std::unexpected(a.error());
        continue;
      }
      if (auto r = flush_pending(); !r) return std::unexpected(r.error());
      // A token that fits no shape, such as a modifier with nothing before it or a stray "}", ends
      // up here as an error.
      if (!consume(TokenType::end)) return unexpected_token("the end");
    }
    return std::move(parts_);
  }

 private:
  std::unexpected<PatternError> unexpected_token(const std::string& wanted) const {
    // The position is reported in code points of the pattern, or 0 if the index has run off the
    // list.
    const std::size_t pos = index_ < tokens_.size() ? tokens_[index_].index : 0;
    return error("expected " + wanted + " at position " + std::to_string(pos));
  }
  const Token* consume(TokenType type) {
    if (index_ >= tokens_.size() || tokens_[index_].type != type) return nullptr;
    return &tokens_[index_++];
  }
  const Token* consume_modifier() {
    const Token* t = consume(TokenType::other_modifier);
    return t ? t : consume(TokenType::asterisk);
  }
  // A "*" is a full wildcard only with no name before it. After a name, as in ":id*", it is left
  // to be read as the modifier.
  const Token* consume_regexp_or_wildcard(const Token* name) {
    const Token* t = consume(TokenType::regexp);
    if (!name && !t) t = consume(TokenType::asterisk);
    return t;
  }
  // Collects consecutive char and escaped-char values, which form a group's prefix and suffix.
  U32 consume_text() {
    U32 out;
    while (true) {
      const Token* t = consume(TokenType::ch);
      if (!t) t = consume(TokenType::escaped_char);
      if (!t) break;
      out += t->value;
    }
    return out;
  }
  [[nodiscard]] PResult<void> flush_pending() {
    if (pending_.empty()) return {};
    // The whole pending run is encoded at once rather than code point by code point; an encoder
    // error aborts parsing.
    auto encoded = encode_(pending_);
    if (!encoded) return std::unexpected(encoded.error());
    pending_.clear();
    parts_.push_back({PartType::fixed_text, std::move(*encoded), Modifier::none, {}, {}, {}});
    return {};
  }
  [[nodiscard]] PResult<void> add_part(const U32& prefix, const Token* name, const Token* re, const U32& suffix,
                                       const Token* mod) {
    // The modifier token's text picks the modifier, so an asterisk token after a name gives
    // zero_or_more.
    Modifier modifier = Modifier::none;
    if (mod) {
      if (mod->value == U"?")
        modifier = Modifier::optional;
      else if (mod->value == U"*")
        modifier = Modifier::zero_or_more;
      else if (mod->value == U"+")
        modifier = Modifier::one_or_more;
    }
    // A group with only text and no modifier, like "{abc}", just adds its text to the pending
    // fixed text.
    if (!name && !re && modifier == Modifier::none) {
      pending_ += prefix;
      return {};
    }
    if (auto r = flush_pending(); !r) return r;
    // A text-only group with a modifier, like "{abc}?", becomes one fixed_text part carrying that
    // modifier; an empty one such as "{}?" adds nothing.
    if (!name && !re) {
      if (prefix.empty()) return {};
      auto encoded = encode_(prefix);
      if (!encoded) return std::unexpected(encoded.error());
      parts_.push_back({PartType::fixed_text, std::move(*encoded), modifier, {}, {}, {}});
      return {};
    }
    // A name without an expression gets the segment wildcard, and "*" gets the full one. An
    // explicit group whose text equals either wildcard is stored as that wildcard type too, e.g.
    // "([^\/]+?)" on the path becomes a segment_wildcard.
    U32 value;
    if (!re)
      value = wildcard_;
    else if (re->type == TokenType::asterisk)
      value = kFullWildcard;
    else
      value = re->value;
    PartType type = PartType::regexp;
    if (value == wildcard_) {
      type = PartType::segment_wildcard;
      value.clear();
    } else if (value == kFullWildcard) {
      type = PartType::full_wildcard;
      value.clear();
    }
    U32 part_name;
    if (name) {
      part_name = name->value;
    } else {
      const std::string n = std::to_string(next_numeric_name_++);
      part_name.assign(n.begin(), n.end());
    }
    // Names must be unique within the component, so ":a/:a" fails.
    for (const Part& p : parts_) {
      if (p.name == part_name) return error("duplicate name '" + utf8_encode(part_name) + "'");
    }
    auto enc_prefix = encode_(prefix);
    if (!enc_prefix) return std::unexpected(enc_prefix.error());
    auto enc_suffix = encode_(suffix);
    if (!enc_suffix) return std::unexpected(enc_suffix.error());
    parts_.push_back(
        {type, std::move(value), modifier, std::move(part_name), std::move(*enc_prefix), std::move(*enc_suffix)});
    return {};
  }

  std::vector<Token> tokens_;
  const Options& options_;
  const Encoder& encode_;
  U32 wildcard_;
  std::vector<Part> parts_;
  // Fixed text that has not yet been turned into a part.
  U32 pending_;
  std::size_t index_ = 0;
  std::size_t next_numeric_name_ = 0;
};

// "generate a regular expression and name list" (only the expression: names are not kept).
U32 generate_regexp(const std::vector<Part>& parts, const Options& options) {
  // Each non-text part becomes exactly one capture group, and the expression is anchored at both
  // ends. Example with the path options: "/:id" gives "^(?:\/([^\/]+?))$".
  U32 r = U"^";
  for (const Part& p : parts) {
    if (p.type == PartType::fixed_text) {
      if (p.modifier == Modifier::none) {
        r += escape_regexp_string(p.value);
      } else {
        r += U"(?:" + escape_regexp_string(p.value) + U")";
        r += modifier_string(p.modifier);
      }
      continue;
    }
    // Wildcard parts are re-expanded from the options, since add_part cleared their value.
    U32 value = p.value;
    if (p.type == PartType::segment_wildcard)
      value = segment_wildcard(options);
    else if (p.type == PartType::full_wildcard)
      value = kFullWildcard;
    const bool single = p.modifier == Modifier::none || p.modifier == Modifier::optional;
    // With no prefix or suffix, "?" applies to the capture group, while "*" and "+" sit inside it
    // so all repetitions are captured as one value.
    if (p.prefix.empty() && p.suffix.empty()) {
      if (single)
        r += U"(" + value + U")" + U32(modifier_string(p.modifier));
      else
        r += U"((?:" + value + U")" + U32(modifier_string(p.modifier)) + U")";
      continue;
    }
    const U32 pre = escape_regexp_string(p.prefix), suf = escape_regexp_string(p.suffix);
    if (single) {
      // E.g. prefix "/" with "?" gives "(?:\/(value))?", so the prefix is optional together with
      // the value.
      r += U"(?:" + pre + U"(" + value + U")" + suf + U")" + U32(modifier_string(p.modifier));
      continue;
    }
    // Repeated parts repeat suffix-then-prefix between values inside one capture: "/:id+" gives
    // "(?:\/((?:[^\/]+?)(?:\/(?:[^\/]+?))*))". The "*" modifier appends "?" to make the whole
    // group optional.
    r += U"(?:" + pre + U"((?:" + value + U")(?:" + suf + pre + U"(?:" + value + U"))*)" + suf + U")";
    if (p.modifier == Modifier::zero_or_more) r += U"?";
  }
  r += U"$";
  return r;
}

// "generate a pattern string": the component's canonical pattern.
U32 generate_pattern_string(const std::vector<Part>& parts, const Options& options) {
  // Writes the parts back as pattern syntax, adding braces or a backslash where the plain form
  // would be read back as different parts.
  U32 result;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const Part& part = parts[i];
    const Part* prev = i > 0 ? &parts[i - 1] : nullptr;
    const Part* next = i + 1 < parts.size() ? &parts[i + 1] : nullptr;
    if (part.type == PartType::fixed_text) {
      if (part.modifier == Modifier::none) {
        result += escape_pattern_string(part.value);
      } else {
        result += U"{" + escape_pattern_string(part.value) + U"}" + U32(modifier_string(part.modifier));
      }
      continue;
    }
    // Generated names are decimal counters, so a leading digit marks an unnamed part, whose name
    // is not written out.
    const bool custom_name = !is_ascii_digit(part.name[0]);
    // Braces are needed whenever the part has a suffix, or a prefix the parser would not take
    // implicitly; e.g. "{.:ext}" on the path.
    bool grouping = !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix);
    // A plain named segment wildcard would otherwise run into what follows. Fixed "bar" after
    // ":foo" must stay "{:foo}bar", and "(\d+)" after ":foo" must not be read as its expression.
    if (!grouping && custom_name && part.type == PartType::segment_wildcard && part.modifier == Modifier::none &&
        next && next->prefix.empty() && next->suffix.empty()) {
      if (next->type == PartType::fixed_text) {
        if (!next->value.empty() && is_valid_name_code_point(next->value[0], false)) grouping = true;
      } else if (!next->name.empty() && is_ascii_digit(next->name[0])) {
        grouping = true;
      }
    }
    // Text ending in the prefix code point, followed by a part with no prefix: "/foo/" then ":id"
    // is written "/foo/{:id}", since "/foo/:id" would read the "/" as the part's prefix.
    if (!grouping && part.prefix.empty() && prev && prev->type == PartType::fixed_text && !prev->value.empty() &&
        !options.prefix.empty() && prev->value.back() == options.prefix[0]) {
      grouping = true;
    }
    if (grouping) result += U"{";
    result += escape_pattern_string(part.prefix);
    if (custom_name) result += U":" + part.name;
    if (part.type == PartType::regexp) {
      result += U"(" + part.value + U")";
    } else if (part.type == PartType::segment_wildcard && !custom_name) {
      result += U"(" + segment_wildcard(options) + U")";
    } else if (part.type == PartType::full_wildcard) {
      // A full wildcard is written as "*" when it is unnamed and nothing before it could absorb
      // the "*" as a modifier, and otherwise as "(.*)". For example, ":a*" would read as ":a" with
      // a "*" modifier.
      if (!custom_name && (!prev || prev->type == PartType::fixed_text || prev->modifier != Modifier::none ||
                           grouping || !part.prefix.empty())) {
        result += U"*";
      } else {
        result += U"(" + kFullWildcard + U")";
      }
    }
    // A backslash keeps a suffix such as "bar" from extending the name: "{:foo\bar}" rather than
    // "{:foobar}".
    if (part.type == PartType::segment_wildcard && custom_name && !part.suffix.empty() &&
        is_valid_name_code_point(part.suffix[0], false)) {
      result += U"\\";
    }
    result += escape_pattern_string(part.suffix);
    if (grouping) result += U"}";
    result += modifier_string(part.modifier);
  }
  return result;
}

// ---- canonicalisation of fixed text ----

U32 without_tab_newline(U32View v) {
  // Drops tab, LF and CR, which the URL parser strips from its input.
  U32 out;
  for (char32_t c : v) {
    if (c != 0x09 && c != 0x0A && c != 0x0D) out.push_back(c);
  }
  return out;
}

// Percent-encodes every code point with the set, as the URL parser's states do.
U32 encode_all(U32View v, detail::EncodeSet set) {
  // Each code point is percent-encoded as UTF-8 by the set, then the bytes are decoded back, so
  // the result stays in code points with "%XX" written as ASCII.
  std::string out;
  for (char32_t c : v) detail::percent_encode_into(out, c, set);
  return utf8_decode(out);
}

// "canonicalize a protocol": the scheme the URL parser reads from it.
[[nodiscard]] PResult<U32> canonicalize_protocol(U32View v) {
  // Empty stays empty. Otherwise the text gets a "://" and a host appended so a valid scheme
  // parses, and the parser's normalised scheme is taken; e.g. "HTTP" gives "http", and text the
  // parser rejects is an error.
  if (v.empty()) return U32();
  auto url = Url::parse(utf8_encode(v) + "://dummy.test");
  if (!url) return error("invalid protocol '" + utf8_encode(v) + "'");
  return utf8_decode(url->scheme());
}

// "canonicalize a username" and "canonicalize a password": the userinfo percent-encode set.
[[nodiscard]] PResult<U32> canonicalize_userinfo(U32View v) { return encode_all(v, detail::EncodeSet::userinfo); }

// "canonicalize a hostname": the URL parser's hostname state and host parser.
[[nodiscard]] PResult<U32> canonicalize_hostname(U32View value) {
  if (value.empty()) return U32();
  const U32 v = without_tab_newline(value);
  U32 buffer;
  bool inside_brackets = false;
  // Follows the URL hostname state: text up to "/", "?", "#" or "\" is kept. A ":" outside
  // brackets is refused rather than read as a port, and an empty result fails before the host
  // parser runs.
  for (char32_t c : v) {
    if (c == ':' && !inside_brackets) return error("invalid hostname '" + utf8_encode(value) + "'");
    if (c == '/' || c == '?' || c == '#' || c == '\\') break;
    if (c == '[') inside_brackets = true;
    if (c == ']') inside_brackets = false;
    buffer.push_back(c);
  }
  if (buffer.empty()) return error("invalid hostname '" + utf8_encode(value) + "'");
  auto host = detail::parse_host(buffer, false);
  if (!host) return error("invalid hostname '" + utf8_encode(value) + "'");
  return utf8_decode(*host);
}

// "canonicalize an IPv6 hostname": hex digits, "[", "]" and ":", lowercased.
[[nodiscard]] PResult<U32> canonicalize_ipv6_hostname(U32View v) {
  // Nothing is parsed: the characters are only checked and lowercased, so "[::ABCD]" gives
  // "[::abcd]".
  U32 out;
  for (char32_t c : v) {
    if (!detail::is_ascii_hex_digit(c) && c != '[' && c != ']' && c != ':')
      return error("invalid IPv6 hostname '" + utf8_encode(v) + "'");
    out.push_back(detail::ascii_lowercase(c));
  }
  return out;
}

// "canonicalize a port": digits only, the protocol's default port dropped.
[[nodiscard]] PResult<U32> canonicalize_port(U32View value, std::string_view protocol) {
  if (value.empty()) return U32();
  const U32 v = without_tab_newline(value);
  // The range is checked after every digit, so the value never grows past 655359. E.g. "08080"
  // gives "8080" and "65536" fails.
  uint32_t port = 0;
  std::size_t digits = 0;
  for (char32_t c : v) {
    // Trailing text after the digits would be silently dropped by the URL parser: refuse it.
    if (!detail::is_ascii_digit(c)) return error("invalid port '" + utf8_encode(value) + "'");
    port = port * 10 + (c - '0');
    ++digits;
    if (port > 65535) return error("port out of range '" + utf8_encode(value) + "'");
  }
  // Text made only of tabs and newlines has no digits and fails.
  if (digits == 0) return error("invalid port '" + utf8_encode(value) + "'");
  // A port equal to the protocol's default port becomes the empty string, as the URL parser omits
  // default ports.
  const auto def = default_port(protocol);
  if (def && *def == port) return U32();
  const std::string s = std::to_string(port);
  return U32(s.begin(), s.end());
}

// The path state of a URL from after the leading slash: dot segments resolved, the path
// percent-encode set; a backslash ends a segment only in special URLs.
U32 canonical_path(U32View value, bool special) {
  // value must not be empty. Text not starting with "/" gets a "/-" prefix so its first segment is
  // never a dot segment, and the two code points are cut off afterwards; e.g. "a b" is parsed as
  // "/-a b" and returns "a%20b".
  const bool leading_slash = value[0] == '/';
  const U32 v = without_tab_newline(leading_slash ? U32(value) : U"/-" + U32(value));
  std::vector<std::string> path;
  std::string buffer;
  // i starts after the leading slash and runs one past the end, so the last segment is closed at
  // eof.
  for (std::size_t i = 1; i <= v.size(); ++i) {
    const bool eof = i == v.size();
    if (eof || v[i] == '/' || (special && v[i] == '\\')) {
      // ".." removes the previous segment and "." adds nothing. At the end either one leaves an
      // empty last segment, so the path keeps its trailing slash: "/a/.." gives "/" and "/a/."
      // gives "/a/".
      if (detail::is_double_dot_segment(buffer)) {
        if (!path.empty()) path.pop_back();
        if (eof) path.emplace_back();
      } else if (detail::is_single_dot_segment(buffer)) {
        if (eof) path.emplace_back();
      } else {
        path.push_back(buffer);
      }
      buffer.clear();
    } else {
      detail::percent_encode_into(buffer, v[i], detail::EncodeSet::path);
    }
  }
  std::string out;
  for (const auto& seg : path) out += "/" + seg;
  U32 result = utf8_decode(out);
  // Cuts off the "/-" added above; when dot segments removed the "-" segment, a result shorter
  // than two becomes empty.
  if (!leading_slash) result = result.size() >= 2 ? result.substr(2) : U32();
  return result;
}

// "canonicalize a pathname" (special schemes).
[[nodiscard]] PResult<U32> canonicalize_pathname(U32View v) { return v.empty() ? U32() : canonical_path(v, true); }

// Text of a non-special pattern's path: a hierarchical path when it begins with "/" (as the
// URL parser reads "foo://host/a b"), otherwise an opaque path.
[[nodiscard]] PResult<U32> canonicalize_opaque_pathname(U32View v) {
  // A leading "/" gets hierarchical path rules in which a backslash is ordinary text. Other text
  // is only percent-encoded with the C0 control set.
  if (!v.empty() && v[0] == '/') return canonical_path(v, false);
  return encode_all(without_tab_newline(v), detail::EncodeSet::c0_control);
}
// "canonicalize a search" and "canonicalize a hash".
[[nodiscard]] PResult<U32> canonicalize_search(U32View v) {
  // Search text uses the special-query set whatever the scheme.
  return encode_all(without_tab_newline(v), detail::EncodeSet::special_query);
}
[[nodiscard]] PResult<U32> canonicalize_hash(U32View v) {
  return encode_all(without_tab_newline(v), detail::EncodeSet::fragment);
}

// "hostname pattern is an IPv6 address".
bool is_ipv6_hostname_pattern(U32View v) {
  // True for "[" at the start, and for "{[" and "\[", so an IPv6 pattern written in a group or
  // escaped is still checked by the IPv6 rules.
  if (v.size() < 2) return false;
  return v[0] == '[' || ((v[0] == '{' || v[0] == '\\') && v[1] == '[');
}

}  // namespace

// ---- compiled components ----

struct UrlPattern::Compiled {
  // A compiled component.
  struct Matcher {
    // Fixed text alone, or fixed text ending in one plain "*", skips the regular expression.
    enum class Kind { exact, prefix_then_anything, regex } kind = Kind::regex;
    // Returned by UrlPattern's getters.
    std::string pattern;  // the component's pattern string
    std::string exact;    // exact: the one matching text; prefix_then_anything: the prefix
    // Set only for the regex kind.
    std::optional<detail::Regex> regex;

    bool matches(std::string_view input) const {
      // exact compares the UTF-8 bytes. regex searches with the expression, which is anchored by
      // "^" and "$", so it must cover the whole input.
      switch (kind) {
        case Kind::exact: return input == exact;
        case Kind::prefix_then_anything: {
          if (!input.starts_with(exact)) return false;
          // ".*": any text without line terminators (U+2028/2029 are E2 80 A8/A9).
          const auto rest = input.substr(exact.size());
          return rest.find_first_of("\r\n") == std::string_view::npos &&
                 rest.find("\xE2\x80\xA8") == std::string_view::npos &&
                 rest.find("\xE2\x80\xA9") == std::string_view::npos;
        }
        case Kind::regex: return regex->search(input);
      }
      return false;
    }
  };
  // Filled by UrlPattern::compile and shared through the shared_ptr the pattern holds.
  PerComponent<Matcher> c;
};

namespace {

// "compile a component": parse the pattern string, generate its expression and canonical
// pattern; fixed text (with at most one trailing "*") is matched without the expression.
[[nodiscard]] PResult<UrlPattern::Compiled::Matcher> compile_component(U32View input, const Encoder& encode,
                                                                       const Options& options) {
  // Component patterns use the strict policy, so any tokenizing error fails the compile.
  Tokenizer tokenizer(input, Policy::strict);
  auto tokens = tokenizer.run();
  if (!tokens) return std::unexpected(tokens.error());
  auto parts = PatternParser(std::move(*tokens), options, encode).run();
  if (!parts) return std::unexpected(parts.error());
  const U32 regexp = generate_regexp(*parts, options);
  // The expression is compiled even when a faster kind is chosen below, so an expression the regex
  // engine rejects still fails the component.
  auto re = detail::Regex::compile(regexp);
  if (!re) return error(re.error());
  using Kind = UrlPattern::Compiled::Matcher::Kind;
  UrlPattern::Compiled::Matcher comp;
  comp.pattern = utf8_encode(generate_pattern_string(*parts, options));
  std::size_t fixed = 0;
  while (fixed < parts->size() && (*parts)[fixed].type == PartType::fixed_text &&
         (*parts)[fixed].modifier == Modifier::none) {
    comp.exact += utf8_encode((*parts)[fixed].value);
    ++fixed;
  }
  // Set only when exactly one part follows the fixed run.
  const Part* last = fixed + 1 == parts->size() ? &parts->back() : nullptr;
  // All parts are fixed, so the input must equal the text; an empty pattern has no parts and
  // matches only the empty string.
  if (fixed == parts->size()) {
    comp.kind = Kind::exact;
  } else if (last && last->type == PartType::full_wildcard && last->modifier == Modifier::none &&
             last->suffix.empty()) {
    comp.kind = Kind::prefix_then_anything;
    comp.exact += utf8_encode(last->prefix);
  } else {
    comp.kind = Kind::regex;
    comp.exact.clear();
    comp.regex = std::move(*re);
  }
  return comp;
}

// ---- constructor strings ----

enum class CState { init, protocol, authority, username, password, hostname, port, pathname, search, hash, done };

// The standard's "parse a constructor string" over the lenient tokenizer's tokens.
class ConstructorParser {
 public:
  ConstructorParser(U32View input, std::vector<Token> tokens) : in_(input), tokens_(std::move(tokens)) {}

  [[nodiscard]] PResult<PerComponent<std::optional<U32>>> run() {
    while (index_ < tokens_.size()) {
      // Steps that set the index themselves zero increment_, so the index is not moved past the
      // position they chose.
      increment_ = 1;
      if (tokens_[index_].type == TokenType::end) {
        // Reaching the end in init means no ":" outside a group was seen. The whole string is
        // rescanned as a hash, a search or a pathname, and parse_constructor_string later refuses
        // it for lacking a protocol.
        if (state_ == CState::init) {
          rewind();
          if (is_hash_prefix())
            change_state(CState::hash, 1);
          else if (is_search_prefix())
            change_state(CState::search, 1);
          else
            change_state(CState::pathname, 0);
          index_ += increment_;
          continue;
        }
        if (state_ == CState::authority) {
          rewind_and_set(CState::hostname);
          index_ += increment_;
          continue;
        }
        change_state(CState::done, 0);
        break;
      }
      // Tokens inside "{...}" are skipped, so a ":" or "/" in a group never switches state.
      if (tokens_[index_].type == TokenType::open) {
        ++group_depth_;
        index_ += increment_;
        continue;
      }
      if (group_depth_ > 0) {
        if (tokens_[index_].type == TokenType::close) {
          --group_depth_;
        } else {
          index_ += increment_;
          continue;
        }
      }
      switch (state_) {
        case CState::init:
          if (is_char(index_, ':')) rewind_and_set(CState::protocol);
          break;
        case CState::protocol:
          // A ":" ends the protocol, and "//" after it leads to the authority, skipping all three
          // tokens. A protocol that can match a special scheme enters the authority even without
          // "//", as in "https:example.com". Otherwise the rest is a path, as in "data:text".
          if (is_char(index_, ':')) {
            if (auto r = compute_special_flag(); !r) return std::unexpected(r.error());
            CState next = CState::pathname;
            std::size_t skip = 1;
            if (is_char(index_ + 1, '/') && is_char(index_ + 2, '/')) {
              next = CState::authority;
              skip = 3;
            } else if (special_) {
              next = CState::authority;
            }
            change_state(next, skip);
          }
          break;
        case CState::authority:
          // An "@" means the authority holds user info, so it is rescanned as the username.
          // Otherwise "/", "?" or "#" ends a host-only authority, which is rescanned as the
          // hostname.
          if (is_char(index_, '@'))
            rewind_and_set(CState::username);
          else if (is_char(index_, '/') || is_search_prefix() || is_hash_prefix())
            rewind_and_set(CState::hostname);
          break;
        case CState::username:
          if (is_char(index_, ':'))
            change_state(CState::password, 1);
          else if (is_char(index_, '@'))
            change_state(CState::hostname, 1);
          break;
        case CState::password:
          if (is_char(index_, '@')) change_state(CState::hostname, 1);
          break;
        case CState::hostname:
          // Brackets are counted so the colons of an IPv6 literal like "[::1]" are not taken as
          // the port separator.
          if (is_char(index_, '['))
            ++ipv6_depth_;
          else if (is_char(index_, ']'))
            --ipv6_depth_;
          else if (is_char(index_, ':') && ipv6_depth_ == 0)
            change_state(CState::port, 1);
          else if (is_char(index_, '/'))
            change_state(CState::pathname, 0);
          else if (is_search_prefix())
            change_state(CState::search, 1);
          else if (is_hash_prefix())
            change_state(CState::hash, 1);
          break;
        case CState::port:
          if (is_char(index_, '/'))
            change_state(CState::pathname, 0);
          else if (is_search_prefix())
            change_state(CState::search, 1);
          else if (is_hash_prefix())
            change_state(CState::hash, 1);
          break;
        case CState::pathname:
          if (is_search_prefix())
            change_state(CState::search, 1);
          else if (is_hash_prefix())
            change_state(CState::hash, 1);
          break;
        case CState::search:
          if (is_hash_prefix()) change_state(CState::hash, 1);
          break;
        case CState::hash:
        case CState::done: break;
      }
      index_ += increment_;
    }
    // A pattern with a hostname but no port text gets an empty port, so it matches only URLs
    // without a port.
    auto& r = result_;
    if (r[Component::hostname] && !r[Component::port]) r[Component::port] = U32();
    return r;
  }

 private:
  // The component a state collects (init, authority and done collect none).
  static Component slot(CState s) {
    // Called only by change_state for states that collect text; the default branch serves the hash
    // state.
    switch (s) {
      case CState::protocol: return Component::protocol;
      case CState::username: return Component::username;
      case CState::password: return Component::password;
      case CState::hostname: return Component::hostname;
      case CState::port: return Component::port;
      case CState::pathname: return Component::pathname;
      case CState::search: return Component::search;
      default: return Component::hash;
    }
  }
  // Indexes past the list read the end token, so look-ahead such as index_ + 2 stays in range.
  const Token& safe_token(std::size_t i) const { return i < tokens_.size() ? tokens_[i] : tokens_.back(); }
  bool is_char(std::size_t i, char32_t c) const {
    const Token& t = safe_token(i);
    // A single code point counts only as text, an escape or an invalid char. The same code point
    // as a syntax token (e.g. "*" as asterisk) does not count, while "\:" counts as ":".
    if (t.value.size() != 1 || t.value[0] != c) return false;
    return t.type == TokenType::ch || t.type == TokenType::escaped_char || t.type == TokenType::invalid_char;
  }
  bool is_hash_prefix() const { return is_char(index_, '#'); }
  bool is_search_prefix() const {
    // "?" is always tokenized as a modifier. It starts the search unless it follows a name,
    // regexp, "}" or "*", where it stays the modifier: compare "/:id?" with "/a?b".
    if (is_char(index_, '?')) return true;
    if (tokens_[index_].value != U"?") return false;
    if (index_ == 0) return true;
    const TokenType t = safe_token(index_ - 1).type;
    return !(t == TokenType::name || t == TokenType::regexp || t == TokenType::close || t == TokenType::asterisk);
  }
  void rewind() {
    index_ = component_start_;
    increment_ = 0;
  }
  void rewind_and_set(CState s) {
    rewind();
    state_ = s;
  }
  U32 component_string() const {
    // Slices the original input from the component's first token to the current token, so escapes
    // and groups are kept as written.
    const std::size_t start = safe_token(component_start_).index;
    const std::size_t end = tokens_[index_].index;
    return U32(in_.substr(start, end - start));
  }
  void change_state(CState next, std::size_t skip) {
    auto& r = result_;
    const auto s = state_;
    if (s != CState::init && s != CState::authority && s != CState::done) r[slot(s)] = component_string();
    if (s != CState::init && next != CState::done) {
      const bool pre_host =
          s == CState::protocol || s == CState::authority || s == CState::username || s == CState::password;
      if (pre_host &&
          (next == CState::port || next == CState::pathname || next == CState::search || next == CState::hash) &&
          !r[Component::hostname])
        r[Component::hostname] = U32();
      const bool pre_path = pre_host || s == CState::hostname || s == CState::port;
      if (pre_path && (next == CState::search || next == CState::hash) && !r[Component::pathname])
        r[Component::pathname] = special_ ? U32(U"/") : U32();
      if ((pre_path || s == CState::pathname) && next == CState::hash && !r[Component::search])
        r[Component::search] = U32();
    }
    state_ = next;
    // skip moves past the separator tokens, so the next component starts after them.
    index_ += skip;
    component_start_ = index_;
    increment_ = 0;
  }
  [[nodiscard]] PResult<void> compute_special_flag() {
    // Compiles the protocol text with the empty options, so a pattern like "http{s}?" counts as
    // special when it can match a special scheme.
    auto comp = compile_component(component_string(), canonicalize_protocol, Options{});
    if (!comp) return std::unexpected(comp.error());
    special_ = matches_a_special_scheme(*comp);
    return {};
  }

  U32View in_;
  std::vector<Token> tokens_;
  PerComponent<std::optional<U32>> result_;
  CState state_ = CState::init;
  std::size_t index_ = 0, component_start_ = 0, increment_ = 1;
  int group_depth_ = 0, ipv6_depth_ = 0;
  bool special_ = false;
};

}  // namespace

std::expected<UrlPatternInit, PatternError> parse_constructor_string(std::string_view input) {
  // Constructor strings are tokenized leniently, so tokenizing does not fail here and malformed
  // pieces reach the constructor parser as invalid-char tokens.
  const U32 in = utf8_decode(input);
  auto tokens = Tokenizer(in, Policy::lenient).run();
  if (!tokens) return std::unexpected(tokens.error());
  auto parsed = ConstructorParser(in, std::move(*tokens)).run();
  if (!parsed) return std::unexpected(parsed.error());
  UrlPatternInit init;
  // Listed in Component order, so items[i] lands in the matching field.
  std::optional<std::string>* fields[] = {&init.protocol, &init.username, &init.password, &init.hostname,
                                          &init.port,     &init.pathname, &init.search,   &init.hash};
  for (std::size_t i = 0; i < kComponentCount; ++i) {
    if (parsed->items[i]) *fields[i] = utf8_encode(*parsed->items[i]);
  }
  // A string without a protocol is relative and needs a base URL, which this function does not
  // take.
  if (!init.protocol) return error("a relative pattern needs a base URL");
  return init;
}

std::expected<UrlPattern, PatternError> UrlPattern::parse(std::string_view constructor_string) {
  auto init = parse_constructor_string(constructor_string);
  if (!init) return std::unexpected(init.error());
  return compile(*init);
}

// "process a URLPatternInit" (type "pattern", no base URL), then "compile a component" for
// each of the eight.
std::expected<UrlPattern, PatternError> UrlPattern::compile(const UrlPatternInit& init) {
  // An absent component becomes "*", which matches anything.
  auto value = [](const std::optional<std::string>& v) { return v ? *v : std::string("*"); };
  std::string protocol = value(init.protocol);
  // Separators given with the values are dropped: "https:" gives "https", "?q" gives "q" and
  // "#top" gives "top".
  if (init.protocol && protocol.ends_with(':')) protocol.pop_back();
  std::string search = value(init.search);
  if (init.search && search.starts_with('?')) search.erase(0, 1);
  std::string hash = value(init.hash);
  if (init.hash && hash.starts_with('#')) hash.erase(0, 1);
  std::string port = value(init.port);
  // The default port is emptied only when the protocol text names a special scheme outright; e.g.
  // protocol "https" with port "443" gives "", while a protocol pattern like "http{s}?" leaves the
  // port as written.
  if (is_special_scheme(protocol)) {
    const auto def = default_port(protocol);
    if (def && port == std::to_string(*def)) port.clear();
  }

  const Options plain{};
  // The hostname splits segments on "." with no implicit prefix. The pathname splits on "/" and
  // takes "/" as a part's implicit prefix.
  const Options host_options{U".", U""};
  const Options path_options{U"/", U"/"};
  auto c = std::make_shared<Compiled>();
  // The three entries line up with Component's first three values, so they are stored by index
  // below.
  const std::array<std::pair<std::string, Encoder>, 3> first{{
      {protocol, canonicalize_protocol},
      {value(init.username), canonicalize_userinfo},
      {value(init.password), canonicalize_userinfo},
  }};
  for (std::size_t i = 0; i < first.size(); ++i) {
    auto comp = compile_component(utf8_decode(first[i].first), first[i].second, plain);
    if (!comp) return std::unexpected(comp.error());
    c->c.items[i] = std::move(*comp);  // protocol, username, password
  }
  const U32 hostname = utf8_decode(value(init.hostname));
  // A bracket at the start (also written as "{[" or "\[") selects the IPv6 checker instead of the
  // host parser.
  auto host = compile_component(
      hostname,
      is_ipv6_hostname_pattern(hostname) ? Encoder(canonicalize_ipv6_hostname) : Encoder(canonicalize_hostname),
      host_options);
  if (!host) return std::unexpected(host.error());
  c->c[Component::hostname] = std::move(*host);
  auto port_comp = compile_component(
      utf8_decode(port), [](U32View v) { return canonicalize_port(v, ""); }, plain);
  if (!port_comp) return std::unexpected(port_comp.error());
  c->c[Component::port] = std::move(*port_comp);

  // Special path rules are chosen from the compiled protocol, so an absent or "*" protocol uses
  // them.
  const bool special = matches_a_special_scheme(c->c[Component::protocol]);
  auto path = special ? compile_component(utf8_decode(value(init.pathname)), canonicalize_pathname, path_options)
                      : compile_component(utf8_decode(value(init.pathname)), canonicalize_opaque_pathname, plain);
  if (!path) return std::unexpected(path.error());
  c->c[Component::pathname] = std::move(*path);
  auto search_comp = compile_component(utf8_decode(search), canonicalize_search, plain);
  if (!search_comp) return std::unexpected(search_comp.error());
  c->c[Component::search] = std::move(*search_comp);
  auto hash_comp = compile_component(utf8_decode(hash), canonicalize_hash, plain);
  if (!hash_comp) return std::unexpected(hash_comp.error());
  c->c[Component::hash] = std::move(*hash_comp);
  return UrlPattern(std::move(c));
}

bool UrlPattern::test(std::string_view input) const {
  // Input the URL parser rejects never matches.
  auto url = Url::parse(input);
  return url && test(*url);
}

bool UrlPattern::test(const Url& url) const {
  // Every component must match. Absent host, query and fragment are compared as empty strings, so
  // a search pattern of "" accepts both "?" and no query.
  const auto& c = compiled_->c;
  if (!c[Component::protocol].matches(url.scheme())) return false;
  if (!c[Component::username].matches(url.username_view())) return false;
  if (!c[Component::password].matches(url.password_view())) return false;
  if (!c[Component::hostname].matches(url.host_record() ? std::string_view(*url.host_record()) : std::string_view()))
    return false;
  char port[8];
  std::size_t port_len = 0;
  if (auto n = url.port_number()) {
    const std::string s = std::to_string(*n);  // at most five digits: no allocation
    port_len = s.copy(port, sizeof port);
  }
  if (!c[Component::port].matches(std::string_view(port, port_len))) return false;
  // The serialised path is compared, so a hierarchical path includes its leading "/" and an opaque
  // path is compared as stored.
  if (!c[Component::pathname].matches(url.pathname_view())) return false;
  if (!c[Component::search].matches(url.query() ? std::string_view(*url.query()) : std::string_view())) return false;
  return c[Component::hash].matches(url.fragment() ? std::string_view(*url.fragment()) : std::string_view());
}

// Each getter returns a component's canonical pattern string, e.g. "*" for an absent component.
const std::string& UrlPattern::protocol() const { return compiled_->c[Component::protocol].pattern; }
const std::string& UrlPattern::username() const { return compiled_->c[Component::username].pattern; }
const std::string& UrlPattern::password() const { return compiled_->c[Component::password].pattern; }
const std::string& UrlPattern::hostname() const { return compiled_->c[Component::hostname].pattern; }
const std::string& UrlPattern::port() const { return compiled_->c[Component::port].pattern; }
const std::string& UrlPattern::pathname() const { return compiled_->c[Component::pathname].pattern; }
const std::string& UrlPattern::search() const { return compiled_->c[Component::search].pattern; }
const std::string& UrlPattern::hash() const { return compiled_->c[Component::hash].pattern; }

}  // namespace qv::url
