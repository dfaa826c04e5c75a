#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace client_metrics {

// Every parameter of the analytics tracking API, in the order the request sends them:
// X(key, kind) with kind Text, Integer or Float. The key is the query key and the setter's name.
#define TAVRIX_TRACK_EVENT_FIELDS(X) \
  X(idsite, Text) \
  X(rec, Integer) \
  X(url, Text) \
  X(action_name, Text) \
  X(_id, Text) \
  X(r, Text) \
  X(urlref, Text) \
  X(_cvar, Text) \
  X(cvar, Text) \
  X(_idvc, Integer) \
  X(_viewts, Integer) \
  X(_idts, Integer) \
  X(res, Text) \
  X(h, Integer) \
  X(m, Integer) \
  X(s, Integer) \
  X(ua, Text) \
  X(lang, Text) \
  X(uid, Text) \
  X(cid, Text) \
  X(dimensionID, Text) \
  X(new_visit, Integer) \
  X(link, Text) \
  X(download, Text) \
  X(search, Text) \
  X(search_cat, Text) \
  X(search_cats, Text) \
  X(search_count, Integer) \
  X(pv_id, Text) \
  X(idgoal, Text) \
  X(revenue, Float) \
  X(e_t, Text) \
  X(ec_id, Text) \
  X(ec_items, Text) \
  X(ec_products, Text) \
  X(ec_st, Float) \
  X(ec_tx, Float) \
  X(ec_sh, Float) \
  X(ec_dt, Float) \
  X(_ects, Integer) \
  X(gt_ms, Integer) \
  X(cs, Text) \
  X(cookie, Integer) \
  X(fla, Integer) \
  X(java, Integer) \
  X(dir, Integer) \
  X(qt, Integer) \
  X(realp, Integer) \
  X(pdf, Integer) \
  X(wma, Integer) \
  X(gears, Integer) \
  X(ag, Integer) \
  X(e_c, Text) \
  X(e_a, Text) \
  X(e_n, Text) \
  X(e_v, Float) \
  X(c_n, Text) \
  X(c_p, Text) \
  X(c_t, Text) \
  X(c_i, Text) \
  X(send_image, Integer) \
  X(cip, Text) \
  X(cdt, Text) \
  X(country, Text) \
  X(region, Text) \
  X(city, Text) \
  X(lat, Float) \
  X(lon, Float) \
  X(uia, Integer) \
  X(ping, Integer) \
  X(t_us, Integer) \
  X(t_ue, Integer) \
  X(t_rs, Integer) \
  X(t_re, Integer) \
  X(t_ss, Integer) \
  X(t_fs, Integer) \
  X(t_ds, Integer) \
  X(t_cs, Integer) \
  X(t_ce, Integer) \
  X(t_qs, Integer) \
  X(t_as, Integer) \
  X(t_ae, Integer) \
  X(t_dl, Integer) \
  X(t_di, Integer) \
  X(t_ls, Integer) \
  X(t_le, Integer) \
  X(t_dc, Integer) \
  X(t_ee, Integer) \
  X(ts_n, Text) \
  X(ts_v, Text) \
  X(sh, Integer) \
  X(rmip, Integer)

namespace track_event_kind {
using Text = std::string;
using Integer = std::int64_t;
using Float = double;
}  // namespace track_event_kind

// One tracking request: optional values, each sent as one query pair when present.
class TrackEvent {
 public:
  TrackEvent() = default;

#define TAVRIX_TRACK_EVENT_SETTER(key, kind)                       \
  TrackEvent& key(track_event_kind::kind value)& {                 \
    key##_ = std::move(value);                                     \
    return *this;                                                  \
  }                                                                \
  TrackEvent&& key(track_event_kind::kind value)&& {               \
    key##_ = std::move(value);                                     \
    return std::move(*this);                                       \
  }
  TAVRIX_TRACK_EVENT_FIELDS(TAVRIX_TRACK_EVENT_SETTER)
#undef TAVRIX_TRACK_EVENT_SETTER

  // Fills a value only where the caller left it absent.
  TrackEvent& set_idsite_if_none(std::string site_id);
  TrackEvent& set_rec_if_none();
  // The time value is taken from the process-wide wall clock.
  TrackEvent& set_r_if_none();

  // The present fields as (key, value) pairs in table order, values not yet form-encoded.
  [[nodiscard]] std::vector<std::pair<std::string, std::string>> query_pairs() const;

  friend bool operator==(const TrackEvent&, const TrackEvent&) = default;

 private:
#define TAVRIX_TRACK_EVENT_MEMBER(key, kind) std::optional<track_event_kind::kind> key##_;
  TAVRIX_TRACK_EVENT_FIELDS(TAVRIX_TRACK_EVENT_MEMBER)
#undef TAVRIX_TRACK_EVENT_MEMBER
};

// A float field's text: shortest round-trip digits, plain for magnitudes in [1e-5, 1e16) with at
// least one fractional digit, exponent form otherwise ("1e16", "1.5e-6"); "NaN", "inf", "-inf".
std::string format_float_value(double value);

// The time value `r`: seconds since the epoch in shortest plain notation ("10.25", "10"); a time
// before the epoch gives "0".
std::string format_time_value(double seconds);

}  // namespace client_metrics
