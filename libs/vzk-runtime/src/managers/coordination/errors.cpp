/*
 * Gives the coordination errors their texts and their wire form. The text payload of a pool status
 * error is a single string, encoded alike under ConfigA and ConfigC.
 */
#include "vzk_runtime/managers/coordination/errors.h"

#include <fmt/format.h>

#include "protocols/closed_set_wire.h"

namespace vzk_runtime {

// The {:?} format quotes and escapes the text, so a line break in it cannot split the log line.
std::string PriceQuoteError::debug_string() const { return fmt::format("PriceQuoteError({:?})", text); }

std::string to_string(const QueryPoolStatusError& error) {
  using E = QueryPoolStatusError;
  switch (error.tag()) {
    case E::Unknown:
      return "unknown error: " + error.get_if<E::Unknown>()->text;
    case E::TimedOut:
      return "timed out";
    // The default stands for PriceQuote, the one case left. A further case would also land here
    // and be read as a price quote, so it needs a label of its own.
    default:
      return "price quote error: " + error.get_if<E::PriceQuote>()->to_string();
  }
}

namespace {
using DecodeResult = platform::Result<void, encoding::DecodeError>;
// One body serves both configurations and both the sizing and writing passes, which keeps them in
// step.
template <class W>
void write_text(W& w, const QueryPoolStatusErrorText& t) {
  w.put_str(t.text);
}
}  // namespace

void encode(encoding::SizeCounter<encoding::ConfigA>& w, const QueryPoolStatusErrorText& v) { write_text(w, v); }
void encode(encoding::Writer<encoding::ConfigA>& w, const QueryPoolStatusErrorText& v) { write_text(w, v); }
void encode(encoding::SizeCounter<encoding::ConfigC>& w, const QueryPoolStatusErrorText& v) { write_text(w, v); }
void encode(encoding::Writer<encoding::ConfigC>& w, const QueryPoolStatusErrorText& v) { write_text(w, v); }
DecodeResult decode(encoding::Reader<encoding::ConfigA>& r, QueryPoolStatusErrorText& out) { return r.get(out.text); }
DecodeResult decode(encoding::Reader<encoding::ConfigC>& r, QueryPoolStatusErrorText& out) { return r.get(out.text); }

TAVRIX_PROTOCOLS_DEFINE_WIRE(QueryPoolStatusError)

}  // namespace vzk_runtime
