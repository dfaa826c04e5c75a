/*
 * Hands the transport builder chosen sets of parameters and checks either the error it returns or
 * the fields and log lines of the transport it builds. BuilderParts says which setters are called
 * and build() turns that into builder calls, so a test names just the parameters it cares about.
 * Several error cases break two or more parameters at once, and the expected text then shows which
 * check runs first. The tests of successful builds create their log capture before they build,
 * because the lines they look for are written during the build.
 */
#include <gtest/gtest.h>

#include "p2p_transport/utils.h"
#include "transport_actor_support.h"

namespace p2p_transport::test {
namespace transport_builder_test {

// An unset optional means that the setter is not called, which is not the same as passing an empty
// value: without bootnodes the build fails as missing, while an empty list is accepted. The
// handler and the sender are plain flags because build() makes their channels itself.
struct BuilderParts {
  std::optional<std::string> ws;
  std::optional<PrivateKey> key;
  std::optional<std::vector<std::string>> bootnodes;
  bool handler = true;
  bool sender = true;
  std::optional<ConnectionMode> mode;
  std::optional<std::set<std::string>> whitelist;
  std::optional<std::set<std::string>> external;
  std::optional<WSSConfig> wss;
};

// The setters consume the builder, so it is moved into the call and assigned back each time. They
// return a builder and not a result, so a bad value shows up only as the error of the final
// build().
platform::Result<P2PTransport> build(const BuilderParts& parts) {
  auto builder = P2PTransport::builder();
  if (parts.ws) builder = std::move(builder).ws_listen_addr(*parts.ws);
  if (parts.key) builder = std::move(builder).private_key(*parts.key);
  if (parts.bootnodes) builder = std::move(builder).bootnodes(*parts.bootnodes);
  // Only the first end of the channel is kept; the other dies with the temporary pair at the end
  // of the statement. That is enough to build a transport, but nothing can be received from it.
  // The same holds for the transport sender below.
  if (parts.handler) builder = std::move(builder).handler(actask::task_channel<P2PTransport>(10).first);
  if (parts.sender) builder = std::move(builder).transport_sender(platform::queue::channel<ReceiveTransportMessage>(10).first);
  if (parts.mode) builder = std::move(builder).connection_mode(*parts.mode);
  if (parts.whitelist) builder = std::move(builder).whitelist(*parts.whitelist);
  if (parts.external) builder = std::move(builder).external_addresses(*parts.external);
  if (parts.wss) builder = std::move(builder).wss_config(*parts.wss);
  return std::move(builder).build();
}

const std::string kNoAddress = "not-an-address";
// WebSocket, direct and external addresses are all expected to fail with this same text, so a case
// tells them apart only by which parameters it sets.
const std::string kAddressError =
    "wrong address format not-an-address doesn't have the expected address format: [ip_address|domain_name]:port";
const std::string kPeerText = "12D3KooWD3eckifWpRn9wQpMG9R9hX3sD158z7EqHWmweQAJU5SA";

// Takes the expected text from the parser itself, so the case checks that the builder passes the
// error on unchanged and does not fix the parser's wording. The text must be one that does not
// parse, since error() is read without a check.
std::string multiaddr_error(const std::string& text) {
  return libp2p::Multiaddr::from_string(text).error().to_string();
}

// The name also becomes the test's name suffix, so it has to be unique and made of characters that
// GoogleTest accepts there, such as letters and digits.
struct ErrorCase {
  std::string name;
  BuilderParts parts;
  std::string expected;
};

// Test lists show the case by its name, not by its bytes, so that its name stays the same.
inline void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }
class BuildErrorOrder : public ::testing::TestWithParam<ErrorCase> {};

// The whole text is compared, so a case pins both which check fails first and how it words its
// error.
TEST_P(BuildErrorOrder, ReportsTheFirstFailureInBuildOrder) {
  Harness h;
  auto built = build(GetParam().parts);
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error().to_string(), GetParam().expected);
}

