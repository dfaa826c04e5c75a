// Throughput of the compact binary serialisation: a 1 MiB byte string and a list of 100,000
// unsigned 64-bit integers, encoded and decoded in configurations A and C. Each benchmark also
// times memcpy of the same bytes, the same number of times, and reports `vs_memcpy`: its own time
// divided by memcpy's (1.0 = memory-copy speed).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "encoding/serialize.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

Bytes byte_string() {
  Bytes b(1 << 20);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return b;
}

// Values of every width, so that the variable-length form takes all its sizes.
std::vector<std::uint64_t> integers() {
  std::vector<std::uint64_t> v(100'000);
  std::uint64_t x = 0x9E3779B97F4A7C15ULL;
  for (std::size_t i = 0; i < v.size(); ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    v[i] = x >> ((i % 8) * 8);
  }
  return v;
}

// Seconds memcpy takes to copy `bytes` `iterations` times.
double memcpy_seconds(const Bytes& bytes, std::int64_t iterations) {
  Bytes dst(bytes.size());
  const auto start = Clock::now();
  for (std::int64_t i = 0; i < iterations; ++i) {
    std::memcpy(dst.data(), bytes.data(), bytes.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void report(benchmark::State& state, double own_seconds, const Bytes& encoded) {
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(encoded.size()));
  const double reference = memcpy_seconds(encoded, state.iterations());
  state.counters["vs_memcpy"] = reference > 0 ? own_seconds / reference : 0.0;
  state.counters["encoded_bytes"] = static_cast<double>(encoded.size());
}

template <class Config, class T>
void BM_Encode(benchmark::State& state, const T& value) {
  const Bytes encoded = encoding::serialize<Config>(value).value();
  const auto start = Clock::now();
  for (auto _ : state) {
    auto out = encoding::serialize<Config>(value);
    benchmark::DoNotOptimize(out);
  }
  report(state, std::chrono::duration<double>(Clock::now() - start).count(), encoded);
}

template <class Config, class T>
void BM_Decode(benchmark::State& state, const T& value) {
  const Bytes encoded = encoding::serialize<Config>(value).value();
  const auto start = Clock::now();
  for (auto _ : state) {
    auto out = encoding::deserialize<Config, T>(encoded);
    if (!out) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(out);
  }
  report(state, std::chrono::duration<double>(Clock::now() - start).count(), encoded);
}

const Bytes kBytes = byte_string();
const std::vector<std::uint64_t> kIntegers = integers();

void BM_EncodeBytesA(benchmark::State& s) { BM_Encode<encoding::ConfigA>(s, kBytes); }
void BM_EncodeBytesC(benchmark::State& s) { BM_Encode<encoding::ConfigC>(s, kBytes); }
void BM_DecodeBytesA(benchmark::State& s) { BM_Decode<encoding::ConfigA>(s, kBytes); }
void BM_DecodeBytesC(benchmark::State& s) { BM_Decode<encoding::ConfigC>(s, kBytes); }
void BM_EncodeU64ListA(benchmark::State& s) { BM_Encode<encoding::ConfigA>(s, kIntegers); }
void BM_EncodeU64ListC(benchmark::State& s) { BM_Encode<encoding::ConfigC>(s, kIntegers); }
void BM_DecodeU64ListA(benchmark::State& s) { BM_Decode<encoding::ConfigA>(s, kIntegers); }
void BM_DecodeU64ListC(benchmark::State& s) { BM_Decode<encoding::ConfigC>(s, kIntegers); }

// The reference on its own: memcpy of the 1 MiB string.
void BM_MemcpyBytes(benchmark::State& state) {
  Bytes dst(kBytes.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), kBytes.data(), kBytes.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kBytes.size()));
}

BENCHMARK(BM_MemcpyBytes);
BENCHMARK(BM_EncodeBytesA);
BENCHMARK(BM_EncodeBytesC);
BENCHMARK(BM_DecodeBytesA);
BENCHMARK(BM_DecodeBytesC);
BENCHMARK(BM_EncodeU64ListA);
BENCHMARK(BM_EncodeU64ListC);
BENCHMARK(BM_DecodeU64ListA);
BENCHMARK(BM_DecodeU64ListC);

}  // namespace

BENCHMARK_MAIN();
