/*
 * Pins the byte form of programs: files and records are spelled out by hand, then compared with
 * what is written or fed to the reader. In the layout checked here, numbers are fixed-width
 * little-endian, lists and texts start with a 64-bit count, and kinds and types start with a
 * 32-bit index. Further tests send every operation kind through a round trip, and a whole program
 * through two encodings. The rest give the reader truncated, inconsistent or deeply nested input
 * and expect an error.
 */
#include <gtest/gtest.h>

#include "compiler_backend/program_file.h"
#include "test_programs.h"

namespace compiler_backend {
namespace program_file_test {

using namespace test;
using Bytes = std::vector<std::uint8_t>;

// Little-endian byte builder for expected file contents.
struct B {
  // Being an aggregate, the builder can start from existing bytes, as in B{file}, and append to
  // them. Each method returns the same object, so a chain ends in .bytes, which is copied out
  // before the temporary is gone.
  Bytes bytes;
  B& u32(std::uint32_t v) {
    // The lowest byte goes first: 258 becomes 02 01 00 00.
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  B& u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  B& str(std::string_view s) {
    // The length counts bytes, not characters, and takes eight bytes itself, so "p" occupies nine.
    u64(s.size());
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
  B& add(const Bytes& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return *this;
  }
};

template <class T>
Bytes write(const T& value) {
  auto bytes = encoding::serialize<encoding::ConfigC>(value);
  EXPECT_TRUE(bytes);
  return *bytes;
}

Bytes write_type(const LudraType& type) {
  Bytes out;
  encoding::Writer<encoding::ConfigC> w(out);
  encode(w, type);
  return out;
}

template <class T>
platform::Result<T, encoding::DecodeError> read(const Bytes& bytes) {
  encoding::Reader<encoding::ConfigC> reader(bytes);
  // decode fills an object that already exists, so one has to be made first. An Operation starts
  // out as a Random, which decode replaces; other types start from their empty value.
  T value = [] {
    if constexpr (std::same_as<T, Operation>) {
      return Operation(Random{});
    } else {
      return T{};
    }
  }();
  if (auto ok = decode(reader, value); !ok) return platform::fail(ok.error());
  return value;
}

Bytes input_entry() {  // key 1: InputReference to a, SecretInteger
  // The identifier appears twice, first as the map key and then inside the record after the kind
  // index 14. The entry takes 8 + 4 + 8 + 9 + 4 + 8 = 41 bytes.
  return B{}.u64(1).u32(14).u64(1).str("a").u32(3).u64(0).bytes;
}
Bytes reveal_entry() {  // key 2: Reveal of 1, Integer
  // Kind index 26, then identifier 2, operand 1, type and source reference: 40 bytes with the key.
  return B{}.u64(2).u32(26).u64(2).u64(1).u32(0).u64(0).bytes;
}

Bytes sample_file(bool input_first) {
  B b;
  b.u64(0);                                                      // functions
  b.u64(1).str("p").u64(0);                                      // parties
  b.u64(1).u32(3).str("p").str("a").str("").u64(0);              // inputs
  b.u64(0);                                                      // literals
  b.u64(1).str("o").u64(2).str("p").u32(0).u64(0);               // outputs
  // The entries of the operations map may come in either order; the sections around it have fixed
  // places.
  b.u64(2).add(input_first ? input_entry() : reveal_entry()).add(input_first ? reveal_entry() : input_entry());
  b.u64(0);                                                      // source files
  b.u64(0);                                                      // source refs
  return b.bytes;
}

TEST(ProgramFileTest, EmptyProgramIsEightZeroCounts) {
  // Eight counts of eight bytes each.
  const Bytes zeros(64, 0);
  EXPECT_EQ(ProgramMIR{}.to_bytes(), zeros);

  auto read_back = ProgramMIR::from_bytes(zeros);
  ASSERT_TRUE(read_back);
  EXPECT_EQ(*read_back, ProgramMIR{});

  Bytes trailing = zeros;
  // Bytes after the last section are ignored and do not make reading fail.
  trailing.insert(trailing.end(), {0xDE, 0xAD, 0xBE, 0xEF});
  auto with_trailing = ProgramMIR::from_bytes(trailing);
  ASSERT_TRUE(with_trailing);
  EXPECT_EQ(*with_trailing, ProgramMIR{});

  // One byte less leaves the eighth count incomplete.
  EXPECT_FALSE(ProgramMIR::from_bytes(Bytes(63, 0)));
}

TEST(ProgramFileTest, SampleProgramInBothKeyOrders) {
  const ProgramMIR expected = sample_program();
  for (bool input_first : {true, false}) {
    const Bytes file = sample_file(input_first);
    // The sections add up to 8 + 25 + 46 + 8 + 46 + 89 + 8 + 8 = 238; the 89 are the operation
    // count and the entries of 41 and 40 bytes.
    ASSERT_EQ(file.size(), 238U);
    auto program = ProgramMIR::from_bytes(file);
    ASSERT_TRUE(program) << program.error().to_string();
    EXPECT_EQ(*program, expected);
  }
  const Bytes written = expected.to_bytes();
  // The order in which the map is written is not part of the format, so either file is a correct
  // result.
  EXPECT_TRUE(written == sample_file(true) || written == sample_file(false));
}

TEST(ProgramFileTest, EveryProperPrefixOfTheSampleFails) {
  const Bytes file = sample_file(true);
  // Stops one short of the full size, since the whole file reads successfully. Wherever the cut
  // falls, inside a count, a text or a record, the error is the same.
  for (std::size_t n = 0; n < file.size(); ++n) {
    const Bytes prefix(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
    auto program = ProgramMIR::from_bytes(prefix);
    ASSERT_FALSE(program) << "prefix of " << n << " bytes";
    EXPECT_EQ(program.error().to_string(), "io error: unexpected end of input");
  }
}

TEST(ProgramFileTest, RecordLayouts) {
  struct Case {
    const char* label;
    Bytes written;
    Bytes expected;
  };
  // These 36 bytes serve three cases: the bare record, the same record as an Operation with its
  // kind index in front, and LessThan, which has the same fields behind a different index.
  const Addition addition{op(7), op(3), op(5), LudraType::new_integer(), at(2)};
  const Bytes addition_bytes = B{}.u64(7).u64(3).u64(5).u32(0).u64(2).bytes;
  // With one entry there is only one possible byte order, so the map can be compared exactly.
  OperationMap one_entry;
  add(one_entry, input_ref(1, "a", LudraType::new_secret_integer()));

  // Each case fixes the order of fields as written, which must not change if existing files are to
  // stay readable. An array writes its element type before its length: an array of 3 integers is
  // index 14, index 0, then the 64-bit 3. Empty lists and texts still write their zero count.
  const Case cases[] = {
      {"party", write(Party{"p1", at(0)}), B{}.str("p1").u64(0).bytes},
      {"integer type", write_type(LudraType::new_integer()), B{}.u32(0).bytes},
      {"array type", write_type(array_of(LudraType::new_integer(), 3)), B{}.u32(14).u32(0).u64(3).bytes},
      {"tuple type", write_type(tuple_of(LudraType::new_boolean(), LudraType::new_secret_integer())),
       B{}.u32(15).u32(2).u32(3).bytes},
      {"operations map", write(one_entry), B{}.u64(1).add(input_entry()).bytes},
      {"addition record", write(addition), addition_bytes},
      {"addition operation", write(Operation(addition)), B{}.u32(4).add(addition_bytes).bytes},
      {"less-than operation",
       write(Operation(LessThan{op(7), op(3), op(5), LudraType::new_integer(), at(2)})),
       B{}.u32(7).add(addition_bytes).bytes},
      {"not", write(Not{op(5), op(3), LudraType::new_boolean(), at(0)}), B{}.u64(5).u64(3).u32(2).u64(0).bytes},
      {"random", write(Random{op(1), LudraType::new_secret_integer(), at(4)}), B{}.u64(1).u32(3).u64(4).bytes},
      {"tuple accessor right",
       write(TupleAccessor{op(1), TupleIndex::Right, op(2), LudraType::new_integer(), at(0)}),
       B{}.u64(1).u32(1).u64(2).u32(0).u64(0).bytes},
      {"call without arguments",
       write(LudraFunctionCall{op(1), op(2), LudraType::new_integer(), at(3), {}}),
       B{}.u64(1).u64(2).u32(0).u64(3).u64(0).bytes},
      {"call with arguments",
       write(LudraFunctionCall{op(1), op(2), LudraType::new_integer(), at(3), {op(5), op(6)}}),
       B{}.u64(1).u64(2).u32(0).u64(3).u64(2).u64(5).u64(6).bytes},
      {"new without elements", write(New{op(1), LudraType::new_integer(), {}, at(3)}),
       B{}.u64(1).u32(0).u64(0).u64(3).bytes},
      {"cast: to before target",
       write(Cast{op(1), LudraType::new_boolean(), op(2), LudraType::new_integer(), at(3)}),
       B{}.u64(1).u32(2).u64(2).u32(0).u64(3).bytes},
      {"empty refers_to", write(LiteralReference{op(1), "", LudraType::new_integer(), at(0)}),
       B{}.u64(1).u64(0).u32(0).u64(0).bytes},
      {"invalid identifier", write(OperationId(-1)), Bytes(8, 0xFF)},
      {"source ref", write(SourceRef{"f", 1, 2, 3}), B{}.str("f").u32(1).u32(2).u32(3).bytes},
  };
  for (const auto& c : cases) EXPECT_EQ(c.written, c.expected) << c.label;

  // Identifiers are signed, so eight FF bytes read back as -1 and not as a huge positive number.
  auto minus_one = read<OperationId>(Bytes(8, 0xFF));
  ASSERT_TRUE(minus_one);
  EXPECT_EQ(*minus_one, OperationId(-1));
}

TEST(ProgramFileTest, TruncatedRecordFails) {
  const Bytes bytes = write(Addition{op(7), op(3), op(5), LudraType::new_integer(), at(2)});
  // The missing byte is the last of the source reference index, so every earlier field can still
  // be read.
  const Bytes short_by_one(bytes.begin(), bytes.end() - 1);
  auto record = read<Addition>(short_by_one);
  ASSERT_FALSE(record);
  EXPECT_EQ(record.error().to_string(), "io error: unexpected end of input");
}

TEST(ProgramFileTest, RefusesBadVariantIndexesAndTexts) {
  struct Case {
    const char* label;
    Bytes program;
    const char* error;
  };
  const Bytes empty_head = B{}.u64(0).u64(0).u64(0).u64(0).u64(0).bytes;  // up to the outputs
  // Each index is one past the last valid one. After the head come a count of 1 and key 1; the
  // type case then goes through a Random (24) and the tuple case through a TupleAccessor (22) to
  // reach the bad index.
  const Case cases[] = {
      {"operation kind 32", B{}.add(empty_head).u64(1).u64(1).u32(32).bytes,
       "invalid value: integer `32`, expected variant index 0 <= i < 32"},
      {"type index 16", B{}.add(empty_head).u64(1).u64(1).u32(24).u64(1).u32(16).u64(0).bytes,
       "invalid value: integer `16`, expected variant index 0 <= i < 16"},
      {"tuple index 2", B{}.add(empty_head).u64(1).u64(1).u32(22).u64(1).u32(2).bytes,
       "invalid value: integer `2`, expected variant index 0 <= i < 2"},
  };
  for (const auto& c : cases) {
    Bytes padded = c.program;  // room for the rest of the entry, so the count itself is plausible
    padded.resize(padded.size() + 64, 0);
    auto program = ProgramMIR::from_bytes(padded);
    ASSERT_FALSE(program) << c.label;
    EXPECT_EQ(program.error().to_string(), c.error) << c.label;
  }

  // A party name holding the lone byte FF.
  Bytes bad_text = B{}.u64(0).u64(1).u64(1).bytes;
  bad_text.push_back(0xFF);
  // Supplies the party's source reference and the six remaining counts, so the invalid text is the
  // sole reason for refusal.
  bad_text = B{bad_text}.u64(0).u64(0).u64(0).u64(0).u64(0).u64(0).u64(0).bytes;
  auto program = ProgramMIR::from_bytes(bad_text);
  ASSERT_FALSE(program);
  // Only the start is compared, which leaves the detail after it free to change.
  EXPECT_TRUE(program.error().to_string().starts_with("string is not valid utf8")) << program.error().to_string();

  // Variant indexes 0 and 1 of a tuple accessor read as Left and Right.
  for (std::uint32_t index : {0U, 1U}) {
    auto accessor = read<TupleAccessor>(B{}.u64(1).u32(index).u64(2).u32(0).u64(0).bytes);
    ASSERT_TRUE(accessor);
    EXPECT_EQ(accessor->index, index == 0 ? TupleIndex::Left : TupleIndex::Right);
  }
}

TEST(ProgramFileTest, LaterDuplicateKeyWins) {
  Bytes file = B{}.u64(0).u64(0).u64(0).u64(0).u64(0).bytes;
  // Both entries have key 1 and hold a Random; the first has type index 0 and the second 3, so the
  // surviving type shows which was kept.
  file = B{file}.u64(2).u64(1).u32(24).u64(1).u32(0).u64(0).u64(1).u32(24).u64(1).u32(3).u64(0).bytes;
  // source files given out of order
  file = B{file}.u64(2).str("b.py").str("B").str("a.py").str("A").u64(0).bytes;
  auto program = ProgramMIR::from_bytes(file);
  ASSERT_TRUE(program) << program.error().to_string();
  ASSERT_EQ(program->operations.size(), 1U);
  EXPECT_EQ(program->operations.at(op(1)).ty(), LudraType::new_secret_integer());
  // Source files are held sorted by path, whatever order the input gave them in.
  EXPECT_EQ(program->source_files.begin()->first, "a.py");
  // An entry is 8 + 4 + 8 + 4 + 8 = 32 bytes. Reordering the source files does not change the
  // length, so the dropped duplicate explains the whole difference.
  EXPECT_EQ(program->to_bytes().size(), file.size() - 32);  // one entry of 32 bytes less
}

// One record of every kind, with distinct field values and nested types.
std::vector<Operation> one_of_each_kind() {
  const LudraType arr = array_of(tuple_of(LudraType::new_secret_integer(), LudraType::new_boolean()), 4);
  // The order must follow the variant indexes, because the round-trip test takes the position as
  // the expected index. Some values sit at the limits: the largest unsigned array index, the
  // smallest signed identifier, and a call whose arguments include -1 and a repeated 4. One input
  // name holds a quote and a character of two UTF-8 bytes.
  return {
      Reduce{op(1), op(2), op(3), op(4), arr, at(5)},
      Map{op(1), op(2), op(3), arr, at(4)},
      Unzip{op(1), op(2), arr, at(3)},
      Zip{op(1), op(2), op(3), arr, at(4)},
      Addition{op(1), op(2), op(3), LudraType::new_secret_integer(), at(4)},
      Subtraction{op(1), op(2), op(3), LudraType::new_integer(), at(4)},
      Multiplication{op(1), op(2), op(3), LudraType::new_integer(), at(4)},
      LessThan{op(1), op(2), op(3), LudraType::new_secret_boolean(), at(4)},
      LessOrEqualThan{op(1), op(2), op(3), LudraType::new_boolean(), at(4)},
      GreaterThan{op(1), op(2), op(3), LudraType::new_boolean(), at(4)},
      GreaterOrEqualThan{op(1), op(2), op(3), LudraType::new_boolean(), at(4)},
      PublicOutputEquality{op(1), op(2), op(3), LudraType::new_boolean(), at(4)},
      Equals{op(1), op(2), op(3), LudraType::new_secret_boolean(), at(4)},
      Cast{op(1), LudraType::new_unsigned_integer(), op(2), arr, at(3)},
      InputReference{op(1), "in\"put\u00e9", arr, at(2)},
      LiteralReference{op(1), "lit", LudraType::new_integer(), at(2)},
      LudraFunctionArgRef{op(1), op(2), "arg", arr, at(3)},
      Modulo{op(1), op(2), op(3), LudraType::new_integer(), at(4)},
      Power{op(1), op(2), op(3), LudraType::new_integer(), at(4)},
      Division{op(1), op(2), op(3), LudraType::new_integer(), at(4)},
      LudraFunctionCall{op(1), op(2), arr, at(3), {op(4), op(-1), op(4)}},
      ArrayAccessor{op(1), std::numeric_limits<std::uint64_t>::max(), op(2), LudraType::new_integer(), at(3)},
      TupleAccessor{op(1), TupleIndex::Right, op(2), LudraType::new_boolean(), at(3)},
      New{op(1), arr, {op(2), op(3)}, at(4)},
      Random{op(1), LudraType::new_secret_blob(), at(2)},
      IfElse{op(1), op(2), op(3), op(4), LudraType::new_integer(), at(5)},
      Reveal{op(1), op(2), LudraType::new_integer(), at(3)},
      Not{op(1), op(2), LudraType::new_secret_boolean(), at(3)},
      LeftShift{op(1), op(2), op(3), LudraType::new_integer(), at(4)},
      RightShift{op(1), op(2), op(3), LudraType::new_integer(), at(4)},
      TruncPr{op(1), op(2), op(3), LudraType::new_secret_integer(), at(4)},
      InnerProduct{op(std::numeric_limits<std::int64_t>::min()), op(2), op(3), LudraType::new_integer(), at(4)},
  };
}

TEST(ProgramFileTest, EveryKindRoundTrips) {
  const auto ops = one_of_each_kind();
  // Fails when a kind is added without a sample record here, so none goes untested.
  ASSERT_EQ(ops.size(), kOperationKindCount);
  for (std::uint32_t i = 0; i < ops.size(); ++i) {
    ASSERT_EQ(ops[i].kind_index(), i);
    const Bytes bytes = write(ops[i]);
    // The first byte is the low byte of the kind index, which holds all of it since the indexes
    // stay below 256.
    ASSERT_EQ(bytes[0], i) << ops[i].kind_name();
    auto back = read<Operation>(bytes);
    ASSERT_TRUE(back) << ops[i].kind_name();
    EXPECT_EQ(*back, ops[i]) << ops[i].kind_name();
  }
}

TEST(ProgramFileTest, WholeProgramRoundTripsInBothConfigurations) {
  ProgramMIR p = sample_program();
  p.literals.push_back(Literal{"ten", "10", LudraType::new_integer()});
  p.source_files = {{"main.py", "a = 1\n"}, {"lib.py", ""}};
  p.source_refs = {SourceRef{"main.py", 1, 0, 5}};
  LudraFunction f;
  f.id = op(50);
  f.function = "f";
  f.args = {LudraFunctionArg{"x", array_of(LudraType::new_integer(), 2), at(0)}};
  f.return_operation_id = op(3);
  f.return_type = tuple_of(LudraType::new_integer(), LudraType::new_boolean());
  std::int64_t key = 100;
  for (auto operation : one_of_each_kind()) {
    // The samples share identifiers, so each gets the number it is stored under. The key must be
    // advanced only after set_id has used it, or record and key would differ; the 32 records end
    // up as 100 to 131.
    operation.set_id(op(key));
    f.operations.insert_or_assign(op(key++), std::move(operation));
  }
  p.functions.push_back(f);

  const Bytes fixed = p.to_bytes();
  auto back = ProgramMIR::from_bytes(fixed);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, p);
  // Sizes are compared instead of bytes because the maps may be written in another order after
  // reading.
  EXPECT_EQ(back->to_bytes().size(), fixed.size());

  // The other configuration has no call of its own on the program and goes through the generic
  // functions, which shows that the encoding of the records is not tied to one configuration.
  auto compact = encoding::serialize<encoding::ConfigA>(p);
  ASSERT_TRUE(compact);
  auto compact_back = encoding::deserialize<encoding::ConfigA, ProgramMIR>(*compact);
  ASSERT_TRUE(compact_back) << compact_back.error().to_string();
  EXPECT_EQ(*compact_back, p);
}

// A Random operation of a type nested `depth` deep (arrays around a primitive).
Bytes nested_type_program(std::size_t depth) {
  B b;
  b.u64(0).u64(0).u64(0).u64(0).u64(0).u64(1).u64(1).u32(24).u64(1);
  // An array's index comes before its element type and its length after it, so all indexes come
  // first and all lengths last. Depth 3 gives 14, 14, 0, then 1, 1.
  for (std::size_t i = 1; i < depth; ++i) b.u32(14);
  b.u32(0);
  for (std::size_t i = 1; i < depth; ++i) b.u64(1);
  // The operation's source reference, then empty source files and source refs.
  b.u64(0).u64(0).u64(0);
  return b.bytes;
}

TEST(ProgramFileTest, TypeNestingIsBoundedWhileReading) {
  // The primitive counts as a level, so 100 means 99 arrays around an integer.
  auto at_limit = ProgramMIR::from_bytes(nested_type_program(100));
  ASSERT_TRUE(at_limit) << at_limit.error().to_string();
  EXPECT_EQ(at_limit->operations.at(op(1)).ty().recursion_depth(), 100U);

  // 101 is the first depth refused. The million-deep type shows that the limit applies during the
  // descent: recursing through all of it before checking could exhaust the stack.
  for (std::size_t depth : {101U, 1000000U}) {
    auto too_deep = ProgramMIR::from_bytes(nested_type_program(depth));
    ASSERT_FALSE(too_deep) << depth;
    EXPECT_EQ(too_deep.error().to_string(), "maximum recursion depth of 100 exceeded");
  }
}

TEST(ProgramFileTest, FalseCountsFailWithoutLargeReservations) {
  // Counts that promise far more than the input holds, in each list and map of the program.
  for (std::size_t field = 0; field < 8; ++field) {
    B b;
    // One count is 2^40 while the file has 64 bytes in total, so reading must stop at the end of
    // the input and not reserve memory for the promised elements.
    for (std::size_t i = 0; i < 8; ++i) b.u64(i == field ? (std::uint64_t{1} << 40) : 0);
    auto program = ProgramMIR::from_bytes(b.bytes);
    ASSERT_FALSE(program) << field;
    EXPECT_EQ(program.error().to_string(), "io error: unexpected end of input") << field;
    B huge;
    // With the largest 64-bit count, multiplying by an element size would overflow, so a size
    // check must not rely on that product. Only the failure is checked here, not its text.
    for (std::size_t i = 0; i < 8; ++i) huge.u64(i == field ? ~std::uint64_t{0} : 0);
    EXPECT_FALSE(ProgramMIR::from_bytes(huge.bytes)) << field;
  }
  // A count the input could hold if every element were minimal, followed by garbage.
  B b;
  // A party takes at least 16 bytes, an empty name's count plus a source reference, so 100000
  // parties would just fit. The FF bytes then give the first name an impossible length, and
  // reading fails there.
  b.u64(0).u64(100000);
  b.bytes.resize(b.bytes.size() + 100000 * 16, 0xFF);
  EXPECT_FALSE(ProgramMIR::from_bytes(b.bytes));
}

}  // namespace program_file_test
}  // namespace compiler_backend
