// URL parsing throughput over the differential corpus, and the cost of admitting one page
// command (granted and refused) with the service origin.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>

#include "platform/url/url.h"
#include "platform/url/url_pattern.h"
#include "src/config/access/admission.h"

namespace {

std::vector<std::pair<std::string, std::optional<std::string>>> load_corpus() {
  const char* src = std::getenv("QV_SOURCE_DIR");
  std::ifstream in(std::string(src ? src : QV_SOURCE_DIR_DEFAULT) + "/tests/differential/url_corpus.json");
  std::vector<std::pair<std::string, std::optional<std::string>>> out;
  if (!in) return out;
  for (const auto& e : nlohmann::json::parse(in)) {
    out.emplace_back(e["input"].get<std::string>(),
                     e["base"].is_null() ? std::nullopt : std::optional<std::string>(e["base"].get<std::string>()));
  }
  return out;
}

void BM_ParseCorpus(benchmark::State& state) {
  const auto corpus = load_corpus();
  if (corpus.empty()) {
    state.SkipWithError("url_corpus.json not found");
    return;
  }
  std::vector<std::optional<qv::url::Url>> bases;
  for (const auto& [input, base] : corpus) {
    std::optional<qv::url::Url> b;
    if (base) {
      if (auto parsed = qv::url::Url::parse(*base)) b = std::move(*parsed);
    }
    bases.push_back(std::move(b));
  }
  for (auto _ : state) {
    for (std::size_t i = 0; i < corpus.size(); ++i) {
      auto u = qv::url::Url::parse(corpus[i].first, bases[i] ? &*bases[i] : nullptr);
      benchmark::DoNotOptimize(u);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * corpus.size()));
}
BENCHMARK(BM_ParseCorpus);

void BM_ParseServiceUrl(benchmark::State& state) {
  for (auto _ : state) {
    auto u = qv::url::Url::parse("https://quorvella.ru/chat?desktop=1");
    benchmark::DoNotOptimize(u);
  }
}
BENCHMARK(BM_ParseServiceUrl);

const qv::config::AllowedCommands& rules() {
  static const qv::config::AllowedCommands map = [] {
    qv::config::GrantLiterals l;
    l.origin_pattern = "https://quorvella.ru/*";
    return *qv::config::build_allowed_commands(l);
  }();
  return map;
}

void admit(benchmark::State& state, std::string_view key, std::string_view window, std::string_view url) {
  const auto& map = rules();
  const qv::config::PageClassing classing{"qvapp", "localhost"};
  for (auto _ : state) {
    auto r = qv::config::resolve_grants(map, classing, key, window, window, url);
    benchmark::DoNotOptimize(r);
  }
}

void BM_AdmitGranted(benchmark::State& state) {
  admit(state, "desktop_set_unread", "notification-popup", "https://quorvella.ru/desktop-notification");
}
BENCHMARK(BM_AdmitGranted);

// Alternating page URLs: every call parses its URL (the same-page case reuses the parse).
void BM_AdmitGrantedNewPage(benchmark::State& state) {
  const auto& map = rules();
  const qv::config::PageClassing classing{"qvapp", "localhost"};
  const std::string_view urls[] = {"https://quorvella.ru/desktop-notification", "https://quorvella.ru/chat?desktop=1"};
  std::size_t i = 0;
  for (auto _ : state) {
    auto r = qv::config::resolve_grants(map, classing, "desktop_set_unread", "notification-popup",
                                        "notification-popup", urls[i++ & 1]);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_AdmitGrantedNewPage);

void BM_AdmitRefusedKey(benchmark::State& state) {
  admit(state, "plugin:window|show", "main", "https://quorvella.ru/chat?desktop=1");
}
BENCHMARK(BM_AdmitRefusedKey);

void BM_AdmitRefusedOrigin(benchmark::State& state) {
  admit(state, "desktop_set_unread", "main", "https://evil.example/chat");
}
BENCHMARK(BM_AdmitRefusedOrigin);

void BM_BuildAllowedCommands(benchmark::State& state) {
  qv::config::GrantLiterals l;
  l.origin_pattern = "https://quorvella.ru/*";
  for (auto _ : state) {
    auto m = qv::config::build_allowed_commands(l);
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_BuildAllowedCommands);

}  // namespace

BENCHMARK_MAIN();
