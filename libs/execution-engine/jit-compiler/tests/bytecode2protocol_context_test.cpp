/*
 * Exercises the translation from bytecode to protocols below the level of whole programs: input
 * layout, the links from bytecode addresses to protocols, pointer resolution, address reservation
 * and error reporting. Some tests start from a built program that is first lowered to bytecode,
 * others write the bytecode by hand to reach states that need exact addresses. The context
 * remembers under which types a bytecode address is already available, and most adapter checks
 * rest on that record. Error texts are matched exactly.
 */
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>
#include <vector>

#include "jit_compiler/bytecode2protocol.h"
#include "jit_compiler/mir2bytecode.h"
#include "mir_programs.h"

namespace jit_compiler {
namespace bytecode2protocol_context_test {

using namespace test;
using Texts = std::vector<std::string>;
using Outputs = std::map<std::string, std::string>;

// Heap addresses only; input and literal addresses are written out where a test needs them.
BytecodeAddress addr(std::uint64_t i) { return {i, AddressType::Heap}; }

const LudraType kSecret = LudraType::new_secret_integer();
const LudraType kNonZero = LudraType::new_secret_non_zero_integer();
const LudraType kInt = LudraType::new_integer();
const LudraType kBool = LudraType::new_boolean();
const LudraType kSecretBool = LudraType::new_secret_boolean();
const LudraType kShare = LudraType::new_shamir_share_integer();

// Texts come out in the iteration order of the model's container, so an expected list fixes the
// order of the protocols as well as their content.
Texts protocols_of(const ProtocolsModel& model) {
  Texts texts;
  for (const auto& [address, p] : model.protocols) texts.push_back(p.to_string());
  return texts;
}
// Each output as "address type".
Outputs outputs_of(const ProtocolsModel& model) {
  Outputs out;
  for (const auto& [name, a] : model.output_memory_scheme) out[name] = to_string(a.address) + " " + a.ty.to_string();
  return out;
}

Bytecode2ProtocolResult<ProtocolsModel> compile(const ProgramBuilder& b) {
  // Lowering problems are recorded with EXPECT because GoogleTest's ASSERT macros need a void
  // function. The failure returned below then stops the caller at its own assertion.
  auto bytecode = MIR2Bytecode::transform(b.program);
  EXPECT_TRUE(bytecode) << bytecode.error().to_string();
  if (!bytecode) return platform::fail(Bytecode2ProtocolError::logic("bytecode"));
  return Bytecode2Protocol::transform(*bytecode);
}

TEST(Bytecode2ProtocolTest, InputSchemeAndLiterals) {
  auto b = ProgramBuilder()
               .input(1, "x", kSecret)
               .input(2, "v", array_of(kSecret, 3))
               .input(3, "t", tuple_of(kInt, kInt))
               .literal("ten", "10")
               .literal_ref(4, "ten")
               .reveal(5, 1)
               .output("o", 5, kInt)
               .output("l", 4, kInt);
  // Adds blank source references just to give the list a known length; the last check expects both
  // to reach the protocols model.
  b.program.source_refs.resize(2);
  auto model = compile(b);
  ASSERT_TRUE(model) << model.error().to_string();
  std::vector<std::string> scheme;
  for (const auto& [address, a] : model->input_memory_scheme) scheme.push_back(to_string(address) + " " + a.input + " " + std::to_string(a.sizeof_));
  // Each line is address, name and size. An array takes one slot for itself plus one per element,
  // so v with 3 elements fills 1 to 4 and the tuple t starts at 5 with size 3.
  EXPECT_EQ(scheme, (std::vector<std::string>{"iaddr(0) x 1", "iaddr(1) v 4", "iaddr(5) t 3"}));
  // 1 + 4 + 3 heap addresses reserved by the inputs.
  EXPECT_EQ(protocols_of(*model), (Texts{R"(addr(8) - rty(Integer) = "REV" iaddr(0))"}));
  // A literal is used from its own address space, so the output names laddr(0) and no protocol is
  // emitted for it. Indexing a missing output yields an empty string, which fails the comparison.
  EXPECT_EQ(outputs_of(*model)["l"], "laddr(0) Integer");
  ASSERT_EQ(model->literals.size(), 1u);
  EXPECT_EQ(model->literals[0].name, "ten");
  EXPECT_EQ(model->source_refs.size(), 2u);
}

TEST(Bytecode2ProtocolTest, LinksOfPublicAndSecretValues) {
  auto bytecode = MIR2Bytecode::transform(
      ProgramBuilder().input(1, "i", kInt).input(2, "b", kBool).input(3, "n", kNonZero).input(4, "s", kSecret).program);
  ASSERT_TRUE(bytecode);
  Bytecode2ProtocolContext context(*bytecode);
  // Operations are fed in one at a time, without the full transform, so that the links left in the
  // context can be queried afterwards. Inputs i, b, n and s end up at heap addresses 0 to 3.
  for (const auto& op : bytecode->operations()) ASSERT_TRUE(Bytecode2Protocol::transform_operation(context, op));
  const ProtocolAddress i(0, AddressType::Input), b(1, AddressType::Input);
  // A public integer is linked three times to the same input address: as itself, as a share and as
  // a particle. Reading it in a secret operation therefore needs no adapter.
  EXPECT_EQ(context.protocol_address(addr(0), kInt), i);
  EXPECT_EQ(context.protocol_address(addr(0), kShare), i);
  EXPECT_EQ(context.protocol_address(addr(0), LudraType::new_shamir_particle_integer()), i);
  EXPECT_EQ(context.protocol_address(addr(1), LudraType::new_shamir_share_boolean()), b);
  // A public boolean has a share link but no particle link, since booleans have no particle form.
  EXPECT_FALSE(context.exist_protocol_of_type(addr(1), LudraType::new_shamir_particle_integer()));
  // A non-zero secret arrives as a particle and is not yet available as a share, while the plain
  // secret below is a share from the start.
  EXPECT_TRUE(context.exist_protocol_of_type(addr(2), LudraType::new_shamir_particle_integer()));
  EXPECT_FALSE(context.exist_protocol_of_type(addr(2), kShare));
  EXPECT_TRUE(context.exist_protocol_of_type(addr(3), kShare));

  // Particle to share once; the second request finds the adapter.
  auto first = Bytecode2Protocol::adapted_protocol(context, addr(2), kShare);
  auto second = Bytecode2Protocol::adapted_protocol(context, addr(2), kShare);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  // Loading the inputs emitted no protocols, so the single entry is the conversion, and the
  // repeated request added nothing.
  EXPECT_EQ(context.model().protocols.size(), 1u);

  // No adapter makes a particle of a share, or a public value of a secret.
  for (const auto& [at, type] : {std::pair{addr(3), LudraType::new_shamir_particle_integer()}, std::pair{addr(3), kInt},
                                  std::pair{addr(2), kInt}}) {
    auto r = Bytecode2Protocol::adapted_protocol(context, at, type);
    ASSERT_FALSE(r) << type.to_string();
    EXPECT_EQ(r.error().to_string(), "protocol result cannot be adapted for any adapter");
  }
  // Input s was linked as a share when it was loaded. A second link for the same address and type
  // is rejected even though it names another protocol, so an existing link is not overwritten.
  auto twice = context.create_link_to_protocol(addr(3), ProtocolAddress(7, AddressType::Heap), kShare);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().to_string(), "operation had transformed previously");
}

// Hand-written bytecode with a chain of pointers: the Get at 2 refers to 1, which refers to 0, the
// random value. The reveal reads address 2 and must end up using the protocol of address 0.
TEST(Bytecode2ProtocolTest, PointersResolveToTheirValue) {
  ProgramBytecode bytecode;
  bytecode.add_operation(bytecode::Random{{}, kSecret, addr(0)});
  bytecode.add_operation(bytecode::Get{{}, kSecret, addr(0), addr(1)});
  bytecode.add_operation(bytecode::Get{{}, kSecret, addr(1), addr(2)});
  bytecode.add_operation(bytecode::Reveal{{}, kInt, addr(2), addr(3)});
  // Source and own address are equal, so following the pointer leads back to the same place. The
  // transform must finish and emit nothing for it.
  bytecode.add_operation(bytecode::Get{{}, kSecret, addr(4), addr(4)});  // stands for nothing but itself
  auto model = Bytecode2Protocol::transform(bytecode);
  ASSERT_TRUE(model) << model.error().to_string();
  // Protocol addresses are handed out separately from bytecode addresses: the reveal sits at 3 in
  // the bytecode but gets addr(1), because a Get reserves no protocol address.
  EXPECT_EQ(protocols_of(*model), (Texts{"addr(0) - rty(ShamirShareInteger) = RANDOM",
                                         R"(addr(1) - rty(Integer) = "REV" addr(0))"}));
}

struct FailureCase {
  const char* label;
  ProgramBytecode bytecode;
  Bytecode2ProtocolError::Kind kind;
  std::string text;
};

ProgramBytecode from_mir(const ProgramBuilder& b) {
  auto bytecode = MIR2Bytecode::transform(b.program);
  EXPECT_TRUE(bytecode) << bytecode.error().to_string();
  // After a failed lowering an empty bytecode is returned, so the table can still be built while
  // the test is already marked as failed.
  return bytecode ? std::move(*bytecode) : ProgramBytecode{};
}

// Places the operations at consecutive heap addresses from 0, replacing the blank address each one
// was created with. An operand addr(0) thus means the first operation of the list.
ProgramBytecode with(std::vector<bytecode::Operation> ops) {
  ProgramBytecode bytecode;
  for (std::size_t i = 0; i < ops.size(); ++i) bytecode.add_operation(std::move(ops[i]).with_address(addr(i)));
  return bytecode;
}

// Each case must fail with the given kind and exact text. Doubled endings such as "is
// unimplemented is unimplemented" are expected: the inner message already ends that way and the
// outer error appends its own.
TEST(Bytecode2ProtocolTest, Refuses) {
  using K = Bytecode2ProtocolError::Kind;
  std::vector<FailureCase> cases;
  cases.push_back({"output of a public boolean array", from_mir(ProgramBuilder().input(1, "b", array_of(kBool, 2)).output("o", 1, array_of(kBool, 2))),
                   K::UnimplementedError, "shamir particle boolean is unimplemented is unimplemented"});
  cases.push_back({"cast", with({bytecode::Random{{}, kSecret, {}}, bytecode::Cast{{}, kInt, kInt, addr(0), {}}}),
                   K::OperationNotSupported, "operation cast is not supported"});
  cases.push_back({"share to particle", with({bytecode::Random{{}, kSecret, {}}, bytecode::ShareToParticle{{}, kSecret, addr(0), {}}}),
                   K::OperationNotSupported, "operation share-to-particle is not supported"});
  cases.push_back({"not of an integer", from_mir(ProgramBuilder().input(1, "i", kInt).not_(2, 1, kInt).output("o", 2, kInt)),
                   K::OperationNotSupported, "operation not Integer is not supported is not supported"});
  // With nothing placed behind the empty array, the search for its elements finds no operation. An
  // empty array that is followed by another operation does compile.
  cases.push_back({"empty array as the last operation",
                   from_mir(ProgramBuilder().input(1, "e", array_of(kSecret, 0)).output("o", 1, array_of(kSecret, 0))),
                   K::Logic, "logic error: operation not found: finding array elements"});
  cases.push_back({"random blob", with({bytecode::Random{{}, LudraType::new_secret_blob(), {}}}), K::UnimplementedError,
                   "shamir share blob is unimplemented is unimplemented"});
  // The list holds one operation, at address 0, so operand 5 lies beyond the end of the heap.
  cases.push_back({"operand outside the heap", with({bytecode::Reveal{{}, kInt, addr(5), {}}}), K::BytecodeMemoryOverflow,
                   "out of memory BytecodeAddress(5, Heap): operation not found, trying to get element type"});
  cases.push_back({"output of a secret blob",
                   from_mir(ProgramBuilder().input(1, "b", LudraType::new_secret_blob()).output("o", 1, LudraType::new_secret_blob())),
                   K::UnimplementedError, "shamir share blob is unimplemented is unimplemented"});
  for (auto& c : cases) {
    auto model = Bytecode2Protocol::transform(c.bytecode);
    ASSERT_FALSE(model) << c.label;
    EXPECT_EQ(model.error().kind(), c.kind) << c.label << ": " << model.error().debug_string();
    EXPECT_EQ(model.error().to_string(), c.text) << c.label;
  }
}

TEST(Bytecode2ProtocolTest, AddressProvider) {
  ProtocolAddressProvider provider;
  EXPECT_EQ(*provider.next_available_address(kSecret), ProtocolAddress(0, AddressType::Heap));
  EXPECT_EQ(*provider.next_available_address(array_of(kSecret, 5)), ProtocolAddress(1, AddressType::Heap));
  // Starts at 7 because the array before it took 1 to 6, one slot plus five elements. The tuple
  // takes only 3, one for itself and one for each side: the nested array of 9 counts as a single
  // slot, so the next free address is 10.
  EXPECT_EQ(*provider.next_available_address(tuple_of(array_of(kInt, 9), kInt)), ProtocolAddress(7, AddressType::Heap));
  EXPECT_EQ(provider.next_address, ProtocolAddress(10, AddressType::Heap));
  // The array needs its size plus one, which is the maximum minus 4 and still fits in 64 bits.
  // Adding that to the next address, 10, is what overflows.
  auto huge = provider.next_available_address(array_of(kInt, std::numeric_limits<std::uint64_t>::max() - 5));
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().kind(), Bytecode2ProtocolError::Kind::ProtocolMemoryOverflow);
  EXPECT_EQ(huge.error().to_string(), "memory address overflow");
}

