// CRC-16 of member data in GB/s (10^9 bytes per second, the counter "GB"): the byte tables
// against folding by carry-less multiplication, 128 and 256 bits at a time, over the piece sizes
// the extraction loop hands over (a decoder call's output, at most 4096 bytes; a stored chunk,
// 65,024 bytes) and a short one. A way this processor lacks is reported as skipped.
//
//   crc16_speed [--benchmark_...]
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "crc16.h"

namespace {

void crcSpeed(benchmark::State& state, Crc16Path path) {
  if (!crc16PathAvailable(path)) {
    state.SkipWithError("this processor cannot fold this way");
    return;
  }
  const auto size = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> data(size);
  std::mt19937 rng(1);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  uint16_t running = 0;
  for (auto _ : state) {
    running = crc16UpdateBy(path, running, data.data(), data.size());
    benchmark::DoNotOptimize(running);
  }
  state.counters["GB"] = benchmark::Counter(static_cast<double>(size) * state.iterations() / 1e9,
                                            benchmark::Counter::kIsRate);
}

void byTable(benchmark::State& state) { crcSpeed(state, Crc16Path::table); }
void by128Bits(benchmark::State& state) { crcSpeed(state, Crc16Path::carrylessMultiply); }
void by256Bits(benchmark::State& state) { crcSpeed(state, Crc16Path::wideCarrylessMultiply); }

BENCHMARK(byTable)->Arg(64)->Arg(501)->Arg(4096)->Arg(65024);
BENCHMARK(by128Bits)->Arg(64)->Arg(501)->Arg(4096)->Arg(65024);
BENCHMARK(by256Bits)->Arg(64)->Arg(501)->Arg(4096)->Arg(65024);

}  // namespace

BENCHMARK_MAIN();
