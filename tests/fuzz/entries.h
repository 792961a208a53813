// The fuzz entry points: each takes any bytes, exercises one decoder of the program and checks
// what must hold of its result. The same functions run under libFuzzer (fuzz_<name>, built by
// the fuzz preset) and, over the seed corpus in tests/fuzz/<name>/, in the unit suites.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qv::fuzz {

int fuzz_url(const uint8_t* data, size_t size);
int fuzz_url_base(const uint8_t* data, size_t size);
int fuzz_url_pattern(const uint8_t* data, size_t size);
int fuzz_label_glob(const uint8_t* data, size_t size);
int fuzz_minisign(const uint8_t* data, size_t size);
int fuzz_base64(const uint8_t* data, size_t size);
int fuzz_manifest(const uint8_t* data, size_t size);
int fuzz_window_definition(const uint8_t* data, size_t size);
int fuzz_second_launch(const uint8_t* data, size_t size);
int fuzz_bridge(const uint8_t* data, size_t size);
int fuzz_semver(const uint8_t* data, size_t size);

struct Target {
  std::string_view name;  // the corpus folder tests/fuzz/<name>/ and the fuzzer fuzz_<name>
  int (*entry)(const uint8_t*, size_t);
};

inline constexpr Target kTargets[] = {
    {"url", fuzz_url},
    {"url_base", fuzz_url_base},
    {"url_pattern", fuzz_url_pattern},
    {"label_glob", fuzz_label_glob},
    {"minisign", fuzz_minisign},
    {"base64", fuzz_base64},
    {"manifest", fuzz_manifest},
    {"window_definition", fuzz_window_definition},
    {"second_launch", fuzz_second_launch},
    {"bridge", fuzz_bridge},
    {"semver", fuzz_semver},
};

// What the entries share: the input as text, split at the first byte `separator` (the rest
// empty when there is none), and a property that must hold.
inline std::string_view as_text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}
struct Split {
  std::string_view head, rest;
  bool split = false;
};
inline Split split_at(std::string_view text, char separator) {
  auto at = text.find(separator);
  if (at == std::string_view::npos) return {text, {}, false};
  return {text.substr(0, at), text.substr(at + 1), true};
}
// Ends the run with `what` on the error stream when `holds` is false (a finding).
void require(bool holds, const char* what);

}  // namespace qv::fuzz
