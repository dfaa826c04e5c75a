#pragma once

#include <optional>
#include <type_traits>
#include <utility>

namespace metrics {

template <class G>
concept Gauge = requires(G& g) {
  g.inc();
  g.dec();
};

// Raises a gauge for as long as it lives: `inc` when made, `dec` when dropped (on every way out
// of the scope). The gauge is borrowed from its owner or owned.
template <Gauge G>
class [[nodiscard]] ScopedGauge {
 public:
  static ScopedGauge borrowed(G& gauge) { return ScopedGauge(&gauge); }
  static ScopedGauge owned(G gauge) { return ScopedGauge(std::move(gauge)); }

  ScopedGauge(ScopedGauge&& other) noexcept : owned_(std::move(other.owned_)) {
    gauge_ = owned_ ? &*owned_ : other.gauge_;
    other.gauge_ = nullptr;
  }
  ScopedGauge(const ScopedGauge&) = delete;
  ScopedGauge& operator=(const ScopedGauge&) = delete;
  ScopedGauge& operator=(ScopedGauge&&) = delete;
  ~ScopedGauge() {
    if (gauge_) gauge_->dec();
  }

 private:
  explicit ScopedGauge(G* gauge) : gauge_(gauge) { gauge_->inc(); }
  explicit ScopedGauge(G&& gauge) : owned_(std::move(gauge)), gauge_(&*owned_) { gauge_->inc(); }

  std::optional<G> owned_;
  G* gauge_ = nullptr;
};

// Consumes a single gauge into a scoped gauge that owns it, raised at once.
template <Gauge G>
ScopedGauge<std::remove_cvref_t<G>> into_scoped_gauge(G&& gauge) {
  return ScopedGauge<std::remove_cvref_t<G>>::owned(std::forward<G>(gauge));
}

}  // namespace metrics
