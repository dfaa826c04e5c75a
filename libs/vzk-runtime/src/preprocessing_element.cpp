/*
 * Names and parses preprocessing elements, walks through them from either end, and keeps the
 * required count for each. The enum value doubles as the index into one name table, which both
 * name lookups and the parser share. The iterator narrows its remaining span with one counter per
 * end, and the requirements map treats an absent element as zero.
 */
#include "vzk_runtime/preprocessing_element.h"

#include <limits>

#include <fmt/format.h>

namespace vzk_runtime {

namespace {
struct Names {
  std::string_view text;
  std::string_view debug;
};
// Row order must follow the enum values. The two columns cannot be derived from each other:
// "PREP-PRIVATE-OUTPUT-EQUALITY" is paired with "PrepEqualsIntegerSecret". Too few rows would
// still compile and leave empty names at the end.
constexpr std::array<Names, kPreprocessingElementCount> kNames{{
    {"ALPHA", "Alpha"},
    {"LAMBDA", "Lambda"},
    {"PREP-COMPARE", "PrepCompare"},
    {"PREP-DIV-INT-SECRET", "PrepDivisionIntegerSecret"},
    {"PREP-MODULO", "PrepModulo"},
    {"PREP-S2P", "PrepShareToParticle"},
    {"PREP-PUBLIC-OUTPUT-EQUALITY", "PrepPublicOutputEquality"},
    {"PREP-PRIVATE-OUTPUT-EQUALITY", "PrepEqualsIntegerSecret"},
    {"PREP-TRUNCPR", "PrepTruncPr"},
    {"PREP-TRUNC", "PrepTrunc"},
}};
}  // namespace

std::string_view name(PreprocessingElement element) { return kNames[static_cast<std::size_t>(element)].text; }

std::string_view debug_name(PreprocessingElement element) {
  return kNames[static_cast<std::size_t>(element)].debug;
}

platform::Result<PreprocessingElement, PreprocessingElementParseError> preprocessing_element_from_str(
    std::string_view text) {
  // Exact match on the text column only: "ALPHA" yields the element with value 0, while "Alpha"
  // fails.
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i].text == text) return static_cast<PreprocessingElement>(i);
  }
  return platform::fail(PreprocessingElementParseError{});
}

std::optional<PreprocessingElement> PreprocessingElementIter::next() {
  if (len() == 0) return std::nullopt;
  return static_cast<PreprocessingElement>(front_++);
}

std::optional<PreprocessingElement> PreprocessingElementIter::next_back() {
  if (len() == 0) return std::nullopt;
  // back_ counts the elements taken from the end, so it is raised first: with 10 elements and
  // back_ at 0, this returns index 9.
  ++back_;
  return static_cast<PreprocessingElement>(kPreprocessingElementCount - back_);
}

std::optional<PreprocessingElement> PreprocessingElementIter::nth(std::size_t n) {
  // Skipping too far uses up the iterator, so later calls return nothing as well. On a fresh
  // iterator nth(2) sets front_ to 2, returns that element and leaves front_ at 3.
  if (n >= len()) {
    front_ = kPreprocessingElementCount - back_;
    return std::nullopt;
  }
  front_ += n;
  return next();
}

std::string PreprocessingElementIter::debug_string() const {
  return fmt::format("PreprocessingElementIter {{ len: {} }}", len());
}

std::string PreprocessingElementRange::debug_string() const {
  return fmt::format("PreprocessingElementRange {{ range: {}..{}, batch_size: {} }}", range.start, range.end,
                     batch_size);
}

std::uint64_t PreprocessingElementRequirements::elements_required(PreprocessingElement element) const {
  // Uses find and not operator[], so asking about an absent element does not insert it.
  auto it = elements_.find(element);
  return it == elements_.end() ? 0 : it->second;
}

void PreprocessingElementRequirements::add_requirement(PreprocessingElement element, std::uint64_t count) {
  // Sets the count, replacing an earlier one; merge is the method that adds.
  elements_.insert_or_assign(element, count);
}

void PreprocessingElementRequirements::merge(PreprocessingElementRequirements other) {
  for (const auto& [element, count] : other.elements_) {
    auto& here = elements_[element];
    // The sum stops at the maximum instead of wrapping. Comparing with the room left avoids
    // overflow in the test itself: if here is the maximum minus 1 and count is 5, then 5 > 1 and
    // the result is the maximum. An element new to this map starts from 0.
    here = count > std::numeric_limits<std::uint64_t>::max() - here ? std::numeric_limits<std::uint64_t>::max()
                                                                     : here + count;
  }
}

std::string PreprocessingElementRequirements::debug_string() const {
  // An empty map gives "requirements()", and a single entry gives, for example,
  // "requirements(ALPHA=3)".
  std::string out = "requirements(";
  bool first = true;
  for (const auto& [element, count] : elements_) {
    if (!first) out += ", ";
    first = false;
    out += fmt::format("{}={}", name(element), count);
  }
  out += ')';
  return out;
}

}  // namespace vzk_runtime
