/*
 * Compiles a glob into a flat token list over its UTF-8-decoded code points and matches labels
 * against that list. compile_label_glob validates the star runs and the bracket sets, records
 * error positions as code point indices, and keeps the pattern text as given. label_glob_matches
 * then walks the tokens over the label's code points with a single backtracking point. Both "*"
 * and "**" compile to the same run token, so either one matches across separators.
 */
#include "platform/url/label_glob.h"

#include "platform/url/detail/utf8.h"

namespace qv::url {
namespace {

bool is_separator(char32_t c) { return c == U'/' || c == U'\\'; }

LabelGlob::Token token(LabelGlob::Token::Kind kind) {
  LabelGlob::Token t;
  t.kind = kind;
  return t;
}

// any_run yields false here because match_tokens consumes run tokens itself before it ever calls
// this function.
bool token_matches(const LabelGlob::Token& t, char32_t c) {
  using K = LabelGlob::Token::Kind;
  switch (t.kind) {
    case K::literal: return t.ch == c;
    case K::separator: return is_separator(c);
    case K::any_one: return true;
    case K::set: {
      bool in = false;
      for (const auto& [lo, hi] : t.ranges) {
        if (c >= lo && c <= hi) {
          in = true;
          break;
        }
      }
      // A negated set matches exactly the code points that fall in none of its ranges.
      return in != t.negated;
    }
    case K::any_run: return false;
  }
  return false;
}

// Every run wildcard matches any characters, so one backtracking point (the latest run)
// suffices: the classic linear-space wildcard match.
template <typename At>
bool match_tokens(const std::vector<LabelGlob::Token>& toks, std::size_t n, At at) {
  // star_t is the latest run token and star_l is the last label index that run has absorbed. On a
  // mismatch, the run takes one more character and matching restarts after it. For example, the
  // tokens [run, 'b'] against "ab" first fail on 'a', then retry with li=1, where 'b' matches.
  std::size_t ti = 0, li = 0;
  std::size_t star_t = SIZE_MAX, star_l = 0;
  while (li < n) {
    if (ti < toks.size() && toks[ti].kind == LabelGlob::Token::Kind::any_run) {
      star_t = ti++;
      star_l = li;
    } else if (ti < toks.size() && token_matches(toks[ti], at(li))) {
      ++ti;
      ++li;
    } else if (star_t != SIZE_MAX) {
      ti = star_t + 1;
      li = ++star_l;
    } else {
      return false;
    }
  }
  while (ti < toks.size() && toks[ti].kind == LabelGlob::Token::Kind::any_run) ++ti;
  return ti == toks.size();
}

}  // namespace

std::string GlobError::text() const { return message + " at position " + std::to_string(position); }

std::expected<LabelGlob, GlobError> compile_label_glob(std::string_view pattern) {
  using K = LabelGlob::Token::Kind;
  const std::u32string p = detail::utf8_decode(pattern);
  LabelGlob glob;
  glob.text_ = std::string(pattern);
  std::size_t i = 0;
  while (i < p.size()) {
    const char32_t c = p[i];
    if (c == U'*') {
      // Counts the stars in a row so that "**" and longer runs can be checked as one unit.
      std::size_t run = 1;
      while (i + run < p.size() && p[i + run] == U'*') ++run;
      if (run >= 3) return std::unexpected(GlobError{i, "three or more consecutive '*'"});
      if (run == 2) {
        // The "**" must start at the pattern's start or after a separator, and end at the
        // pattern's end or before a separator.
        const bool starts = i == 0 || is_separator(p[i - 1]);
        const bool ends = i + 2 == p.size() || is_separator(p[i + 2]);
        if (!starts || !ends) {
          return std::unexpected(GlobError{i, "'**' must be a whole path component"});
        }
      }
      glob.tokens_.push_back(token(K::any_run));
      i += run;
    } else if (c == U'?') {
      glob.tokens_.push_back(token(K::any_one));
      ++i;
    } else if (c == U'[') {
      LabelGlob::Token t = token(K::set);
      std::size_t j = i + 1;
      if (j < p.size() && p[j] == U'!') {
        t.negated = true;
        ++j;
      }
      // A "]" right after "[" or "[!" is a member of the set and does not close it.
      bool first = true;
      bool closed = false;
      while (j < p.size()) {
        if (p[j] == U']' && !first) {
          closed = true;
          break;
        }
        first = false;
        char32_t lo = p[j];
        // A "-" directly before "]" is a literal, so "[a-]" holds the ranges 'a' and '-'.
        if (j + 2 < p.size() && p[j + 1] == U'-' && p[j + 2] != U']') {
          char32_t hi = p[j + 2];
          if (hi < lo) return std::unexpected(GlobError{j, "character range out of order"});
          t.ranges.emplace_back(lo, hi);
          j += 3;
        } else {
          t.ranges.emplace_back(lo, lo);
          ++j;
        }
      }
      // The error is reported at the position of the opening "[".
      if (!closed) return std::unexpected(GlobError{i, "unclosed character class"});
      glob.tokens_.push_back(std::move(t));
      i = j + 1;
    } else if (is_separator(c)) {
      glob.tokens_.push_back(token(K::separator));
      ++i;
    } else {
      LabelGlob::Token t = token(K::literal);
      t.ch = c;
      glob.tokens_.push_back(std::move(t));
      ++i;
    }
  }
  return glob;
}

// An all-ASCII label is indexed byte by byte without decoding. Any other label is decoded first,
// so every index is a code point and invalid bytes compare as U+FFFD.
bool label_glob_matches(const LabelGlob& glob, std::string_view label) {
  bool ascii = true;
  for (char ch : label) {
    if (static_cast<unsigned char>(ch) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    return match_tokens(glob.tokens(), label.size(), [&](std::size_t k) { return static_cast<char32_t>(label[k]); });
  }
  const std::u32string l = detail::utf8_decode(label);
  return match_tokens(glob.tokens(), l.size(), [&](std::size_t k) { return l[k]; });
}

}  // namespace qv::url
