/*
 * Computes one node's outputs of a program by walking back from each output through its
 * operations, in arithmetic modulo a prime chosen at run time. evaluate_linear picks the template
 * instance for the prime; evaluate first turns down a program with an unsupported operation and
 * then asks a single Evaluator for every output, so results the outputs share are computed once.
 * Each result carries a flag telling whether a share went into it, which decides if a product is
 * possible and if an output may be public. Failures travel up as texts, and the first one ends the
 * run without partial outputs.
 */
#include "linear_program.h"

#include <unordered_map>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "compiler_backend/literal_value.h"
#include "ludra_value/encrypted.h"
#include "ludra_value/literal.h"
#include "math/encoded_modular_number.h"
#include "math/modulus.h"

namespace testing::node_sim::detail {
namespace {

using compiler_backend::Operation;
using compiler_backend::OperationId;
using ludra_value::EncodedValue;
using K = ludra_value::LudraTypeKind;

// Multiplication passes here although a product of two secrets is refused later: whether a factor
// is secret is known only once the inputs are, so Evaluator::evaluate makes that check.
bool is_linear(const Operation& op) {
  return op.is<compiler_backend::InputReference>() || op.is<compiler_backend::LiteralReference>() ||
         op.is<compiler_backend::Addition>() || op.is<compiler_backend::Subtraction>() ||
         op.is<compiler_backend::Multiplication>();
}

// One intermediate result: this node's share of a secret, or a public value every node holds.
template <class P>
struct Term {
  // Sticky: a result is secret as soon as one operand is, so even a secret minus itself stays
  // secret.
  bool secret = false;
  math::ModularNumber<P> n;
};

template <class P>
platform::Result<math::ModularNumber<P>, std::string> from_integer(const mpz_class& v) {
  // The sign is taken off and put back modulo the prime: -3 is read as 3 and negated, which gives
  // p - 3.
  const mpz_class magnitude = v < 0 ? mpz_class(-v) : v;
  auto n = math::ModularNumber<P>::try_from_biguint(magnitude);
  if (!n) return platform::fail(std::string("a literal does not fit the prime"));
  return v < 0 ? -*n : *n;
}

// Keeps references to the program and the inputs, so both must outlive it. One object serves one
// call of evaluate, and its memo holds only for that pair.
template <class P>
class Evaluator {
 public:
  Evaluator(const compiler_backend::ProgramMIR& program, const vzk_sm::EncodedValues& inputs)
      : program_(program), inputs_(inputs) {}

  // Evaluates an operation and, through evaluate, the ones it refers to. depth is the number of
  // operations above it in the chain, so a chain without a circle in a program of n operations
  // gets no further than n - 1. Two operations that refer to each other pass at depths 0, 1 and 2
  // and are stopped at 3.
  platform::Result<Term<P>, std::string> term(OperationId id, std::size_t depth) {
    if (auto done = memo_.find(id); done != memo_.end()) return done->second;
    // A chain longer than the program has operations goes round in a circle.
    if (depth > program_.operations.size()) return platform::fail(std::string("the operations form a cycle"));
    auto it = program_.operations.find(id);
    if (it == program_.operations.end()) return platform::fail(fmt::format("operation {} not found", id.value()));
    auto result = evaluate(it->second, depth);
    // Failures are not kept, because the first one ends the whole evaluation.
    if (result) memo_.emplace(id, *result);
    return result;
  }

 private:
  platform::Result<Term<P>, std::string> evaluate(const Operation& op, std::size_t depth) {
    using namespace compiler_backend;
    if (const auto* input = op.get_if<InputReference>()) return input_term(input->refers_to);
    if (const auto* literal = op.get_if<LiteralReference>()) return literal_term(literal->refers_to);
    // Evaluates left before right and stops at the first failure, so the text reported is the left
    // one's when both would fail.
    auto pair = [&](OperationId l, OperationId r) -> platform::Result<std::pair<Term<P>, Term<P>>, std::string> {
      auto left = term(l, depth + 1);
      if (!left) return platform::fail(std::move(left.error()));
      auto right = term(r, depth + 1);
      if (!right) return platform::fail(std::move(right.error()));
      return std::pair{*left, *right};
    };
    if (const auto* add = op.get_if<Addition>()) {
      auto p = pair(add->left, add->right);
      if (!p) return platform::fail(std::move(p.error()));
      // A public number added to every share moves the secret by the same amount. Shares 7 and 9
      // at points 1 and 2 lie on 5 + 2x; adding 3 gives 10 and 12, which lie on 8 + 2x.
      return Term<P>{p->first.secret || p->second.secret, p->first.n + p->second.n};
    }
    if (const auto* sub = op.get_if<Subtraction>()) {
      auto p = pair(sub->left, sub->right);
      if (!p) return platform::fail(std::move(p.error()));
      return Term<P>{p->first.secret || p->second.secret, p->first.n - p->second.n};
    }
    if (const auto* mul = op.get_if<Multiplication>()) {
      auto p = pair(mul->left, mul->right);
      if (!p) return platform::fail(std::move(p.error()));
      // The product of two shares is a share of a polynomial of twice the degree: it needs a
      // protocol between the nodes.
      if (p->first.secret && p->second.secret) {
        return platform::fail(std::string("Multiplication of two secrets is not supported"));
      }
      // A public factor scales the polynomial and keeps its degree: 7 and 9 on 5 + 2x, times 2,
      // become 14 and 18 on 10 + 4x, shares of 10.
      return Term<P>{p->first.secret || p->second.secret, p->first.n * p->second.n};
    }
    return platform::fail(fmt::format("{} is not supported", op.kind_name()));
  }