// The cases follow the order of the checks: WebSocket address, key missing, key unusable,
// bootnodes missing, handler, transport sender, bootnode parsing, direct address, whitelist,
// external addresses. A new check needs a case that also breaks a later parameter, or its place in
// the order is not tested.
std::vector<ErrorCase> error_cases() {
  const auto key = key_for("builder");
  const std::vector<std::string> good_boot = {"/ip4/127.0.0.1/tcp/4000/p2p/" + kPeerText};
  std::vector<ErrorCase> cases;
  cases.push_back({"WsAddressBeforeMissingKey", {.ws = kNoAddress}, kAddressError});
  // Key, bootnodes, handler and sender are all absent here, and the key is the one reported.
  cases.push_back({"MissingKeyBeforeBootnodes", {.handler = false, .sender = false},
                   "P2P transport parameter private_key is missing"});
  cases.push_back({"BadKeyBeforeMissingBootnodes", {.key = PrivateKey::base58("0OIl")},
                   "Cannot create keypair: Failed to create keypair from private key: Invalid base58"});
  cases.push_back({"MissingBootnodes", {.key = key}, "P2P transport parameter bootnodes is missing"});
  // This bootnode would fail to parse, as BootnodeInSocketForm shows, yet the missing handler is
  // reported. Presence is therefore checked before a bootnode is parsed.
  cases.push_back({"MissingHandlerBeforeBootnodeParse",
                   {.key = key, .bootnodes = std::vector<std::string>{"127.0.0.1:4000"}, .handler = false},
                   "P2P transport parameter handler is missing"});
  cases.push_back({"MissingTransportSender", {.key = key, .bootnodes = good_boot, .sender = false},
                   "P2P transport parameter transport_sender is missing"});
  cases.push_back({"BootnodeInSocketForm", {.key = key, .bootnodes = std::vector<std::string>{"127.0.0.1:4000"}},
                   multiaddr_error("127.0.0.1:4000")});
  // The address parses, but it has no /p2p part to say which peer is expected there.
  cases.push_back({"BootnodeWithoutPeerId",
                   {.key = key, .bootnodes = std::vector<std::string>{"/ip4/127.0.0.1/tcp/4000"}},
                   "wrong multiaddr format no peer id in multiaddr /ip4/127.0.0.1/tcp/4000"});
  cases.push_back({"BootnodeBeforeDirectAddress",
                   {.key = key,
                    .bootnodes = std::vector<std::string>{"/ip4/127.0.0.1/tcp/4000"},
                    .mode = ConnectionMode::direct(kNoAddress)},
                   "wrong multiaddr format no peer id in multiaddr /ip4/127.0.0.1/tcp/4000"});
  cases.push_back({"DirectAddressNotAnAddress",
                   {.key = key, .bootnodes = good_boot, .mode = ConnectionMode::direct(kNoAddress)},
                   kAddressError});
  cases.push_back({"DirectAddressBeforeWhitelist",
                   {.key = key,
                    .bootnodes = good_boot,
                    .mode = ConnectionMode::direct(kNoAddress),
                    .whitelist = std::set<std::string>{"not-a-peer"}},
                   kAddressError});
  cases.push_back({"WhitelistEntryNotAPeerId",
                   {.key = key, .bootnodes = good_boot, .whitelist = std::set<std::string>{"not-a-peer"},
                    .external = std::set<std::string>{"0.0.0.0:4000"}},
                   std::string(libp2p::to_string(libp2p::PeerId::from_base58("not-a-peer").error()))});
  cases.push_back({"ExternalAddressNotAnAddress",
                   {.key = key, .bootnodes = good_boot, .external = std::set<std::string>{kNoAddress}},
                   kAddressError});
  cases.push_back({"ExternalAddressUnreachable",
                   {.key = key, .bootnodes = good_boot, .external = std::set<std::string>{"0.0.0.0:4000"}},
                   "External address is not reachable: 0.0.0.0:4000"});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, BuildErrorOrder, ::testing::ValuesIn(error_cases()),
                         [](const auto& info) { return info.param.name; });

// The whitelist entry is bad too, but the certificate files are read earlier. This plain test does
// not mix with the parameterized ones, which are registered under the prefix "Cases/". Only the
// start of the message is compared, because the rest may depend on the file and the system.
TEST(BuildErrorOrder, SwarmErrorComesBeforeWhitelistErrors) {
  Harness h;
  auto built = build({.key = key_for("builder"),
                      .bootnodes = std::vector<std::string>{},
                      .whitelist = std::set<std::string>{"not-a-peer"},
                      .wss = WSSConfig::enabled(TLSCertificateFiles{{"/nonexistent/cert.der"}, "/nonexistent/key.der"})});
  ASSERT_FALSE(built.has_value());
  EXPECT_TRUE(built.error().to_string().starts_with("cannot read WSS TLS certificate file")) << built.error().to_string();
}

