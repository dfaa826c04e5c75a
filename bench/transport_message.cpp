// The envelope around a blob upload: a TransportMessage::Compute carrying one node's signed 1 MiB
// part of a blob, encoded and decoded by the message codec, beside memcpy of the same bytes.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "encoding/codec.h"
#include "ratios.h"
#include "user_keypair/public_private_key.h"
#include "vzk_runtime/messages.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using vzk_runtime::ComputeManagerMessage;
using vzk_runtime::StoreEncryptedBlobComputeMessage;
using vzk_runtime::TransportMessage;

// Builds the same message in each run: the seed, the action id and the blob's bytes are all fixed.
TransportMessage blob_upload() {
  Bytes blob(1 << 20);
  // The factor 131 is odd, so each stretch of 256 bytes holds every byte value once: it starts 7,
  // 138, 13 (269 - 256).
  for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<std::uint8_t>(i * 131 + 7);
  const Bytes seed{'b', 'e', 'n', 'c', 'h'};
  const vzk_runtime::UserCredentials credentials(*user_keypair::PublicPrivateKey::generate_from_seed(seed));
  auto signed_blob = vzk_runtime::AuthenticationMessage<Bytes>::create(credentials, std::move(blob));
  const boost::uuids::uuid action_id{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};
  return ComputeManagerMessage::action(
      action_id, StoreEncryptedBlobComputeMessage::make<StoreEncryptedBlobComputeMessage::Blob>(signed_blob.value()));
}

// Must stay above kEncoded, which is made from it: globals in one source file are initialised in
// the order they are written.
const TransportMessage kMessage = blob_upload();
const Bytes kEncoded = encoding::MessageCodec{}.encode(kMessage).value();

// Each iteration pays for a new output buffer, while the memcpy reference reuses one. All three
// benchmarks count the encoded size as bytes processed, so their throughputs compare directly.
void envelope_encode(benchmark::State& state) {
  for (auto _ : state) {
    auto out = encoding::MessageCodec{}.encode(kMessage);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kEncoded.size()));
}

void envelope_decode(benchmark::State& state) {
  for (auto _ : state) {
    auto out = encoding::MessageCodec{}.decode<TransportMessage>(kEncoded);
    // A failed decode would return early and look fast, so it is reported as an error.
    if (!out) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kEncoded.size()));
}

// The reference: the encoded bytes copied into a buffer made beforehand.
void memcpy_envelope(benchmark::State& state) {
  Bytes dst(kEncoded.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), kEncoded.data(), kEncoded.size());
    benchmark::DoNotOptimize(dst.data());
    // Makes the compiler treat the copied bytes as read, so it cannot drop the memcpy.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kEncoded.size()));
}

}  // namespace

BENCHMARK(memcpy_envelope)->Repetitions(3);
BENCHMARK(envelope_encode)->Repetitions(3);
BENCHMARK(envelope_decode)->Repetitions(3);

// The benchmarks run first, since the ratios come from their results; a non-zero code from the run
// is returned without printing any. The names passed to print_ratio must match the registered
// functions.
int main(int argc, char** argv) {
  bench::RatioReporter r;
  if (const int rc = bench::run(argc, argv, r)) return rc;
  r.print_ratio("signed 1 MiB blob envelope: encode vs memcpy", "envelope_encode", "memcpy_envelope",
                "time ours/ref <= 2");
  r.print_ratio("signed 1 MiB blob envelope: decode vs memcpy", "envelope_decode", "memcpy_envelope",
                "time ours/ref <= 2");
  return 0;
}