// Checks the three views of an error: to_string for the message, debug_string for kind and raw
// address, and cause for the wrapped error's own text. The cause is the message without the outer
// wording, and the last check shows that it can be absent.
TEST(Bytecode2ProtocolTest, ErrorTexts) {
  EXPECT_EQ(Bytecode2ProtocolError(AddressCountError{}).to_string(), "reading sizeof failed: memory overflow");
  EXPECT_EQ(Bytecode2ProtocolError(AddressCountError{}).cause(), "memory overflow");
  EXPECT_EQ(Bytecode2ProtocolError::operation_not_found(addr(4)).to_string(), "bytecode operation not found addr(4)");
  EXPECT_EQ(Bytecode2ProtocolError::operation_not_found(addr(4)).debug_string(), "OperationNotFound(BytecodeAddress(4, Heap))");
  EXPECT_EQ(Bytecode2ProtocolError::resultant_protocol_not_found().to_string(), "bytecode operation has not been transformed");
  EXPECT_EQ(Bytecode2ProtocolError::unsupported_compound_type().to_string(), "unsupported compound type");
  EXPECT_EQ(Bytecode2ProtocolError::no_compound_type().to_string(), "no compound type");
  EXPECT_EQ(Bytecode2ProtocolError(basic_types::UnimplementedError("shamir share blob")).cause(),
            "shamir share blob is unimplemented");
  EXPECT_EQ(Bytecode2ProtocolError(BytecodeMemoryError::overflow()).cause(), std::nullopt);
}

}  // namespace bytecode2protocol_context_test
}  // namespace jit_compiler
