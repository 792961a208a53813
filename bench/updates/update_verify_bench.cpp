// What checking a downloaded release costs: the minisign verification of a 32 MiB installer held
// in memory, prehashed (BLAKE2b-512, then Ed25519 over the hash) beside legacy (Ed25519 over the
// whole buffer); the same over the file the download keeps (read piece by piece, or mapped), the
// in-memory figure its anchor; and base64 decoding beside encoding. Compare the ratios within one
// run.
#include "platform/base64/base64.h"
#include "platform/minisign/minisign.h"

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>

namespace {

std::vector<uint8_t> random_bytes(size_t n) {
  std::vector<uint8_t> v(n);
  std::mt19937_64 rng(42);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

struct Signed {
  qv::minisign::PublicKey key;
  qv::minisign::Signature signature;
};

// A key pair made here and a signature in minisign's layout over `data`.
Signed sign(const std::vector<uint8_t>& data, bool prehashed) {
  if (sodium_init() < 0) std::abort();
  std::array<uint8_t, crypto_sign_SECRETKEYBYTES> secret{};
  Signed s;
  crypto_sign_keypair(s.key.key.data(), secret.data());
  s.key.key_id = {1, 2, 3, 4, 5, 6, 7, 8};
  s.signature.key_id = s.key.key_id;
  s.signature.prehashed = prehashed;
  std::array<uint8_t, 64> digest{};
  const uint8_t* message = data.data();
  size_t size = data.size();
  if (prehashed) {
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    message = digest.data();
    size = digest.size();
  }
  crypto_sign_detached(s.signature.signature.data(), nullptr, message, size, secret.data());
  s.signature.trusted_comment = "timestamp:0";
  std::vector<uint8_t> global(s.signature.signature.begin(), s.signature.signature.end());
  global.insert(global.end(), s.signature.trusted_comment.begin(), s.signature.trusted_comment.end());
  crypto_sign_detached(s.signature.global_signature.data(), nullptr, global.data(), global.size(), secret.data());
  return s;
}

void BM_VerifyRelease(benchmark::State& state) {
  const auto data = random_bytes(32u << 20);
  const Signed s = sign(data, state.range(0) != 0);
  for (auto _ : state) {
    auto ok = qv::minisign::verify(s.key, s.signature, data);
    if (!ok) state.SkipWithError(ok.error().c_str());
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
  state.SetLabel(state.range(0) ? "prehashed" : "legacy");
}
BENCHMARK(BM_VerifyRelease)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The data in a file of its own, removed when the benchmark ends (its pages stay cached, as after
// a download).
void BM_VerifyReleaseFile(benchmark::State& state) {
  const auto data = random_bytes(32u << 20);
  const Signed s = sign(data, state.range(0) != 0);
  const std::string path =
      (std::filesystem::temp_directory_path() / ("qv-verify-bench-" + std::to_string(::getpid()))).string();
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ::unlink(path.c_str());
  if (fd < 0 || ::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) {
    state.SkipWithError("cannot write the file");
    return;
  }
  for (auto _ : state) {
    auto ok = qv::minisign::verify_file(s.key, s.signature, fd);
    if (!ok) state.SkipWithError(ok.error().c_str());
    benchmark::DoNotOptimize(ok);
  }
  ::close(fd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
  state.SetLabel(state.range(0) ? "prehashed, file" : "legacy, mapped file");
}
BENCHMARK(BM_VerifyReleaseFile)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_Base64Encode(benchmark::State& state) {
  const auto data = random_bytes(1u << 20);
  for (auto _ : state) benchmark::DoNotOptimize(qv::base64::encode(data));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Base64Encode)->Unit(benchmark::kMicrosecond);

void BM_Base64Decode(benchmark::State& state) {
  const std::string text = qv::base64::encode(random_bytes(1u << 20));
  for (auto _ : state) benchmark::DoNotOptimize(qv::base64::decode(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (1u << 20)));
}
BENCHMARK(BM_Base64Decode)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
