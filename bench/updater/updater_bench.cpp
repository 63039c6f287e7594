#include <benchmark/benchmark.h>

#include <string>

#include "updater/executable_swap.hpp"
#include "updater/signature.hpp"
#include "updater/update_installer.hpp"

namespace {

// The digest of a payload of the largest accepted size, as an install computes it.
void BM_Sha256HexMaxPayload(benchmark::State& state) {
  const std::string payload(pos::MAX_UPDATE_BYTES, '\x5a');
  for (auto _ : state) benchmark::DoNotOptimize(pos::sha256_hex(payload));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(payload.size()));
}
BENCHMARK(BM_Sha256HexMaxPayload)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// One signature check (RFC 8032, section 7.1, TEST 1: key, empty message, signature).
void BM_VerifyEd25519Hex(benchmark::State& state) {
  const std::string key = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
  const std::string signature =
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9"
      "b46bd25bf5f0595bbe24655141438e7a100b";
  for (auto _ : state) benchmark::DoNotOptimize(pos::verify_ed25519_hex(key, "", signature));
}
BENCHMARK(BM_VerifyEd25519Hex)->Unit(benchmark::kMicrosecond);

// What every start of the terminal pays for the updater.
void BM_CreateUpdateContext(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(pos::create_update_context());
}
BENCHMARK(BM_CreateUpdateContext);

}  // namespace
