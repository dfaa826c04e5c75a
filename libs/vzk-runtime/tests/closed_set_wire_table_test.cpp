// The closed sets of the execution machine, the operation machines and the preprocessing
// vocabulary against the nodes' tables: every case with its tag and the type it carries.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "execution_engine_vm/protocol_message.h"
#include "execution_engine_vm/vm_state_message.h"
#include "jit_compiler/address_type.h"
#include "jit_compiler/program_requirements.h"
#include "testing/wire_table.h"
#include "vzk_runtime/preprocessing_element.h"
#include "vzk_sm/compute_messages.h"
#include "vzk_sm/retrieve_messages.h"
#include "vzk_sm/store_value_messages.h"
#include "vzk_sm/update_value_messages.h"

namespace closed_set_wire_table_test {

using execution_engine_vm::Element;
using execution_engine_vm::ProtocolMessage;
using execution_engine_vm::StateMachineProtocolMessage;
using execution_engine_vm::VmStateMessage;
using jit_compiler::AddressType;
using jit_compiler::RuntimeRequirementType;
using vzk_runtime::PreprocessingElement;
using vzk_sm::EncodedBlindingFactorShares;
using vzk_sm::EncodedValues;
using vzk_sm::sm::compute::compute::ComputeComputeStateMachineMessage;
using vzk_sm::sm::compute::dealer::ComputeDealerStateMachineMessage;
using vzk_sm::sm::compute::result::ComputeResultStateMachineMessage;
using vzk_sm::sm::retrieve::dealer::RetrieveDealerStateMachineMessage;
using vzk_sm::sm::store_value::compute::StoreComputeStateMachineMessage;
using vzk_sm::sm::store_value::dealer::StoreDealerStateMachineMessage;
using vzk_sm::sm::update_value::compute::UpdateComputeStateMachineMessage;
using vzk_sm::sm::update_value::dealer::UpdateDealerStateMachineMessage;
namespace p = protocols;

// Covers the outer message of the execution machine and the protocol messages it carries. The tag
// is what identifies a case on the wire, so reordering cases or inserting one in the middle would
// make nodes read one message as another.
TEST(ClosedSetWireTable, ExecutionMachineMessages) {
  // A row ties a case to its tag and its payload type. Bootstrap carries std::monostate, that is,
  // no data, while ProtocolMessages carries a whole vector, so one outer message can hold many
  // protocol messages.
  const std::vector<::testing::wire_table::Row> rows{
      TAVRIX_WIRE_CASE(VmStateMessage, Bootstrap, 0, std::monostate),
      TAVRIX_WIRE_CASE(VmStateMessage, ProtocolMessages, 1, std::vector<StateMachineProtocolMessage>),
      TAVRIX_WIRE_CASE(ProtocolMessage, CompleteSumReveal, 0, p::Reveal2qStateMessage),
      TAVRIX_WIRE_CASE(ProtocolMessage, DivisionIntegerPublicDivisor, 1, p::DivisionIntegerPublicDivisorStateMessage),
      TAVRIX_WIRE_CASE(ProtocolMessage, DivisionIntegerSecretDivisor, 2, p::DivisionIntegerSecretDivisorStateMessage),
      TAVRIX_WIRE_CASE(ProtocolMessage, IfElse, 3, p::IfElseStateMessage),
      TAVRIX_WIRE_CASE(ProtocolMessage, LessThan, 4, p::CompareStateMessage),
      TAVRIX_WIRE_CASE(ProtocolMessage, Modulo, 5, p::ModuloStateMessage),
      TAVRIX_WIRE_CASE(ProtocolMessage, ModuloIntegerSecretDivisor, 6, p::ModuloIntegerSecretDivisorStateMessage),
      TAVRIX_WIRE_CASE(ProtocolMessage, Multiplication, 7, p::MultStateMessage),
      TAVRIX_WIRE_CASE(ProtocolMessage, PublicOutputEquality, 8, p::PublicOutputEqualityStateMessage),
      TAVRIX_WIRE_CASE(ProtocolMessage, Reveal, 9, p::RevealStateMessage<Element>),
      TAVRIX_WIRE_CASE(ProtocolMessage, RightShift, 10, p::Modulo2mStateMessage),
      TAVRIX_WIRE_CASE(ProtocolMessage, ShareToParticle, 11, p::ShareToParticleStateMessage),
      TAVRIX_WIRE_CASE(ProtocolMessage, TruncPr, 12, p::TruncPrStateMessage),
      TAVRIX_WIRE_CASE(ProtocolMessage, EqualsIntegerSecret, 13, p::PrivateOutputEqualityStateMessage),
      TAVRIX_WIRE_CASE(ProtocolMessage, Random, 14, p::RanStateMessage<Element>),
  };
  // Counts the types that have rows, not the rows: seventeen rows, two for VmStateMessage and
  // fifteen for ProtocolMessage, give 2. StateMachineProtocolMessage appears only inside a payload
  // and is not counted.
  EXPECT_EQ(::testing::wire_table::type_count(rows), 2u);
  ::testing::wire_table::check(rows);
}

// Covers the messages of the store, update, retrieve and compute machines. Several share a case
// name, a tag and a payload type, such as SetValues with tag 0, so the tag alone does not tell
// which machine a message is for; the type being decoded does.
TEST(ClosedSetWireTable, OperationMachineMessages) {
  // Most types here have a single case, and it is still listed with tag 0, so that a case added in
  // front of it would show up as a changed tag. The compute machine's second case wraps the
  // execution message of the table above.
  const std::vector<::testing::wire_table::Row> rows{
      TAVRIX_WIRE_CASE(StoreDealerStateMachineMessage, SetBlindingFactors, 0, EncodedBlindingFactorShares),
      TAVRIX_WIRE_CASE(StoreComputeStateMachineMessage, SetValues, 0, EncodedValues),
      TAVRIX_WIRE_CASE(UpdateDealerStateMachineMessage, SetBlindingFactors, 0, EncodedBlindingFactorShares),
      TAVRIX_WIRE_CASE(UpdateComputeStateMachineMessage, SetValues, 0, EncodedValues),
      TAVRIX_WIRE_CASE(RetrieveDealerStateMachineMessage, LudraValues, 0, ludra_value::EncodedValue),
      TAVRIX_WIRE_CASE(ComputeDealerStateMachineMessage, SetPartyShares, 0, EncodedBlindingFactorShares),
      // In memory only: its map is signed and sent on its own, an execution message as it is.
      TAVRIX_WIRE_CASE(ComputeComputeStateMachineMessage, SetValues, 0, EncodedValues),
      TAVRIX_WIRE_CASE(ComputeComputeStateMachineMessage, ExecutionVm, 1, VmStateMessage),
      TAVRIX_WIRE_CASE(ComputeResultStateMachineMessage, SetPartyOutputs, 0, EncodedValues),
  };
  // Nine rows but eight types, because ComputeComputeStateMachineMessage has two cases.
  EXPECT_EQ(::testing::wire_table::type_count(rows), 8u);
  ::testing::wire_table::check(rows);
}

// Plain enumerations carry nothing, so a row holds only the case and its tag. The second half of
// the test checks the texts printed for the same values.
TEST(ClosedSetWireTable, EnumerationsWithoutPayloads) {
  // The tags of the requirement and preprocessing enumerations are not interchangeable, even where
  // the names match: Lambda is 3 as a requirement and 1 as a preprocessing element, and Compare is
  // 0 where PrepCompare is 2. Converting between the two therefore needs a mapping by case, not a
  // cast of the number.
  const std::vector<::testing::wire_table::Row> rows{
      TAVRIX_WIRE_ENUM_CASE(AddressType, Input, 0),
      TAVRIX_WIRE_ENUM_CASE(AddressType, Output, 1),
      TAVRIX_WIRE_ENUM_CASE(AddressType, Heap, 2),
      TAVRIX_WIRE_ENUM_CASE(AddressType, Literals, 3),
      TAVRIX_WIRE_ENUM_CASE(RuntimeRequirementType, Compare, 0),
      TAVRIX_WIRE_ENUM_CASE(RuntimeRequirementType, DivisionIntegerSecret, 1),
      TAVRIX_WIRE_ENUM_CASE(RuntimeRequirementType, EqualsIntegerSecret, 2),
      TAVRIX_WIRE_ENUM_CASE(RuntimeRequirementType, Lambda, 3),
      TAVRIX_WIRE_ENUM_CASE(RuntimeRequirementType, Modulo, 4),
      TAVRIX_WIRE_ENUM_CASE(RuntimeRequirementType, ShareToParticle, 5),
      TAVRIX_WIRE_ENUM_CASE(RuntimeRequirementType, PublicOutputEquality, 6),
      TAVRIX_WIRE_ENUM_CASE(RuntimeRequirementType, TruncPr, 7),
      TAVRIX_WIRE_ENUM_CASE(RuntimeRequirementType, Trunc, 8),
      TAVRIX_WIRE_ENUM_CASE(PreprocessingElement, Alpha, 0),
      TAVRIX_WIRE_ENUM_CASE(PreprocessingElement, Lambda, 1),
      TAVRIX_WIRE_ENUM_CASE(PreprocessingElement, PrepCompare, 2),
      TAVRIX_WIRE_ENUM_CASE(PreprocessingElement, PrepDivisionIntegerSecret, 3),
      TAVRIX_WIRE_ENUM_CASE(PreprocessingElement, PrepModulo, 4),
      TAVRIX_WIRE_ENUM_CASE(PreprocessingElement, PrepShareToParticle, 5),
      TAVRIX_WIRE_ENUM_CASE(PreprocessingElement, PrepPublicOutputEquality, 6),
      TAVRIX_WIRE_ENUM_CASE(PreprocessingElement, PrepEqualsIntegerSecret, 7),
      TAVRIX_WIRE_ENUM_CASE(PreprocessingElement, PrepTruncPr, 8),
      TAVRIX_WIRE_ENUM_CASE(PreprocessingElement, PrepTrunc, 9),
  };
  // Three enumerations with 4, 9 and 10 rows. A case added to one of them leaves this count at 3,
  // so the count notices a whole type that is dropped or added, not a single case.
  EXPECT_EQ(::testing::wire_table::type_count(rows), 3u);
  ::testing::wire_table::check(rows);

  // The texts that go with each tag.
  struct Named {
    // Holds the value with both of its texts: debug repeats the enumerator's spelling, and text is
    // the separate upper-case name.
    PreprocessingElement element;
    const char* debug;
    const char* text;
  };
  // The upper-case name cannot be derived from the enumerator by a rule. PrepShareToParticle
  // becomes "PREP-S2P", and PrepEqualsIntegerSecret becomes "PREP-PRIVATE-OUTPUT-EQUALITY", so
  // each pair is written out.
  const Named elements[] = {
      {PreprocessingElement::Alpha, "Alpha", "ALPHA"},
      {PreprocessingElement::Lambda, "Lambda", "LAMBDA"},
      {PreprocessingElement::PrepCompare, "PrepCompare", "PREP-COMPARE"},
      {PreprocessingElement::PrepDivisionIntegerSecret, "PrepDivisionIntegerSecret", "PREP-DIV-INT-SECRET"},
      {PreprocessingElement::PrepModulo, "PrepModulo", "PREP-MODULO"},
      {PreprocessingElement::PrepShareToParticle, "PrepShareToParticle", "PREP-S2P"},
      {PreprocessingElement::PrepPublicOutputEquality, "PrepPublicOutputEquality", "PREP-PUBLIC-OUTPUT-EQUALITY"},
      {PreprocessingElement::PrepEqualsIntegerSecret, "PrepEqualsIntegerSecret", "PREP-PRIVATE-OUTPUT-EQUALITY"},
      {PreprocessingElement::PrepTruncPr, "PrepTruncPr", "PREP-TRUNCPR"},
      {PreprocessingElement::PrepTrunc, "PrepTrunc", "PREP-TRUNC"},
  };
  for (const auto& e : elements) {
    EXPECT_EQ(vzk_runtime::debug_name(e.element), e.debug);
    EXPECT_EQ(vzk_runtime::name(e.element), e.text);
  }
  // The position in this array is the tag, and each entry holds the short text first and the debug
  // text second. Tag 2, for example, must print as "addr" and "Heap".
  const char* address_texts[][2] = {{"iaddr", "Input"}, {"oaddr", "Output"}, {"addr", "Heap"}, {"laddr", "Literals"}};
  // The bound equals both the number of address types and the length of the array. A new address
  // type needs a row above, an entry in the array and a higher bound; the loop would not notice it
  // otherwise.
  for (std::uint8_t i = 0; i < 4; ++i) {
    EXPECT_EQ(jit_compiler::to_string(static_cast<AddressType>(i)), address_texts[i][0]);
    EXPECT_EQ(jit_compiler::debug_string(static_cast<AddressType>(i)), address_texts[i][1]);
  }
  // Listed in tag order, because the loop casts the index to the enumeration: index 7 must give
  // "TruncPr" and index 8 "Trunc". Swapping two names here fails even if the tags in the table are
  // right.
  const char* requirements[] = {"Compare", "DivisionIntegerSecret", "EqualsIntegerSecret", "Lambda", "Modulo",
                                "ShareToParticle", "PublicOutputEquality", "TruncPr", "Trunc"};
  for (std::uint8_t i = 0; i < 9; ++i) {
    EXPECT_EQ(jit_compiler::debug_string(static_cast<RuntimeRequirementType>(i)), requirements[i]);
  }
}

}  // namespace closed_set_wire_table_test
