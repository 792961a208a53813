// The context is made once at start-up: how long that takes, and the embedded page's lookup.
#include <benchmark/benchmark.h>

#include "src/config/app_context.h"

namespace {

void BM_BuildAppContext(benchmark::State& state) {
  const qv::config::ContextLiterals literals;
  for (auto _ : state) {
    auto context = qv::config::build_app_context(qv::config::make_asset_table(), literals);
    benchmark::DoNotOptimize(context);
  }
}
BENCHMARK(BM_BuildAppContext);

void BM_BuildManifestMap(benchmark::State& state) {
  for (auto _ : state) {
    auto map = qv::config::build_manifest_map();
    benchmark::DoNotOptimize(map);
  }
}
BENCHMARK(BM_BuildManifestMap);

void BM_AssetGet(benchmark::State& state) {
  const qv::config::AssetTable table = qv::config::make_asset_table();
  for (auto _ : state) {
    auto page = table.get("/index.html");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_AssetGet);

}  // namespace

BENCHMARK_MAIN();