  platform::Result<Term<P>, std::string> input_term(const std::string& name) {
    auto it = inputs_.find(name);
    if (it == inputs_.end()) return platform::fail(fmt::format("input {} not provided", name));
    const EncodedValue& form = it->second;
    const math::EncodedModularNumber* number = nullptr;
    bool secret = false;
    switch (form.to_type_kind()) {
      case K::ShamirShareInteger: number = form.get_if<K::ShamirShareInteger>(); secret = true; break;
      case K::ShamirShareUnsignedInteger: number = form.get_if<K::ShamirShareUnsignedInteger>(); secret = true; break;
      case K::Integer: number = form.get_if<K::Integer>(); break;
      case K::UnsignedInteger: number = form.get_if<K::UnsignedInteger>(); break;
      default:
        return platform::fail(fmt::format("input {} of type {} is not supported", name, form.to_type().to_string()));
    }
    // number is set here: each case asks for the very kind the switch has just found, and other
    // kinds have returned.
    auto n = math::Codec<P>::decode(*number);
    if (!n) return platform::fail(fmt::format("input {} does not decode: {}", name, math::to_string(n.error())));
    return Term<P>{secret, *n};
  }

  platform::Result<Term<P>, std::string> literal_term(const std::string& name) {
    for (const auto& literal : program_.literals) {
      if (literal.name != name) continue;
      auto value = compiler_backend::LiteralValueExt::from_str(literal.value, literal.type);
      if (!value) return platform::fail(compiler_backend::to_string(value.error()));
      // Starts as a failure because a result must hold something; the branches below either
      // replace it or return.
      platform::Result<math::ModularNumber<P>, std::string> n = platform::fail(std::string());
      if (const auto* i = value->template get_if<K::Integer>()) {
        n = from_integer<P>(**i);
      } else if (const auto* u = value->template get_if<K::UnsignedInteger>()) {
        n = from_integer<P>(**u);
      } else {
        return platform::fail(fmt::format("literal {} of type {} is not supported", name, literal.type.to_string()));
      }
      if (!n) return platform::fail(std::move(n.error()));
      return Term<P>{false, *n};
    }
    return platform::fail(fmt::format("literal {} not found", name));
  }

  const compiler_backend::ProgramMIR& program_;
  const vzk_sm::EncodedValues& inputs_;
  // Without it a chain of 20 additions, each adding the previous result to itself, would evaluate
  // the lowest operation 2^20 times, about a million.
  std::unordered_map<OperationId, Term<P>> memo_;
};

template <class P>
platform::Result<vzk_sm::EncodedValues, std::string> evaluate(const compiler_backend::ProgramMIR& program,
                                                              const vzk_sm::EncodedValues& inputs) {
  // Done before any arithmetic, so an unsupported operation refuses the program even when no
  // output depends on it.
  if (auto unsupported = unsupported_operation(program)) return platform::fail(std::move(*unsupported));
  Evaluator<P> evaluator(program, inputs);
  vzk_sm::EncodedValues outputs;
  for (const auto& output : program.outputs) {
    // Each output starts again at depth 0, while the memo carries over from the outputs before it.
    auto t = evaluator.term(output.operation_id, 0);
    if (!t) return platform::fail(std::move(t.error()));
    auto encoded = math::Codec<P>::encode(t->n);
    switch (output.type.kind()) {
      // A public result is a constant polynomial's share: every node's form rebuilds to it.
      case K::SecretInteger:
        outputs.emplace(output.name, EncodedValue::new_shamir_share_integer(std::move(encoded)));
        break;
      case K::SecretUnsignedInteger:
        outputs.emplace(output.name, EncodedValue::new_shamir_share_unsigned_integer(std::move(encoded)));
        break;
      case K::Integer:
      case K::UnsignedInteger:
        // A share differs from node to node, so handing it out as the public value would give each
        // node another answer.
        if (t->secret) return platform::fail(fmt::format("output {} is secret but declared public", output.name));
        outputs.emplace(output.name, output.type.kind() == K::Integer
                                         ? EncodedValue::new_integer(std::move(encoded))
                                         : EncodedValue::new_unsigned_integer(std::move(encoded)));
        break;
      default:
        return platform::fail(
            fmt::format("output {} of type {} is not supported", output.name, output.type.to_string()));
    }
  }
  return outputs;
}

}  // namespace

std::optional<std::string> unsupported_operation(const compiler_backend::ProgramMIR& program) {
  if (!program.functions.empty()) return std::string("functions are not supported");
  // In identifier order, so that the refusal names the same operation every time.
  std::optional<std::pair<std::int64_t, std::string>> first;
  for (const auto& [id, op] : program.operations) {
    if (is_linear(op)) continue;
    // Looks through all operations and keeps the lowest identifier: with 7 and 3 both unsupported,
    // 3 is named whichever comes first in the map.
    if (!first || id.value() < first->first) first.emplace(id.value(), fmt::format("{} is not supported", op.kind_name()));
  }
  if (first) return first->second;
  return std::nullopt;
}

platform::Result<vzk_sm::EncodedValues, std::string> evaluate_linear(const compiler_backend::ProgramMIR& program,
                                                                     const vzk_sm::EncodedValues& inputs,
                                                                     math::EncodedModulo prime) {
  // Turns the run-time choice of prime into a template argument, so the arithmetic below it is
  // compiled separately for each prime.
  switch (prime) {
    case math::EncodedModulo::U64SafePrime: return evaluate<math::U64SafePrime>(program, inputs);
    case math::EncodedModulo::U128SafePrime: return evaluate<math::U128SafePrime>(program, inputs);
    case math::EncodedModulo::U256SafePrime: return evaluate<math::U256SafePrime>(program, inputs);
    default: return platform::fail(std::string("programs run over the safe primes only"));
  }
}

}  // namespace testing::node_sim::detail
