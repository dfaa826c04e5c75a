#include <gtest/gtest.h>

#include "discovery_test_support.h"

namespace p2p_transport::test {
namespace discovery_spans_test {

using testing::support::ScopedCapture;

// The lookup's event is recorded inside the query handler's span, which names the message and its
// attempt count after the actor.
TEST(DiscoverySpans, AQueryIsHandledInItsNamedSpanWithTheMessageAndItsAttempt) {
  Harness h;
  ScopedCapture capture(Level::Info);
  auto fed = FedTransport::make(h, "query-span");
  ASSERT_TRUE(fed);
  (void)fed->query("ClusterDescriptor_s", 3);
  std::optional<platform::tracing::Event> lookup;
  for (const auto& e : capture->events(Level::Info)) {
    if (e.message.starts_with("Querying key ClusterDescriptor_s")) lookup = e;
  }
  ASSERT_TRUE(lookup.has_value());
  ASSERT_TRUE(lookup->span);
  EXPECT_EQ(lookup->span->name, "transport.p2p.handle.discovery_message.query");
  const auto& fields = lookup->span->fields;
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields[0].name, "self");
  EXPECT_EQ(fields[0].value, fed->transport->diagnostic());
  EXPECT_EQ(fields[1].name, "msg");
  EXPECT_EQ(fields[1].value, R"(Query { key: "ClusterDescriptor_s" })");
  EXPECT_EQ(fields[2].name, "retries");
  EXPECT_EQ(fields[2].value, "3");
}

}  // namespace discovery_spans_test
}  // namespace p2p_transport::test
