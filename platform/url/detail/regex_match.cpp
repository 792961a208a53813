// The matchers of pattern regular expressions: a Pike VM over code points, and a backtracking
// matcher with an explicit stack for expressions with backreferences.
#include <algorithm>
#include <cstdint>

#include "platform/url/detail/regex_syntax.h"
#include "platform/url/detail/utf8.h"

namespace qv::url::detail {
namespace {

// Marks "no required end": a match may finish at any position. Real positions never reach
// SIZE_MAX.
constexpr std::size_t kNoEnd = SIZE_MAX;

}  // namespace

bool Regex::assertion_holds(const Inst& inst, std::u32string_view input, std::size_t pos) const {
  switch (inst.op) {
    case Inst::Op::line_start: return pos == 0;
    case Inst::Op::line_end: return pos == input.size();
    case Inst::Op::word_boundary:
    case Inst::Op::not_word_boundary: {
      // For "a b" at position 1, before is true ('a') and after is false (' '), so \b holds and \B
      // fails.
      const bool before = pos > 0 && is_word_character(input[pos - 1]);
      const bool after = pos < input.size() && is_word_character(input[pos]);
      return (before != after) == (inst.op == Inst::Op::word_boundary);
    }
    case Inst::Op::look: {
      bool found = false;
      // Lookbehind: the lookaround's program must match a stretch ending exactly at pos.
      if (inst.b & 1) {
        if (backtracking_) {
          // Tries every start from 0 up to pos, anchored there, each run required to end at pos;
          // stops at the first success.
          for (std::size_t s = 0; s <= pos && !found; ++s) found = run_backtracking(inst.a, input, s, pos, true);
        } else {
          // One pass that starts a thread at every position and must end at pos.
          found = run(inst.a, input, 0, pos, false);
        }
      } else {
        // Lookahead: anchored at pos with no required end.
        found =
            backtracking_ ? run_backtracking(inst.a, input, pos, kNoEnd, true) : run(inst.a, input, pos, kNoEnd, true);
      }
      // The negated bit flips the result: a (?!x) whose body found a match fails, and one whose
      // body found none holds.
      return found != ((inst.b & 2) != 0);
    }
    // Other ops impose no condition here.
    default: return true;
  }
}

bool Regex::run(uint32_t program, std::u32string_view input, std::size_t start, std::size_t end_required,
                bool anchored) const {
  const Program& prog = programs_[program];
  const std::size_t n = prog.size();
  // Scratch lists, reused by later runs on this thread (lookarounds nest one level each).
  struct Scratch {
    std::vector<uint32_t> clist, nlist, stack;
    std::vector<std::size_t> mark;
  };
  // One scratch set per nesting depth, so a lookaround run started from inside add uses the next
  // set and leaves the outer lists intact. Each set sits behind a unique_ptr so the outer
  // reference stays valid when a nested run grows the pool.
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
  // mark[pc] holds the last position at which pc was added; SIZE_MAX is never a position, so every
  // instruction starts unvisited.
  mark.assign(n, SIZE_MAX);
  // Input is consumed only up to stop; with a required end, nothing past it is read.
  const std::size_t stop = end_required == kNoEnd ? input.size() : end_required;

  // Adds pc and everything reachable from it without consuming input; true on a match.
  auto add = [&](std::vector<uint32_t>& list, uint32_t pc0, std::size_t pos) {
    bool matched = false;
    stack.clear();
    stack.push_back(pc0);
    while (!stack.empty()) {
      const uint32_t pc = stack.back();
      stack.pop_back();
      // Adds each instruction at most once per position, which bounds each step by the program
      // size and stops empty loops from cycling.
      if (mark[pc] == pos) continue;
      mark[pc] = pos;
      const Inst& inst = prog[pc];
      switch (inst.op) {
        case Inst::Op::jmp: stack.push_back(inst.a); break;
        case Inst::Op::split:
          // Pushing b before a makes a popped first; the order matters little here, since only
          // whether a match exists is reported.
          stack.push_back(inst.b);
          stack.push_back(inst.a);
          break;
        case Inst::Op::match:
          // A match counts only when the thread stands at the required end, if there is one.
          if (end_required == kNoEnd || pos == end_required) matched = true;
          break;
        case Inst::Op::ch:
        case Inst::Op::cls: list.push_back(pc); break;
        case Inst::Op::save:
        case Inst::Op::reset_groups:
        case Inst::Op::loop_mark:
        // This matcher tracks no captures or loop registers, so these steps pass straight through.
        case Inst::Op::loop_check: stack.push_back(pc + 1); break;
        default:
          if (assertion_holds(inst, input, pos)) stack.push_back(pc + 1);
          break;
      }
    }
    return matched;
  };

  for (std::size_t pos = start;; ++pos) {
    // An unanchored search starts a fresh thread at every position; an anchored one starts only at
    // start. Threads already added at this position are skipped by mark.
    if (pos == start || !anchored) {
      if (add(clist, 0, pos)) return true;
    }
    // Anchored with no live threads can never match again; unanchored keeps going while new starts
    // remain before stop.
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
        const auto& r = classes_[inst.a];
        // First range whose end is not below c.
        auto it = std::lower_bound(r.begin(), r.end(), c,
                                   [](const std::pair<char32_t, char32_t>& x, char32_t v) { return x.second < v; });
        ok = it != r.end() && it->first <= c;
      }
      // Survivors advance one code point into nlist; the first thread to reach match ends the
      // search.
      if (ok && add(nlist, pc + 1, pos + 1)) return true;
    }
    std::swap(clist, nlist);
  }
}

