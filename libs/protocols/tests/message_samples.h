/*
 * Generates sample values for a message type by walking its structure at compile time, then sends
 * each through the encoder and back. The function all<T> picks a branch by the kind of T; for a
 * closed set it calls add_cases, which calls all again for each payload type until plain values
 * are reached. The X-macro lists name the types, so a test passes in a macro and gets one
 * expansion per type. Sample counts add up over cases, which lets tests pin the totals.
 */
#pragma once

// Builds sample messages of every case of a message type, nested to full depth, and checks that a
// message survives writing and reading byte for byte.

#include <gtest/gtest.h>

#include <array>
#include <concepts>
#include <type_traits>
#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

#include "encoding/serialize.h"
#include "protocols/online_state_messages.h"
#include "protocols/preprocessing_state_messages.h"

namespace protocols::samples {

// Every closed set of protocol state messages with its number of cases.
#define TAVRIX_PRIMITIVE_CLOSED_SETS(X) \
  X(Ran2qStateMessage, 2)               \
  X(InvRanStateMessage, 3)              \
  X(RanBitStateMessage, 3)              \
  X(RanBitwiseStateMessage, 4)          \
  X(RanQuaternaryStateMessage, 2)

// The second argument is the number of cases. Round-trip tests ignore it, while the tag test uses
// it to pick out the sets with one case, so it must follow the Case enum.
#define TAVRIX_PREPROCESSING_CLOSED_SETS(X)   \
  X(AlphaStateMessage, 1)                     \
  X(ExpStateMessage, 3)                       \
  X(LambdaStateMessage, 5)                    \
  X(PrepPrefixMultStateMessage, 2)            \
  X(PrepCompareStateMessage, 6)               \
  X(PrepTruncPrStateMessage, 1)               \
  X(PrepModulo2mStateMessage, 2)              \
  X(PrepModuloStateMessage, 2)                \
  X(PrepDivisionIntegerSecretStateMessage, 3) \
  X(PrepPolyEvalStateMessage, 3)              \
  X(PrepPrivateOutputEqualityStateMessage, 2) \
  X(PrepPublicOutputEqualityStateMessage, 2)  \
  X(PrepShareToParticleStateMessage, 2)

#define TAVRIX_ONLINE_CLOSED_SETS(X)              \
  X(CompareStateMessage, 3)                       \
  X(Modulo2mStateMessage, 2)                      \
  X(ModuloStateMessage, 3)                        \
  X(DivisionIntegerPublicDivisorStateMessage, 1)  \
  X(TruncPrStateMessage, 1)                       \
  X(MultTruncStateMessage, 2)                     \
  X(DivisionIntegerSecretDivisorStateMessage, 10) \
  X(ModuloIntegerSecretDivisorStateMessage, 2)    \
  X(IfElseStateMessage, 1)                        \
  X(PolyEvalStateMessage, 1)                      \
  X(PrivateOutputEqualityStateMessage, 2)         \
  X(PublicOutputEqualityStateMessage, 1)          \
  X(ShareToParticleStateMessage, 1)

#define TAVRIX_PROTOCOL_CLOSED_SETS(X) \
  TAVRIX_PRIMITIVE_CLOSED_SETS(X)      \
  TAVRIX_PREPROCESSING_CLOSED_SETS(X)  \
  TAVRIX_ONLINE_CLOSED_SETS(X)

// Entries have one argument, so a macro used on both kinds of list must accept a missing count. A
// type with a comma outside parentheses would be split into two arguments here.
#define TAVRIX_PROTOCOL_WRAPPERS(X)      \
  X(RevealStateMessage<Element>)         \
  X(RevealStateMessage<std::uint8_t>)    \
  X(RanStateMessage<Element>)            \
  X(RanStateMessage<std::uint8_t>)       \
  X(ShamirStateMessage<Element>)         \
  X(MultStateMessage)                    \
  X(PubMultStateMessage)                 \
  X(DiceStateMessage)                    \
  X(Reveal2qStateMessage)

// Detects closed sets by their case_count member; the branches of all<T> rely on it to tell them
// from wrappers.
template <class T>
concept HasCases = requires { T::case_count; };
template <class T>
concept HasField = requires { typename T::field_type; };
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsPair : std::false_type {};
template <class A, class B>
struct IsPair<std::pair<A, B>> : std::true_type {};

// A field element of the 64-bit prime whose value bytes start with `seed`.
inline Element element(std::uint8_t seed) {
  // The seed is the first of eight value bytes, so different seeds give different elements; seed 3
  // is written as 03, six zeros and 80.
  return Element::new_unchecked({seed, 0, 0, 0, 0, 0, 0, 0x80}, math::EncodedModulo::U64SafePrime);
}

// Every case of T, each payload in every sampled form: lists of 0, 1 and 2 elements, integers that
// take 1, 3 and 5 bytes in variable-length form.
template <class T>
std::vector<T> all();

template <class T, std::size_t... I>
void add_cases(std::vector<T>& out, std::index_sequence<I...>) {
  (
      [&] {
        for (auto& payload : all<typename T::template Payload<I>>()) out.push_back(T::template make<I>(std::move(payload)));
      }(),
      ...);
}

// The number of samples follows from the structure: a list gives 3, so RanBitStateMessage with
// three list cases gives 9, and RanBitwiseStateMessage gives 9 + 3 + 3 + 3 = 18.
template <class T>
std::vector<T> all() {
  if constexpr (std::same_as<T, Element>) {
    return {element(1), element(2)};
  } else if constexpr (std::same_as<T, std::uint8_t>) {
    return {7, 9};
  } else if constexpr (std::same_as<T, std::uint32_t>) {
    return {0, 300, 70000};
  } else if constexpr (std::same_as<T, std::monostate>) {
    return {std::monostate{}};
  } else if constexpr (std::same_as<T, std::array<std::uint8_t, 32>>) {
    std::array<std::uint8_t, 32> a{};
    // Runs from E0 to FF, so all 32 bytes differ and a shifted or reordered array would show.
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>(0xE0 + i);
    return {a};
  } else if constexpr (IsVector<T>::value) {
    auto e = all<typename T::value_type>();
    // Braces select the initializer-list constructor, so for bytes T{e[0]} is a list holding 7,
    // not seven zero bytes.
    return {T{}, T{e[0]}, T{e[0], e[1]}};
  } else if constexpr (IsPair<T>::value) {
    auto a = all<typename T::first_type>();
    auto b = all<typename T::second_type>();
    std::vector<T> out;
    // Pairs are zipped, not crossed: the first member sets the count and the second cycles. Six
    // first values with 0, 300, 70000 use each integer twice; second values beyond the first
    // member's count would go unused.
    for (std::size_t i = 0; i < a.size(); ++i) out.emplace_back(a[i], b[i % b.size()]);
    return out;
  } else if constexpr (HasCases<T>) {
    std::vector<T> out;
    add_cases(out, std::make_index_sequence<T::case_count>{});
    return out;
  } else if constexpr (requires { sample_values(std::type_identity<T>{}); }) {
    // Records of other libraries supply their own samples, found by argument lookup.
    return sample_values(std::type_identity<T>{});
  } else {
    // Anything left must be a wrapper; a type of no known kind stops the build here.
    static_assert(HasField<T>);
    std::vector<T> out;
    for (auto& f : all<typename T::field_type>()) out.emplace_back(std::move(f));
    return out;
  }
}

// Writes, reads back (consuming every byte) and writes again; the two writings must agree.
template <class Config, class T>
void expect_round_trip(const T& value, const char* type_name) {
  auto bytes = encoding::serialize<Config>(value);
  ASSERT_TRUE(bytes) << type_name;
  // A Reader is used directly so that the bytes left over can be checked after the read.
  encoding::Reader<Config> reader(*bytes);
  auto back = reader.template read<T>();
  ASSERT_TRUE(back) << type_name << ": " << back.error().to_string();
  EXPECT_EQ(reader.remaining(), 0u) << type_name;
  EXPECT_TRUE(*back == value) << type_name;
  // Comparing the second writing catches a difference in encoding that operator== does not look
  // at.
  auto again = encoding::serialize<Config>(*back);
  ASSERT_TRUE(again) << type_name;
  EXPECT_EQ(*again, *bytes) << type_name;
}

template <class T>
void expect_all_round_trip(const char* type_name) {
  // A failed ASSERT leaves only expect_round_trip, so the remaining samples and the other
  // configuration still run.
  for (const auto& v : all<T>()) {
    expect_round_trip<encoding::ConfigA>(v, type_name);
    expect_round_trip<encoding::ConfigC>(v, type_name);
  }
}

}  // namespace protocols::samples
