// Every application message a node sends arrives as a TransportMessage: whatever reads must write
// back to bytes that read again to an envelope of the same size and log text. (Maps the nodes fill
// in any order, such as shares by value name, may come back in another order, so the bytes need
// not repeat.)

#include <string>
#include <vector>

#include "encoding/codec.h"
#include "fuzz_support.h"
#include "vzk_runtime/messages.h"

namespace tavrix_fuzz {

using vzk_runtime::TransportMessage;

void fuzz_one(std::span<const std::uint8_t> input) {
  auto message = encoding::MessageCodec{}.decode<TransportMessage>(input);
  if (!message) return;
  const std::string text = to_string(*message);
  auto bytes = encoding::MessageCodec{}.encode(*message);
  FUZZ_CHECK(bytes.has_value());
  auto again = encoding::MessageCodec{}.decode<TransportMessage>(*bytes);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(to_string(*again) == text);
  auto bytes_again = encoding::MessageCodec{}.encode(*again);
  FUZZ_CHECK(bytes_again.has_value() && bytes_again->size() == bytes->size());
}

std::vector<Bytes> fuzz_seeds() {
  using namespace vzk_runtime;  // NOLINT: seeds from every family
  const Uuid id{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};
  const AuthenticationMessage<ScheduleDeleteValues> signed_request{Bytes(32, 1), Bytes(64, 2), Bytes{3, 4}};
  PreprocessingPoolStatus pool;
  pool.element_offsets[PreprocessingElement::Lambda] = {3, 9};
  const std::vector<TransportMessage> messages = {
      PreprocessingManagerMessage::make<PreprocessingManagerMessage::StopGeneration>(
          StopGenerationMessage{id, PreprocessingElement::PrepCompare}),
      DealerManagerMessage::action(id, StoreProgramDealerMessage::action_initialized()),
      DealerManagerMessage::action(
          id, QueryPoolStatusCoordinatorResponseMessage{ActionResult<PreprocessingPoolStatus, QueryPoolStatusError>(pool)}),
      DealerManagerMessage::action(
          id, QuoteResponse::make<QuoteResponse::Error>(QuoteError::make<QuoteError::PayloadSize>(PayloadSizeExceeded{5, 4}))),
      ResultManagerMessage::schedule_compute_result(
          ScheduleComputeResult::make(id, basic_types::PartyId(Bytes{1}), {basic_types::PartyId(Bytes{2})}, 1,
                                      math::EncodedModulo::U64SafePrime)),
      ResultManagerMessage::compute(id, ActionResult<Uuid, ComputeError>(platform::fail(ComputeError::TimedOut()))),
      ComputeManagerMessage::schedule(signed_request),
      ComputeManagerMessage::action(id, ProveSecretExistsMessage{"ab"}),
      ComputeManagerMessage::action(id, DeleteValuesComputeMessage(ActionResult<void, DeleteValuesError>{})),
      TransportMessage::coordination(
          CoordinationManagerMessage::make<CoordinationManagerMessage::RequestResources>(
              CoordinationAction<ResourcesRequestMessage>{id, {OperationType::DeleteValue, std::nullopt}})),
  };
  std::vector<Bytes> seeds;
  for (const auto& m : messages) seeds.push_back(encoding::MessageCodec{}.encode(m).value());
  return seeds;
}

}  // namespace tavrix_fuzz
