#pragma once

#include <string_view>

#include "metrics/maybe.h"

namespace p2p_transport {

// The kinds of transport error counted by "p2p_errors_total", by their label value.
enum class P2PTransportError { Send, Connection, NodeDiscovery, ContentDiscovery };

// "send", "connection", "node_discovery", "content_discovery".
std::string_view to_string(P2PTransportError e);

// The transport's metrics, created once per transport. A metric whose creation failed is absent
// and every operation on it is skipped.
class P2PMetricsCollector {
 public:
  P2PMetricsCollector();

  // "p2p_connected_peers" counts connections, not peers.
  void add_connected_peer();
  void remove_connected_peer();
  void add_message_sent();
  void add_message_sent_ok();
  void add_error(P2PTransportError kind);

 private:
  metrics::MaybeMetric<metrics::GaugeMetric> connected_peers_;
  metrics::MaybeMetric<metrics::CounterMetric> messages_sent_;
  metrics::MaybeMetric<metrics::CounterMetric> messages_acked_;
  metrics::MaybeMetric<metrics::CounterMetric> errors_;
};

}  // namespace p2p_transport
