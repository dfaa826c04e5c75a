/*
 * Creates the transport's gauge and counters and offers one small call for each change. The gauge
 * follows the connected peers, so callers must pair additions with removals; the counters only
 * rise. Errors share one counter, split by a label whose value comes from to_string.
 */
#include "p2p_transport/metrics.h"

#include <string>

namespace p2p_transport {

// These strings become label values of p2p_errors_total, so changing one starts a new series.
std::string_view to_string(P2PTransportError e) {
  switch (e) {
    case P2PTransportError::Send: return "send";
    case P2PTransportError::Connection: return "connection";
    case P2PTransportError::NodeDiscovery: return "node_discovery";
    case P2PTransportError::ContentDiscovery: return "content_discovery";
  }
  return "unknown";
}

P2PMetricsCollector::P2PMetricsCollector()
    : connected_peers_(metrics::make_gauge("p2p_connected_peers", "Number of connected peers", {})),
      messages_sent_(metrics::make_counter("p2p_messages_sent_total", "Number of messages sent", {})),
      messages_acked_(
          metrics::make_counter("p2p_messages_acked_total", "Number of messages sent and acknowledged", {})),
      errors_(metrics::make_counter("p2p_errors_total", "Number of errors", {"type"})) {}

void P2PMetricsCollector::add_connected_peer() { connected_peers_.with_labels({}).inc(); }
void P2PMetricsCollector::remove_connected_peer() { connected_peers_.with_labels({}).dec(); }
void P2PMetricsCollector::add_message_sent() { messages_sent_.with_labels({}).inc(); }
void P2PMetricsCollector::add_message_sent_ok() { messages_acked_.with_labels({}).inc(); }
// The label name must match the "type" declared when the counter was made.
void P2PMetricsCollector::add_error(P2PTransportError kind) { errors_.with_labels({{"type", to_string(kind)}}).inc(); }

}  // namespace p2p_transport
