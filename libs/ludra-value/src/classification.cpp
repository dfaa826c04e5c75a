/*
 * Counts the primitive leaves of a type, weighting each by the sizes of the arrays around it, and
 * answers share and particle questions from those counts. One stack-based walk feeds both
 * counters: elements_count sorts leaf kinds into categories and fails on a secret blob, while
 * primitive_elements_count ignores categories and cannot fail. The particle and share queries rest
 * on elements_count and turn its failure into zero or false.
 */
#include "ludra_value/classification.h"

#include <utility>
#include <vector>

namespace ludra_value {

std::string_view to_string(SizeOfError e) {
  return e == SizeOfError::MemoryOverflow ? "memory overflow" : "unexpected";
}

namespace {

enum class Sort { Public, Particle, Share, Blob, Compound };

Sort sort_of(LudraTypeKind kind) {
  switch (kind) {
    case LudraTypeKind::Integer:
    case LudraTypeKind::UnsignedInteger:
    case LudraTypeKind::Boolean:
      return Sort::Public;
    // Non-zero secrets count as particles, whereas the plain secrets below count as shares.
    case LudraTypeKind::SecretNonZeroInteger:
    case LudraTypeKind::SecretNonZeroUnsignedInteger:
    case LudraTypeKind::ShamirParticleInteger:
    case LudraTypeKind::ShamirParticleUnsignedInteger:
      return Sort::Particle;
    case LudraTypeKind::SecretInteger:
    case LudraTypeKind::SecretUnsignedInteger:
    case LudraTypeKind::SecretBoolean:
    case LudraTypeKind::ShamirShareInteger:
    case LudraTypeKind::ShamirShareUnsignedInteger:
    case LudraTypeKind::ShamirShareBoolean:
      return Sort::Share;
    case LudraTypeKind::SecretBlob:
      return Sort::Blob;
    case LudraTypeKind::Array:
    case LudraTypeKind::Tuple:
      return Sort::Compound;
  }
  // Reached only by a value outside the enumerators; Compound then makes elements_count fail
  // instead of miscounting it.
  return Sort::Compound;
}

// Visits every primitive leaf with its multiplier (the saturated product of the enclosing array
// sizes); the visitor returns false to stop.
template <class Visit>
void for_each_leaf(const LudraType& type, Visit&& visit) {
  std::vector<std::pair<const LudraType*, std::uint64_t>> stack{{&type, 1}};
  while (!stack.empty()) {
    auto [t, multiplier] = stack.back();
    stack.pop_back();
    if (auto array = t->as_array()) {
      // The inner type is pushed once, whatever the size: 3 arrays of 4 integers give one visit
      // with multiplier 1 * 3 * 4 = 12. A size of zero still visits the leaf, with multiplier 0.
      stack.emplace_back(&array->inner_type, saturating_mul(multiplier, array->size));
    } else if (auto tuple = t->as_tuple()) {
      stack.emplace_back(&tuple->left_type, multiplier);
      stack.emplace_back(&tuple->right_type, multiplier);
    } else if (!visit(t->kind(), multiplier)) {
      return;
    }
  }
}

}  // namespace

platform::Result<ElementsCount, CantCountSecretBlobShares> elements_count(const LudraType& type) {
  ElementsCount count;
  bool blob = false;
  for_each_leaf(type, [&](LudraTypeKind kind, std::uint64_t m) {
    switch (sort_of(kind)) {
      case Sort::Public:
        count.public_elements = saturating_add(count.public_elements, m);
        return true;
      case Sort::Particle:
        count.particle_elements = saturating_add(count.particle_elements, m);
        return true;
      case Sort::Share:
        count.share_elements = saturating_add(count.share_elements, m);
        return true;
      case Sort::Blob:
      case Sort::Compound:
        // The visitor can only stop the walk, so this flag carries the failure out; counts
        // gathered so far are dropped.
        blob = true;
        return false;
    }
    return true;
  });
  if (blob) return platform::fail(CantCountSecretBlobShares{});
  return count;
}

std::uint64_t particle_elements_count(const LudraType& type) {
  auto count = elements_count(type);
  return count ? count->particle_elements : 0;
}

bool is_secret_share(const LudraType& type) {
  auto count = elements_count(type);
  // A blob anywhere gives false, even beside a share.
  return count && count->share_elements > 0;
}

bool is_secret_particle(const LudraType& type) {
  auto count = elements_count(type);
  return count && count->particle_elements > 0;
}

std::uint64_t primitive_elements_count(const LudraType& type) {
  std::uint64_t total = 0;
  for_each_leaf(type, [&](LudraTypeKind, std::uint64_t m) {
    // A tuple of a blob and 5 booleans totals 1 + 5 = 6.
    total = saturating_add(total, m);
    return true;
  });
  return total;
}

}  // namespace ludra_value
