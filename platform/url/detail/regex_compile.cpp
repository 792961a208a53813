// The compiler of pattern regular expressions: a syntax tree into the programs the matcher runs.
#include "platform/url/detail/regex_syntax.h"

namespace qv::url::detail {

// Emits one program for the expression and one for each lookaround in it.
class RegexCompiler {
 public:
  // Takes ownership of the parsed tree and its class table; compile moves re_ out, so each
  // compiler yields one Regex.
  explicit RegexCompiler(RegexSyntax syntax) : syntax_(std::move(syntax)) {}

  [[nodiscard]] std::expected<Regex, std::string> compile() {
    // The class table moves over unchanged, so a cls instruction's index names the same ranges the
    // parser built, already sorted and merged.
    re_.classes_ = std::move(syntax_.classes);
    re_.groups_ = syntax_.groups;
    re_.programs_.emplace_back();
    // Program 0 is the whole expression; lookarounds met during emission append their own programs
    // after it.
    emit_program(*syntax_.root, 0);
    if (!error_.empty()) return std::unexpected("invalid regular expression: " + error_);
    // Only a leading line_start (^) marks the expression anchored; that assertion holds only at
    // position 0, so search then tries no other start position.
    if (!re_.programs_[0].empty() && re_.programs_[0][0].op == Regex::Inst::Op::line_start) re_.starts_anchored_ = true;
    return std::move(re_);
  }

 private:
  void fail(std::string msg) {
    // Keeps the first error only; emit_node returns early once one is set, so later failures
    // cannot overwrite it.
    if (error_.empty()) error_ = std::move(msg);
  }

  using Program = Regex::Program;
  using Op = Regex::Inst::Op;

  uint32_t emit(uint32_t prog, Op op, uint32_t a = 0, uint32_t b = 0) {
    auto& p = re_.programs_[prog];
    // Caps each program at kMaxProgram instructions so counted repeats cannot grow without bound:
    // a{1000000} copies its body a million times and fails here. The returned 0 is a dummy index,
    // so callers check error_ before patching through it.
    if (p.size() >= kMaxProgram) {
      fail("regular expression too large");
      return 0;
    }
    p.push_back({op, a, b});
    return static_cast<uint32_t>(p.size() - 1);
  }
  uint32_t here(uint32_t prog) const { return static_cast<uint32_t>(re_.programs_[prog].size()); }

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
        // A class of one code point becomes a ch instruction, a direct comparison instead of a
        // range search; the class stays in the table.
        if (r.size() == 1 && r[0].first == r[0].second)
          emit(prog, Op::ch, r[0].first);
        else
          emit(prog, Op::cls, static_cast<uint32_t>(n.cls));
        return;
      }
      case Node::Kind::concat:
        for (const auto& k : n.kids) emit_node(*k, prog);
        return;
      // Every branch but the last is guarded by a split to it and to the next, and ends with a jmp
      // past the whole; a|b|c gives split(L1,L2) L1: a jmp(E) L2: split(L3,L4) L3: b jmp(E) L4: c
      // E.
      case Node::Kind::alt: {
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
        // The jmps can only be patched once the end of the last branch is known.
        for (uint32_t j : jumps) re_.programs_[prog][j].a = here(prog);
        return;
      }
      case Node::Kind::group:
        emit(prog, Op::save, 2 * n.group);
        emit_node(*n.kids[0], prog);
        emit(prog, Op::save, 2 * n.group + 1);
        return;
      case Node::Kind::backref:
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
        // The min required copies come first, one after another with no branching.
        for (uint32_t i = 0; i < n.min && error_.empty(); ++i) iteration();
        // Unbounded: split(body, exit), loop_mark, body, loop_check, jmp back to the split; the
        // split's exit is patched after the jmp.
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
          // Bounded: max-min optional copies, each behind a split whose second target is the end,
          // so skipping one copy skips all later ones; x{2,4} gives x x split x split x, both
          // splits exiting past the last x.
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
      case Node::Kind::assert_op: emit(prog, n.assertion); return;
      case Node::Kind::look: {
        // Each lookaround gets its own program, compiled fully before the look instruction that
        // names its index.
        re_.programs_.emplace_back();
        const auto sub = static_cast<uint32_t>(re_.programs_.size() - 1);
        emit_program(*n.kids[0], sub);
        emit(prog, Op::look, sub, (n.behind ? 1u : 0u) | (n.negated ? 2u : 0u));
        return;
      }
    }
  }

  static constexpr std::size_t kMaxProgram = 200000;
  RegexSyntax syntax_;
  std::string error_;
  Regex re_;
};

std::expected<Regex, std::string> Regex::compile(std::u32string_view pattern) {
  auto syntax = parse_regex(pattern);
  if (!syntax) return std::unexpected(syntax.error());
  // Parse errors are passed through as they are; compile errors get their own prefix.
  return RegexCompiler(std::move(*syntax)).compile();
}

}  // namespace qv::url::detail
