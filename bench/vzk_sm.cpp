// A store dealer machine fed five nodes' blinding-factor shares for 1,000 non-zero secrets, beside
// the work it cannot avoid measured in the same run: the conversion of the same values with the
// same (already decoded) shares, and each party's map encoded for the wire. The machine's own cost
// is the difference: decoding the shares on arrival, the jar and the messages.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "ludra_value/clear_to_encrypted.h"
#include "ludra_value/encodable_with_p.h"
#include "testing/conversion_fixture.h"
#include "vzk_sm/value_dealer_state.h"

namespace {

namespace conversion = testing::support::conversion;
using P = math::U64SafePrime;
using Op = vzk_sm::sm::StoreValueOperation;
constexpr std::size_t kSecrets = 1'000;

struct Input {
  vzk_sm::SecretSharerHandle<P> sharer;
  std::unordered_map<std::string, ludra_value::ClearValue> values;
  ludra_value::BlindingFactors<P> factors;
  std::vector<std::pair<basic_types::PartyId, vzk_sm::EncodedBlindingFactorShares>> messages;
};

const Input& input() {
  static const Input in = [] {
    Input in;
    in.sharer = std::make_shared<const shamir::ShamirSecretSharer<P>>(conversion::make_sharer<P>(5, 2));
    std::unordered_map<std::string, std::size_t> counts;
    for (std::size_t i = 0; i < kSecrets; ++i) {
      const std::string name = "secret " + std::to_string(i);
      in.values.emplace(name, ludra_value::new_secret_non_zero_unsigned_integer(
                                  ludra_value::LudraUint(std::uint64_t{i + 1})).value());
      counts[name] = 1;
    }
    conversion::Rng rng(3);
    in.factors = conversion::blinding_factors<P>(*in.sharer, counts, rng);
    for (const auto& [party, map] : in.factors.elements()) {
      vzk_sm::EncodedBlindingFactorShares encoded;
      for (const auto& [name, list] : map) {
        for (const auto& tuple : list) encoded[name].push_back(tuple.encode());
      }
      in.messages.emplace_back(party, std::move(encoded));
    }
    return in;
  }();
  return in;
}

void store_dealer_machine(benchmark::State& state) {
  const auto& in = input();
  for (auto _ : state) {
    state.PauseTiming();
    auto values = in.values;
    auto messages = in.messages;
    state.ResumeTiming();
    vzk_sm::sm::DefaultValueDealerStateMachine<Op, P> machine(
        vzk_sm::sm::ValueDealerState<Op, P>(std::move(values), in.sharer));
    for (auto& [party, shares] : messages) {
      auto out = machine.handle_message({party, Op::DealerMessage::set_blinding_factors(std::move(shares))});
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kSecrets));
}

// Reference: the conversion and the encoding of each party's map, called directly.
void conversion_and_encoding(benchmark::State& state) {
  const auto& in = input();
  for (auto _ : state) {
    state.PauseTiming();
    auto values = in.values;
    auto factors = in.factors;
    state.ResumeTiming();
    auto jar = ludra_value::ludra_values_clear_to_ludra_values_encrypted<P>(std::move(values), *in.sharer,
                                                                            std::move(factors));
    for (const auto& [party, map] : jar.value().elements()) {
      auto encoded = ludra_value::EncodableWithP<P>::encode(map);
      benchmark::DoNotOptimize(encoded);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kSecrets));
}

BENCHMARK(conversion_and_encoding)->Unit(benchmark::kMillisecond);
BENCHMARK(store_dealer_machine)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
