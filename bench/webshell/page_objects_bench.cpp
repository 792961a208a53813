// The largest rgba answer a page may ask for (2048 x 2048), made on the main thread and read back as
// the headless backend keeps it: beside it, the same pixels made into a JSON value and written (as
// the answer was made before), and a bare copy of a text of the answer's size (what any answer of
// that size costs at least).
#include <benchmark/benchmark.h>

#include "platform/webshell/headless/test_shell.h"

namespace {

using qv::webshell::Json;
using qv::webshell::RawBody;

constexpr uint32_t kSide = 2048;

RawBody raw_image() {
  RawBody raw(8 + size_t(kSide) * kSide * 4);
  for (int i = 0; i < 4; ++i) raw[i] = raw[4 + i] = uint8_t(kSide >> (8 * i));
  for (size_t i = 8; i < raw.size(); ++i) raw[i] = uint8_t(i * 131);
  return raw;
}

void BM_RgbaAnswer(benchmark::State& state) {
  qv::webshell::headless::TestShell t;
  qv::webshell::WindowOptions options;
  options.url = "https://quorvella.ru/chat?desktop=1";
  t.context().windows.push_back({"main", options});
  if (!t.start()) return state.SkipWithError("the shell did not start");
  const auto rid = t.invoke("main", "plugin:image|new", raw_image())->json();
  if (!rid) return state.SkipWithError(rid.error().c_str());
  for (auto _ : state) {
    auto answer = t.invoke("main", "plugin:image|rgba", Json{{"rid", *rid}})->answer();
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_RgbaAnswer)->Unit(benchmark::kMillisecond);

// The anchor: the pixels as a JSON value, written.
void BM_RgbaAsJsonValue(benchmark::State& state) {
  const RawBody raw = raw_image();
  const std::vector<uint8_t> pixels(raw.begin() + 8, raw.end());
  for (auto _ : state) {
    std::string text = Json(pixels).dump();
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_RgbaAsJsonValue)->Unit(benchmark::kMillisecond);

// The floor: a text of the answer's size copied.
void BM_CopyOfAnAnswerSizedText(benchmark::State& state) {
  const std::string text(size_t(kSide) * kSide * 4 * 143 / 40, '7');  // 3.575 characters a byte, as above
  for (auto _ : state) {
    std::string copy(text);
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_CopyOfAnAnswerSizedText)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