bool Regex::run_backtracking(uint32_t program, std::u32string_view input, std::size_t start, std::size_t end_required,
                             bool anchored) const {
  constexpr std::size_t kUnset = SIZE_MAX;
  const Program& prog = programs_[program];
  // Group n uses slots 2n and 2n+1. Loop registers hold the position at the last loop_mark.
  std::vector<std::size_t> caps(2 * (groups_ + 1), kUnset), loops(loop_registers_, kUnset);
  // A frame is a branch to try (restore < 0) or a register to restore while unwinding.
  struct Frame {
    uint32_t pc;
    std::size_t pos;
    int64_t restore;  // -1 branch; 0.. capture slot; <= -2 loop register -restore-2
  };
  std::vector<Frame> stack;
  // Each call has its own step budget, shared by all its start positions.
  std::size_t budget = 20'000'000;
  // Pushes the old value as a restore frame before overwriting, so popping back to an earlier
  // branch undoes every change made since it.
  auto set_reg = [&](std::vector<std::size_t>& regs, std::size_t i, std::size_t v, int64_t tag) {
    stack.push_back({0, regs[i], tag});
    regs[i] = v;
  };
  // An unanchored search tries each start in turn; once the stack empties, every restore frame has
  // been popped, so the registers are all unset again for the next start.
  for (std::size_t s = start; s <= input.size(); ++s) {
    if (s != start && anchored) break;
    stack.clear();
    stack.push_back({0, s, -1});
    while (!stack.empty()) {
      const Frame f = stack.back();
      stack.pop_back();
      // Restore frames only undo a register and resume popping; a branch frame resumes execution.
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
        // An exhausted budget ends the whole call as no match.
        if (--budget == 0) return false;
        const Inst& inst = prog[pc];
        switch (inst.op) {
          case Inst::Op::ch:
            if (pos < input.size() && input[pos] == inst.a)
              ++pos, ++pc;
            else
              failed = true;
            break;
          case Inst::Op::cls: {
            const auto& r = classes_[inst.a];
            const auto it =
                pos < input.size()
                    ? std::lower_bound(r.begin(), r.end(), input[pos],
                                       [](const std::pair<char32_t, char32_t>& x, char32_t v) { return x.second < v; })
                    : r.end();
            if (it != r.end() && it->first <= input[pos])
              ++pos, ++pc;
            else
              failed = true;
            break;
          }
          case Inst::Op::split:
            // The second target waits on the stack with the current position; it runs only after
            // everything pushed after it has failed or been undone.
            stack.push_back({inst.b, pos, -1});
            pc = inst.a;
            break;
          case Inst::Op::jmp: pc = inst.a; break;
          case Inst::Op::match:
            if (end_required == kNoEnd || pos == end_required) return true;
            failed = true;
            break;
          case Inst::Op::save:
            set_reg(caps, inst.a, pos, inst.a);
            ++pc;
            break;
          case Inst::Op::reset_groups:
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
            // An iteration that consumed nothing since its loop_mark fails here: matching (a*)* on
            // "b", the inner a* matches empty, the position equals the mark, and this path is
            // dropped instead of looping.
            if (loops[inst.a] == pos)
              failed = true;
            else
              ++pc;
            break;
          case Inst::Op::backref: {
            const std::size_t b = caps[2 * inst.a], e = caps[2 * inst.a + 1];
            if (b == kUnset || e == kUnset || e < b) {  // a group that did not take part matches empty
              ++pc;
              break;
            }
            const std::size_t len = e - b;
            // The text is compared with the captured span; a span that runs past the input fails.
            if (pos + len <= input.size() && input.substr(pos, len) == input.substr(b, len))
              pos += len, ++pc;
            else
              failed = true;
            break;
          }
          default:
            if (assertion_holds(inst, input, pos))
              ++pc;
            else
              failed = true;
            break;
        }
      }
    }
  }
  return false;
}

bool Regex::search(std::u32string_view input) const {
  // Backreferences need captures, so their presence picks the backtracking matcher.
  if (backtracking_) return run_backtracking(0, input, 0, kNoEnd, starts_anchored_);
  return run(0, input, 0, kNoEnd, starts_anchored_);
}

bool Regex::search(std::string_view input) const {
  // Pure ASCII input is widened byte by byte, each byte becoming its code point, skipping UTF-8
  // decoding.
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
