// Signed envelopes as they arrive: values signed by the nodes (read, then their payload shown
// unverified), users' signed requests (read, then checked as a receiver would) and the timestamped
// bytes inside them. What reads must write back to bytes that read to the same envelope.

#include <string>
#include <vector>

#include "encoding/codec.h"
#include "encoding/serialize.h"
#include "fuzz_support.h"
#include "vzk_runtime/authentication_message.h"
#include "vzk_runtime/signed.h"
#include "vzk_runtime/user_credentials.h"

namespace tavrix_fuzz {
namespace {

using Request = std::vector<std::string>;
using SignedValue = vzk_runtime::Signed<Request>;
using Authentication = vzk_runtime::AuthenticationMessage<Request>;
using Stamped = vzk_runtime::TimestampedMessage<Request>;

// As the modulus in fuzz_one, kCount has to stay last, and reordering the others gives stored
// inputs a different meaning. A selector of 7 gives 7 % 3 = 1, which is kAuthentication.
enum Selector : std::uint8_t { kSigned, kAuthentication, kStamped, kCount };

// Compares values, not bytes, so an input may use a different encoding from the one written back,
// provided both read to equal values. T therefore needs an equality operator.
template <class T>
void codec_round_trip(const T& value) {
  auto bytes = encoding::MessageCodec{}.encode(value);
  FUZZ_CHECK(bytes.has_value());
  auto again = encoding::MessageCodec{}.decode<T>(*bytes);
  FUZZ_CHECK(again.has_value() && *again == value);
}

}  // namespace

void fuzz_one(std::span<const std::uint8_t> input) {
  const auto [selector, rest] = select(input);
  switch (selector % kCount) {
    case kSigned: {
      auto envelope = encoding::MessageCodec{}.decode<SignedValue>(rest);
      if (!envelope) break;
      codec_round_trip(*envelope);
      // The payload is a second layer of encoded input, so it gets its own round trip. An envelope
      // whose payload does not decode is still acceptable and ends here.
      if (auto value = envelope->decode_unverified()) codec_round_trip(*value);
      break;
    }
    // The outcome of verification is ignored, as mutated input will rarely carry a valid
    // signature. The check must simply return for whatever message decodes.
    case kAuthentication: {
      auto message = encoding::MessageCodec{}.decode<Authentication>(rest);
      if (!message) break;
      codec_round_trip(*message);
      (void)vzk_runtime::verify_authentication_message(*message);
      break;
    }
    // These bytes use ConfigC directly and not MessageCodec, so codec_round_trip cannot be used.
    // Reading and writing must keep the same configuration for the comparison to mean anything.
    case kStamped: {
      auto stamped = encoding::deserialize<encoding::ConfigC, Stamped>(rest);
      if (!stamped) break;
      auto bytes = encoding::serialize<encoding::ConfigC>(*stamped);
      FUZZ_CHECK(bytes.has_value());
      auto again = encoding::deserialize<encoding::ConfigC, Stamped>(*bytes);
      FUZZ_CHECK(again.has_value() && *again == *stamped);
      break;
    }
    default:
      break;
  }
}

std::vector<Bytes> fuzz_seeds() {
  const Bytes seed{1, 2, 3};
  const vzk_runtime::UserCredentials credentials(user_keypair::PublicPrivateKey::generate_from_seed(seed).value());
  const Request request{"store", "values"};
  // Really signed with the generated key, unlike the envelope below. Its inner message field holds
  // the timestamped bytes, which are reused as they are for the kStamped seed.
  const auto message = Authentication::create(credentials, request).value();
  SignedValue envelope;
  envelope.signature.fill(0x5a);
  envelope.payload = encoding::MessageCodec{}.encode(request).value();
  return {
      prefixed(kSigned, encoding::MessageCodec{}.encode(envelope).value()),
      prefixed(kAuthentication, encoding::MessageCodec{}.encode(message).value()),
      prefixed(kStamped, message.message),
  };
}

}  // namespace tavrix_fuzz
