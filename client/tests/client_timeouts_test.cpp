// The time-outs a client is built with reach every operation's actor: with TAVRIX_TIME_SCALE set
// when the client is built and nodes that never answer, each operation ends in its time-out at its
// own scaled time on the virtual clock, and so does a computation's result side.

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/time_scale.h"
#include "client_fixture.h"
#include "compiler_backend/program_mir.h"

namespace client_timeouts_test {

using namespace client_ops_test;
using namespace std::chrono_literals;
using std::chrono::milliseconds;

constexpr const char* kScale = "20";

// The variable set for as long as this lives, then put back as it was.
class ScopedTimeScale {
 public:
  explicit ScopedTimeScale(const char* value) {
    if (const char* old = std::getenv(client::kTimeScaleVariable)) before_ = old;
    ::setenv(client::kTimeScaleVariable, value, 1);
  }
  ~ScopedTimeScale() {
    if (before_) {
      ::setenv(client::kTimeScaleVariable, before_->c_str(), 1);
    } else {
      ::unsetenv(client::kTimeScaleVariable);
    }
  }
  ScopedTimeScale(const ScopedTimeScale&) = delete;
  ScopedTimeScale& operator=(const ScopedTimeScale&) = delete;

 private:
  std::optional<std::string> before_;
};

// A client built while the scale is set; the scale is read once, at construction.
struct ScaledClient {
  ScopedTimeScale scale{kScale};
  ClientSide side;
};

struct Row {
  std::string name;
  milliseconds at;    // the scaled time-out
  milliseconds tick;  // the watchdog's check interval, scaled with it
  std::size_t timers;  // the watchdog's tick, and the start bound where the actor has one
  std::string text;
  std::function<Poll(ClientSide&)> start;
};

// Steps from one deadline to the next, each time once the row's timers are armed again.
bool advance_to(ClientSide& c, milliseconds at, std::size_t timers) {
  while (c.clock->elapsed() < at) {
    if (!c.clock->wait_for_sleepers(timers) || !c.clock->advance_to_next()) return false;
  }
  return c.clock->elapsed() == at;
}

Bytes program_file() {
  compiler_backend::ProgramMIR program;
  program.source_files.emplace("main.py", "x = 1");
  return program.to_bytes();
}

// The result side's time-out report to the nodes for `id`.
Bytes result_timeout_report(const Uuid& id) {
  Bytes out{0x00, 0x03, 0x02, 0x10};
  out.insert(out.end(), id.begin(), id.end());
  out.insert(out.end(), {0x01, 0x01, 0x15});
  return out;
}

std::vector<Row> rows() {
  const Uuid stored = action_uuid(0x31);
  const std::string timed_out = "timed out";
  return {
      {"StoreValues", 3000ms, 300ms, 2, timed_out,
       [](ClientSide& c) { return poll(c.start(c.client->store_values(kCluster, two_values(), std::nullopt, {}))); }},
      {"UpdateValues", 3000ms, 300ms, 2, timed_out,
       [stored](ClientSide& c) { return poll(c.start(c.client->update_values(kCluster, stored, two_values(), {}))); }},
      {"RetrieveValue", 1500ms, 250ms, 1, timed_out,
       [stored](ClientSide& c) { return poll(c.start(c.client->retrieve_value(kCluster, stored, "secret", {}))); }},
      {"DeleteValues", 1500ms, 250ms, 1, timed_out,
       [stored](ClientSide& c) { return poll(c.start(c.client->delete_values(kCluster, stored))); }},
      {"RetrievePermissions", 1500ms, 250ms, 1, timed_out,
       [stored](ClientSide& c) { return poll(c.start(c.client->retrieve_permissions(kCluster, stored, {}))); }},
      {"UpdatePermissions", 1500ms, 250ms, 1, timed_out,
       [stored](ClientSide& c) {
         auto permissions = vzk_runtime::Permissions::default_for_user(c.user_id());
         return poll(c.start(c.client->update_permissions(kCluster, stored, std::move(permissions), {})));
       }},
      {"StoreProgram", 1500ms, 250ms, 1, timed_out,
       [](ClientSide& c) { return poll(c.start(c.client->store_program(kCluster, "prog", program_file(), {}))); }},
      {"StoreEncryptedBlob", 3000ms, 300ms, 2, timed_out,
       [](ClientSide& c) {
         std::map<PartyId, std::vector<std::uint8_t>> shares;
         for (const auto& p : c.parties) shares.emplace(p, std::vector<std::uint8_t>{1, 2, 3});
         return poll(c.start(c.client->store_encrypted_blob(kCluster, std::move(shares), {})));
       }},
      {"Compute", 6000ms, 600ms, 2, timed_out,
       [](ClientSide& c) {
         basic_types::ProgramBindings bindings("someone/prog");
         bindings.add_output_party("out", client_party());
         return poll(c.start(c.client->compute(kCluster, std::move(bindings), {}, two_values(), {})));
       }},
      {"QueryPoolStatus", 750ms, 250ms, 1, timed_out,
       [](ClientSide& c) { return poll(c.start(c.client->query_preprocessing_pool_status(kCluster, {}))); }},
      {"ProveSecretExists", 750ms, 250ms, 1, "failed to prove secret exists: timed out",
       [](ClientSide& c) { return poll(c.start(c.client->prove_secret_exists("0xabc", c.parties[1]))); }},
      {"PriceQuote", 750ms, 250ms, 1, "price quote query failed: price quote query failed: timed out",
       [](ClientSide& c) {
         return poll(c.start(c.client->request_price_quote(kCluster, client::Operation{client::Operation::RetrieveValue{}})));
       }},
      // A node announces a computation and no output ever follows: the result side reports its
      // time-out to every node.
      {"ComputeResult", 6000ms, 600ms, 1, timed_out,
       [](ClientSide& c) -> Poll {
         // The result side takes announcements only for clusters the client has looked up.
         auto found = run_within(c.rt, c.client->cluster_information(kCluster));
         EXPECT_TRUE(found && found->has_value());
         const Uuid id = action_uuid(0x32);
         run_within(c.rt, c.transport->deliver_to_client(
                              c.parties[0], TransportMessage(vzk_runtime::ResultManagerMessage::schedule_compute_result(
                                                vzk_runtime::ScheduleComputeResult::make(
                                                    id, PartyId::from_u64(50), c.parties, 1,
                                                    math::EncodedModulo::U64SafePrime)))));
         return [&c, id]() -> std::optional<std::string> {
           for (const auto& p : c.parties) {
             if (c.transport->received(p) != std::vector<Bytes>{result_timeout_report(id)}) return std::nullopt;
           }
           return "timed out";
         };
       }},
  };
}

// Test lists show the case by its name, not by its bytes, so that its name stays the same.
inline void PrintTo(const Row& c, std::ostream* os) { *os << c.name; }
class ClientTimeouts : public ::testing::TestWithParam<Row> {};

// Nothing is answered at the last check before the scaled time-out; the answer comes at that
// time exactly, without the clock moving on (the unscaled time-outs are 20 times longer).
TEST_P(ClientTimeouts, EachOperationEndsAtItsScaledTimeout) {
  const Row& row = GetParam();
  ScaledClient scaled;
  ClientSide& c = scaled.side;
  for (const auto& party : c.parties) c.transport->set_mode(party, Mode::Silent);
  const Poll answered = row.start(c);

  ASSERT_TRUE(advance_to(c, row.at - row.tick, row.timers)) << "stepped past the last check before the time-out";
  ASSERT_TRUE(c.clock->wait_for_sleepers(row.timers));
  EXPECT_FALSE(answered().has_value()) << "answered early: " << answered().value_or("");

  ASSERT_TRUE(advance_to(c, row.at, row.timers));
  std::optional<std::string> text;
  ASSERT_TRUE(eventually([&] { return (text = answered()).has_value(); })) << "no answer at the time-out";
  EXPECT_EQ(*text, row.text);
  EXPECT_EQ(c.clock->elapsed(), row.at);
  // Each actor ends on its own copy of the time-out, which comes back through the router.
  c.wait_runs_over();
}

INSTANTIATE_TEST_SUITE_P(Table, ClientTimeouts, ::testing::ValuesIn(rows()),
                         [](const auto& info) { return info.param.name; });

}  // namespace client_timeouts_test
