// URL parsing throughput over the differential corpus and over realistic https URLs, and the cost
// of admitting one page command (granted and refused) with the service origin.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/url/url.h"
#include "platform/url/url_pattern.h"
#include "src/config/access/admission.h"

namespace {

// Reads the corpus from tests/differential under QV_SOURCE_DIR, or under QV_SOURCE_DIR_DEFAULT
// when that variable is unset. A file that cannot be opened gives an empty list, which
// BM_ParseCorpus turns into a skip. A null "base" becomes nullopt, so that entry is parsed with no
// base.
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
  // Bases are parsed once, outside the timed loop, and kept index-aligned with the corpus. A base
  // that fails to parse is stored as nullopt, so its input is still timed but is parsed without a
  // base.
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
      // A null pointer here means the entry had no base or its base did not parse.
      auto u = qv::url::Url::parse(corpus[i].first, bases[i] ? &*bases[i] : nullptr);
      benchmark::DoNotOptimize(u);
    }
  }
  // There is one item per corpus entry per iteration, so items per second is URLs parsed per
  // second.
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

// What the client parses most: https URLs of the service and the sites its pages link to, with
// long paths, query strings and fragments. Reported as ns per URL.
void BM_ParseRealisticHttps(benchmark::State& state) {
  static const char* const kUrls[] = {
      "https://quorvella.ru/chat/channels/8f3a2c1e-77b4-4d0e-9a51-2f6c8b0d4e19/"
      "messages?before=1734355200000&limit=50&desktop=1#message-4412",
      "https://cdn.quorvella.ru/media/attachments/2026/12/16/a7c1e9f04b2d/"
      "photo_2026-12-16_15-42-07.jpg?width=1280&height=720&quality=85&format=webp",
      "https://www.example.com/articles/2026/12/how-to-configure-keyboard-layouts-on-plasma-wayland/comments/page/"
      "3?sort=newest&filter=all&utm_source=quorvella&utm_medium=chat#comment-99812",
      "https://accounts.quorvella.ru/oauth2/"
      "authorize?response_type=code&client_id=desktop-client&redirect_uri=https%3A%2F%2Fquorvella.ru%2Fauth%2Fcallback&"
      "scope=openid%20profile%20email&state=Zx81kQ",
      "https://docs.example.org/en-US/docs/Web/API/URL/URL#parameters",
      "https://Search.Example.NET/"
      "search?q=%D0%BF%D1%80%D0%B8%D0%B2%D0%B5%D1%82+%D0%BC%D0%B8%D1%80&hl=ru&num=20&start=40",
      "https://quorvella.ru:443/api/v2/users/1048576/avatar/../profile/./settings/notifications?tab=sound&volume=0.75",
      "https://git.example.com/team/project/-/blob/main/src/components/message-list/MessageList.tsx#L120-L184",
  };
  for (auto _ : state) {
    for (const char* input : kUrls) {
      auto u = qv::url::Url::parse(input);
      benchmark::DoNotOptimize(u);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * std::size(kUrls)));
  // kIsRate divides the count by elapsed time and kInvert turns that into time per URL: 1000
  // iterations of the 8 URLs make 8000 parses, and if they take 4 ms the counter reports 0.5 us
  // per URL.
  state.counters["ns_per_url"] = benchmark::Counter(static_cast<double>(state.iterations() * std::size(kUrls)),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ParseRealisticHttps);

// The map is built on the first call and shared by every admit benchmark, so building it stays
// outside their timing; BM_BuildAllowedCommands times the build by itself.
const qv::config::AllowedCommands& rules() {
  static const qv::config::AllowedCommands map = [] {
    qv::config::GrantLiterals l;
    l.origin_pattern = "https://quorvella.ru/*";
    return *qv::config::build_allowed_commands(l);
  }();
  return map;
}

// The same window name is passed for both window arguments, and the URL stays the same on every
// iteration, unlike in BM_AdmitGrantedNewPage.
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
    // i++ & 1 gives 0, 1, 0, 1, and so on, so no two consecutive calls see the same URL.
    auto r = qv::config::resolve_grants(map, classing, "desktop_set_unread", "notification-popup", "notification-popup",
                                        urls[i++ & 1]);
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
    // A fresh map is built and dropped on each iteration.
    auto m = qv::config::build_allowed_commands(l);
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_BuildAllowedCommands);

}  // namespace

// Supplies main, which runs every benchmark registered above.
BENCHMARK_MAIN();
