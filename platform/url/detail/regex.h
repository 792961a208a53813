#pragma once
// The regular expressions of URL patterns: ECMAScript syntax with the "u" flag, matched by
// a Pike VM over code points, so time is linear in the input per program instruction and no
// input can exhaust the stack. Only whether a match exists is computed. An expression with
// backreferences needs the captures: it runs on a backtracking matcher with an explicit stack
// and a step budget (an exhausted budget counts as no match).

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::url::detail {

class Regex {
 public:
  [[nodiscard]] static std::expected<Regex, std::string> compile(std::u32string_view pattern);

  // RegExpBuiltinExec on a non-global, non-sticky expression: whether it matches anywhere.
  bool search(std::u32string_view input) const;
  // The same over UTF-8 text.
  bool search(std::string_view input) const;

  struct Inst {
    enum class Op : uint8_t {
      ch,
      cls,
      split,
      jmp,
      match,
      line_start,
      line_end,
      word_boundary,
      not_word_boundary,
      look,
      save,
      backref,
      reset_groups,
      loop_mark,
      loop_check
    } op;
    // ch: code point; cls: class index; split/jmp: target; look: program index; save: capture
    // slot; backref: group; reset_groups: first group; loop_mark/loop_check: loop register
    uint32_t a = 0;
    uint32_t b = 0;  // split: second target; look: bit 0 behind, bit 1 negated; reset_groups: count
  };
  using Program = std::vector<Inst>;
  using Ranges = std::vector<std::pair<char32_t, char32_t>>;

 private:
  friend class RegexCompiler;  // fills the programs and classes
  bool run(uint32_t program, std::u32string_view input, std::size_t start, std::size_t end_required,
           bool anchored) const;
  bool run_backtracking(uint32_t program, std::u32string_view input, std::size_t start, std::size_t end_required,
                        bool anchored) const;
  bool assertion_holds(const Inst& inst, std::u32string_view input, std::size_t pos) const;

  std::vector<Program> programs_;  // [0] is the expression; the others are lookarounds
  std::vector<Ranges> classes_;
  bool starts_anchored_ = false;
  bool backtracking_ = false;  // has backreferences
  uint32_t groups_ = 0;
  uint32_t loop_registers_ = 0;
};

}  // namespace qv::url::detail
