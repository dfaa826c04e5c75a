#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "encoding/serialize.h"
#include "platform/result.h"

namespace vzk_runtime {

// The kinds of material the nodes prepare ahead of computations. The enumerator value is the tag:
// wire index, ordering key and iteration order at once.
enum class PreprocessingElement : std::uint8_t {
  Alpha,
  Lambda,
  PrepCompare,
  PrepDivisionIntegerSecret,
  PrepModulo,
  PrepShareToParticle,
  PrepPublicOutputEquality,
  PrepEqualsIntegerSecret,
  PrepTruncPr,
  PrepTrunc,
};

inline constexpr std::size_t kPreprocessingElementCount = 10;

// The fixed text name ("ALPHA", "PREP-S2P", ...); also the display form.
std::string_view name(PreprocessingElement element);
// The case name ("PrepModulo").
std::string_view debug_name(PreprocessingElement element);
inline std::string to_string(PreprocessingElement element) { return std::string(name(element)); }

// Parsing failure: carries nothing.
struct PreprocessingElementParseError {
  friend bool operator==(const PreprocessingElementParseError&, const PreprocessingElementParseError&) = default;
};

// Exact, case-sensitive match against the text names.
platform::Result<PreprocessingElement, PreprocessingElementParseError> preprocessing_element_from_str(
    std::string_view text);

// Double-ended iterator over all kinds: counts what it handed out from each end.
class PreprocessingElementIter {
 public:
  std::optional<PreprocessingElement> next();
  std::optional<PreprocessingElement> next_back();
  // Skips n kinds from the front and yields the one after them.
  std::optional<PreprocessingElement> nth(std::size_t n);
  [[nodiscard]] std::size_t len() const { return kPreprocessingElementCount - front_ - back_; }
  // "PreprocessingElementIter { len: 5 }".
  [[nodiscard]] std::string debug_string() const;

 private:
  std::size_t front_ = 0;
  std::size_t back_ = 0;
};

inline PreprocessingElementIter iter() { return {}; }

template <encoding::WireWriter W>
void encode(W& w, PreprocessingElement element) {
  w.put_variant(static_cast<std::uint32_t>(element));
}
template <encoding::WireReader R>
platform::Result<void, encoding::DecodeError> decode(R& r, PreprocessingElement& out) {
  auto index = r.variant(kPreprocessingElementCount);
  if (!index) return platform::fail(std::move(index.error()));
  out = static_cast<PreprocessingElement>(*index);
  return {};
}

// A range of element offsets and the batch size that goes with it.
struct PreprocessingElementRange {
  struct Range {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    friend bool operator==(const Range&, const Range&) = default;
  };
  Range range;
  std::uint64_t batch_size = 0;

  // "PreprocessingElementRange { range: 0..100, batch_size: 10 }".
  [[nodiscard]] std::string debug_string() const;
  friend bool operator==(const PreprocessingElementRange&, const PreprocessingElementRange&) = default;
};

template <encoding::WireWriter W>
void encode(W& w, const PreprocessingElementRange& r) {
  w.put_u64(r.range.start);
  w.put_u64(r.range.end);
  w.put_u64(r.batch_size);
}
template <encoding::WireReader R>
platform::Result<void, encoding::DecodeError> decode(R& r, PreprocessingElementRange& out) {
  if (auto ok = r.get(out.range.start); !ok) return ok;
  if (auto ok = r.get(out.range.end); !ok) return ok;
  return r.get(out.batch_size);
}

// A count per kind, in tag order; a kind without an entry requires nothing.
class PreprocessingElementRequirements {
 public:
  using Map = std::map<PreprocessingElement, std::uint64_t>;

  PreprocessingElementRequirements() = default;
  explicit PreprocessingElementRequirements(Map elements) : elements_(std::move(elements)) {}

  [[nodiscard]] std::uint64_t elements_required(PreprocessingElement element) const;
  // Replaces any earlier count of the kind.
  void add_requirement(PreprocessingElement element, std::uint64_t count);
  // Adds the other value's counts into this one; a sum past 2^64 - 1 stays at 2^64 - 1 rather
  // than wrapping to a smaller requirement.
  void merge(PreprocessingElementRequirements other);

  [[nodiscard]] const Map& elements() const { return elements_; }
  Map into_elements() && { return std::move(elements_); }
  [[nodiscard]] Map::const_iterator begin() const { return elements_.begin(); }
  [[nodiscard]] Map::const_iterator end() const { return elements_.end(); }

  // "requirements(ALPHA=4, PREP-COMPARE=10)".
  [[nodiscard]] std::string debug_string() const;
  friend bool operator==(const PreprocessingElementRequirements&, const PreprocessingElementRequirements&) = default;

 private:
  Map elements_;
};

template <encoding::WireWriter W>
void encode(W& w, const PreprocessingElementRequirements& r) {
  encode(w, r.elements());
}
template <encoding::WireReader R>
platform::Result<void, encoding::DecodeError> decode(R& r, PreprocessingElementRequirements& out) {
  PreprocessingElementRequirements::Map elements;
  if (auto ok = r.get(elements); !ok) return ok;
  out = PreprocessingElementRequirements(std::move(elements));
  return {};
}

}  // namespace vzk_runtime
