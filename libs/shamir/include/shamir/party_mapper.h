#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "basic_types/party_id.h"
#include "encoding/serialize.h"
#include "math/field.h"
#include "math/gf256.h"
#include "math/prime_field.h"
#include "platform/result.h"

namespace shamir {

using basic_types::PartyId;

struct TooManyParties {
  friend bool operator==(const TooManyParties&, const TooManyParties&) = default;
};
inline std::string_view to_string(const TooManyParties&) { return "too many parties"; }
inline std::string_view debug_string(const TooManyParties&) { return "TooManyParties"; }

// A unit structure: nothing on the wire.
template <encoding::WireWriter W>
void encode(W&, const TooManyParties&) {}
template <encoding::WireReader R>
platform::Result<void, encoding::DecodeError> decode(R&, TooManyParties&) {
  return {};
}

// Gives the parties of a cluster the abscissas 1 ... n in party-id order, so that every holder of
// the same party set derives the same assignment and shares travel without their abscissas.
// Zero is never assigned: the secret lies there.
template <math::Field F>
class PartyMapper {
 public:
  using Inner = typename F::Inner;

  static platform::Result<PartyMapper, TooManyParties> create(std::vector<PartyId> parties);

  [[nodiscard]] std::size_t party_count() const { return parties_.size(); }
  // In party-id order.
  [[nodiscard]] const std::vector<PartyId>& parties() const { return parties_; }
  // In increasing order; pairs up with parties() position by position.
  [[nodiscard]] const std::vector<Inner>& abscissas() const { return abscissas_; }

  [[nodiscard]] const Inner* abscissa(const PartyId& party) const;
  [[nodiscard]] const PartyId* party(const Inner& abscissa) const;

  // Out of line, so that the instances compiled once in the library are the only ones.
  PartyMapper(const PartyMapper&);
  PartyMapper(PartyMapper&&) noexcept;
  PartyMapper& operator=(const PartyMapper&);
  PartyMapper& operator=(PartyMapper&&) noexcept;
  ~PartyMapper();

 private:
  PartyMapper() = default;
  std::map<PartyId, Inner> by_party_;
  std::map<Inner, PartyId> by_abscissa_;
  std::vector<PartyId> parties_;
  std::vector<Inner> abscissas_;
};

template <math::Field F>
platform::Result<PartyMapper<F>, TooManyParties> PartyMapper<F>::create(std::vector<PartyId> parties) {
  std::stable_sort(parties.begin(), parties.end());
  const std::size_t n = parties.size();
  if (n >= std::numeric_limits<std::uint32_t>::max()) return platform::fail(TooManyParties{});
  auto values = F::inner_elements(static_cast<std::uint32_t>(n + 1));
  if (!values) return platform::fail(TooManyParties{});
  PartyMapper mapper;
  for (std::size_t k = 0; k < n; ++k) {
    const Inner& x = (*values)[k + 1];
    // A party named twice keeps its later abscissa; the earlier one then belongs to nobody.
    if (auto it = mapper.by_party_.find(parties[k]); it != mapper.by_party_.end()) {
      mapper.by_abscissa_.erase(it->second);
      it->second = x;
    } else {
      mapper.by_party_.emplace(parties[k], x);
    }
    mapper.by_abscissa_.emplace(x, parties[k]);
  }
  for (const auto& [party, x] : mapper.by_party_) {
    mapper.parties_.push_back(party);
    mapper.abscissas_.push_back(x);
  }
  return mapper;
}

template <math::Field F>
const typename F::Inner* PartyMapper<F>::abscissa(const PartyId& party) const {
  const auto it = by_party_.find(party);
  return it == by_party_.end() ? nullptr : &it->second;
}

template <math::Field F>
const PartyId* PartyMapper<F>::party(const Inner& abscissa) const {
  const auto it = by_abscissa_.find(abscissa);
  return it == by_abscissa_.end() ? nullptr : &it->second;
}

template <math::Field F>
PartyMapper<F>::PartyMapper(const PartyMapper&) = default;
template <math::Field F>
PartyMapper<F>::PartyMapper(PartyMapper&&) noexcept = default;
template <math::Field F>
PartyMapper<F>& PartyMapper<F>::operator=(const PartyMapper&) = default;
template <math::Field F>
PartyMapper<F>& PartyMapper<F>::operator=(PartyMapper&&) noexcept = default;
template <math::Field F>
PartyMapper<F>::~PartyMapper() = default;

extern template class PartyMapper<math::PrimeField<math::U64SafePrime>>;
extern template class PartyMapper<math::PrimeField<math::U128SafePrime>>;
extern template class PartyMapper<math::PrimeField<math::U256SafePrime>>;
extern template class PartyMapper<math::PrimeField<math::U64SophiePrime>>;
extern template class PartyMapper<math::PrimeField<math::U128SophiePrime>>;
extern template class PartyMapper<math::PrimeField<math::U256SophiePrime>>;
extern template class PartyMapper<math::BinaryExtField>;

}  // namespace shamir