// The four are the key, the bootnodes, and the handler and sender that BuilderParts switches on by
// default. The empty bootnode list counts as given. Everything else has to come out as the
// builder's default.
TEST(P2PTransportBuilder, TheClientsFourParametersBuildADialerClient) {
  Harness h;
  testing::support::ScopedCapture capture(Level::Info);
  auto built = build({.key = key_for("builder"), .bootnodes = std::vector<std::string>{}});
  ASSERT_TRUE(built.has_value()) << built.error().to_string();
  EXPECT_EQ(built->connection_mode, ConnectionMode::dialer());
  EXPECT_EQ(built->peer_type, P2pPeerType::Client);
  EXPECT_EQ(built->node_discovery_mode, NodeDiscoveryMode::Disabled);
  EXPECT_FALSE(built->whitelist.has_value());
  EXPECT_FALSE(built->behaviour->allow_list.has_value());
  EXPECT_FALSE(built->ws_listen_address.has_value());
  EXPECT_FALSE(built->external_addresses.has_value());
  // Relies on key_for giving the same key for the same name on both calls.
  EXPECT_EQ(built->peer_id, *keypair_utils::create_peer_id_from_private_key(key_for("builder")));
  EXPECT_EQ(built->diagnostic(), "P2PTransport<not listening, dialer client>");
  EXPECT_TRUE(logged(capture.recorder(), Level::Info, "Dialer client mode enabled"));
  EXPECT_TRUE(logged(capture.recorder(), Level::Info, "Starting P2P transport for peer " + built->peer_id.to_base58()));
}

TEST(P2PTransportBuilder, KeepsWhatEachSetterGave) {
  Harness h;
  testing::support::ScopedCapture capture(Level::Info);
  auto built = build({.ws = "/ip4/127.0.0.1/tcp/4001/p2p/" + kPeerText,
                      .key = key_for("builder"),
                      .bootnodes = std::vector<std::string>{"/ip4/127.0.0.1/tcp/4000/p2p/" + kPeerText},
                      .mode = ConnectionMode::direct("127.0.0.1:4000"),
                      .whitelist = std::set<std::string>{kPeerText},
                      .external = std::set<std::string>{"127.0.0.1:4000"}});
  ASSERT_TRUE(built.has_value()) << built.error().to_string();
  ASSERT_TRUE(built->ws_listen_address.has_value());
  EXPECT_EQ(built->ws_listen_address->to_string(), "/ip4/127.0.0.1/tcp/4001/ws");
  const auto peer = *libp2p::PeerId::from_base58(kPeerText);
  EXPECT_EQ(built->whitelist, std::set<libp2p::PeerId>{peer});
  ASSERT_TRUE(built->behaviour->allow_list.has_value());
  EXPECT_EQ(built->bootnodes.size(), 1u);
  ASSERT_TRUE(built->external_addresses.has_value());
  EXPECT_EQ(built->external_addresses->front().to_string(), "/ip4/127.0.0.1/tcp/4000");
  EXPECT_EQ(built->diagnostic(), "P2PTransport<listen: 127.0.0.1:4000>");
  EXPECT_TRUE(logged(capture.recorder(), Level::Info,
                     "Listening on \"127.0.0.1:4000\" and WS listen address: Some(/ip4/127.0.0.1/tcp/4001/ws)"));
  // Observed addresses: 128 kept, the least recently used forgotten first.
  for (int port = 1; port <= 129; ++port) {
    // Ports 1 to 129 make one address more than fits, so port 1 is pushed out and ports 2 to 129
    // stay.
    built->observed_addresses.insert(*libp2p::Multiaddr::from_string(fmt::format("/ip4/10.0.0.1/tcp/{}", port)));
  }
  EXPECT_FALSE(built->observed_addresses.contains(*libp2p::Multiaddr::from_string("/ip4/10.0.0.1/tcp/1")));
  EXPECT_TRUE(built->observed_addresses.contains(*libp2p::Multiaddr::from_string("/ip4/10.0.0.1/tcp/129")));
  // Port 2 is the oldest address still held, and inserting it again is expected to return true.
  EXPECT_TRUE(built->observed_addresses.insert(*libp2p::Multiaddr::from_string("/ip4/10.0.0.1/tcp/2")));
}

}  // namespace transport_builder_test
}  // namespace p2p_transport::test
