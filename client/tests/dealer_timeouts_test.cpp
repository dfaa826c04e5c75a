/*
 * Checks that each listed dealer actor gives up at its deadline when no node answers, using
 * virtual time instead of real waiting. A table of functions builds one fresh cluster per actor
 * and passes its timings, expected bytes and factory to a shared check. That check stops the clock
 * one watchdog tick early to prove silence, then moves it to the deadline. It looks at the
 * caller's answer first, then at the nodes' copies, the log and the registry, since those may lag
 * behind the answer.
 */
#include <functional>
#include <string>
#include <vector>

#include <boost/uuid/uuid_io.hpp>
#include <gtest/gtest.h>

#include "compiler_backend/program_mir.h"
#include "node_cluster.h"
#include "testing/capturing_recorder.h"

namespace dealer_timeouts_test {

using namespace client_test;
using namespace client::dealer;
using platform::tracing::Level;

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct Row {
  // Must equal the name the actor logs when it stops, which can differ from the C++ type:
  // DeleteValuesDealer logs as DeleteValueDealer.
  std::string label;
  std::chrono::seconds at;    // when the caller must have its answer
  // Subtracted from `at` to find the last moment of silence: 30 s with a 5 s tick gives 25 s, 120
  // s with 12 s gives 108 s.
  std::chrono::seconds tick;  // the watchdog's check interval
  // Too low a count lets the clock move before the actor has armed all its timers; too high a
  // count waits for one that never comes.
  std::size_t timers;         // the watchdog's tick, and the start bound where there is one
  Bytes before_id;           // what each node gets: these bytes, the action id, then `after_id`
  Bytes after_id;
};

// No node ever answers: the caller gets `TimedOut` exactly at the row's time, not a tick before,
// and every node gets the time-out result once.
template <class Actor, class Answer>
void check_times_out(DealerCluster<>& c, vzk_runtime::registry::ActionRegistry<Actor>& registry, const Row& row,
                     const std::function<Actor(typename Actor::Config, actask::Reply<Answer>)>& make) {
  // Names the actor in each failure, as all rows share these assertions.
  SCOPED_TRACE(row.label);
  testing::support::ScopedCapture capture(Level::Info);
  // Must be the id the rows build their actors with, because the expected bytes, the log line and
  // the registry lookup are all derived from it.
  const Uuid id = action_uuid(9);
  auto reply = c.template spawn<Actor, Answer>(registry, id, [&](auto config, auto r) {
    return make(std::move(config), std::move(r));
  });
  ASSERT_TRUE(c.advance_to(row.at - row.tick, row.timers)) << "stepped past the last check before the time-out";
  // Waits for the timers to be pending again after the step, so that an answer wrongly given at
  // this check has had its chance to show.
  ASSERT_TRUE(c.clock->wait_for_sleepers(row.timers));
  EXPECT_FALSE(reply.try_recv().has_value()) << "answered early";
  // The nodes must not hear of a time-out before it happens either.
  for (const auto& node : c.parties) EXPECT_TRUE(c.transport->received(node).empty());

  ASSERT_TRUE(c.advance_to(row.at, row.timers));
  // The outer optional is empty if no answer came within the real-time bound; the inner result
  // must then hold the error.
  auto answer = c.answer(std::move(reply));
  ASSERT_TRUE(answer && !answer->has_value());
  EXPECT_EQ(answer->error().to_string(), "timed out");
  // Shows that the answer needed no further virtual time, for example no extra tick after 30 s.
  EXPECT_EQ(c.clock->elapsed(), row.at);
  // The nodes' copies go out in the background once the caller has its answer; the actor's run
  // ends only after they are handed over.
  run_within(c.rt, actask::wait_task_end(c.ends.back().clone()));
  // The id goes in as its 16 raw bytes, so with 4 bytes before and 3 after each expected message
  // is 23 bytes long.
  const Bytes expected = cat({row.before_id, Bytes(id.begin(), id.end()), row.after_id});
  // Comparing with a one-element list also fails on a repeated report, not just on a missing or
  // different one.
  for (const auto& node : c.parties) EXPECT_EQ(c.transport->received(node), std::vector<Bytes>{expected});
  const std::string stopping = "Stopping " + row.label + "<" + boost::uuids::to_string(id) + "> because we timed out";
  bool logged = false;
  // Other warnings are allowed; one exact match is enough.
  for (const auto& e : capture->events(Level::Warn)) logged = logged || e.message == stopping;
  EXPECT_TRUE(logged) << stopping;
  // The entry is removed some time after the run ends, hence the polling.
  EXPECT_TRUE(eventually([&] { return !registry.lookup(id).has_value(); }));
}

TEST(DealerTimeouts, EachActorTimesOutAtItsTimeAndTellsEveryNode) {
  using std::chrono::seconds;
  // The rows are functions because every actor has its own type and registry, which one table of
  // values could not hold. Each creates its own cluster, so its clock starts at zero and its nodes
  // have received nothing.
  const std::vector<std::function<void()>> rows = {
      [] {
        DealerCluster<> c;
        check_times_out<RetrieveDealer, RetrieveDealer::Answer>(
            c, c.registries.retrieve, {"RetrieveDealer", seconds(30), seconds(5), 1, {0x00, 0x03, 0x04, 0x10}, {0x00, 0x01, 0x0e}},
            [&](auto config, auto reply) { return RetrieveDealer(action_uuid(9), std::move(config), c.factory, std::move(reply)); });
      },
      [] {
        DealerCluster<> c;
        check_times_out<StoreProgramDealer, StoreProgramDealer::Answer>(
            c, c.registries.store_program,
            {"StoreProgramDealer", seconds(30), seconds(5), 1, {0x00, 0x03, 0x01, 0x10}, {0x01, 0x01, 0x0b}},
            [&](auto config, auto reply) {
              return StoreProgramDealer(action_uuid(9), std::move(config), std::move(reply), compiler_backend::ProgramMIR{},
                                        c.creds);
            });
      },
      [] {
        DealerCluster<> c;
        StoreEncryptedBlobDealer::Blobs blobs;
        // Keyed by this cluster's own parties, so that each node has a blob.
        for (const auto& p : c.parties) blobs[p] = {1, 2, 3};
        // Two timers run here, so both must be armed before a step; the silence check falls at 54
        // s of 60.
        check_times_out<StoreEncryptedBlobDealer, StoreEncryptedBlobDealer::Answer>(
            c, c.registries.store_encrypted_blob,
            {"StoreEncryptedBlobDealer", seconds(60), seconds(6), 2, {0x00, 0x03, 0x11, 0x10}, {0x00, 0x01, 0x10}},
            [&](auto config, auto reply) {
              return StoreEncryptedBlobDealer(action_uuid(9), std::move(config), std::move(reply), blobs, c.creds);
            });
      },
      [] {
        DealerCluster<> c;
        check_times_out<RetrievePermissionsDealer, RetrievePermissionsDealer::Answer>(
            c, c.registries.retrieve_permissions,
            {"RetrievePermissionsDealer", seconds(30), seconds(5), 1, {0x00, 0x03, 0x03, 0x10}, {0x00, 0x01, 0x0e}},
            [&](auto config, auto reply) { return RetrievePermissionsDealer(action_uuid(9), std::move(config), std::move(reply)); });
      },
      [] {
        DealerCluster<> c;
        check_times_out<UpdatePermissionsDealer, UpdatePermissionsDealer::Answer>(
            c, c.registries.update_permissions,
            {"UpdatePermissionsDealer", seconds(30), seconds(5), 1, {0x00, 0x03, 0x07, 0x10}, {0x00, 0x01, 0x0c}},
            [&](auto config, auto reply) { return UpdatePermissionsDealer(action_uuid(9), std::move(config), std::move(reply)); });
      },
      [] {
        DealerCluster<> c;
        check_times_out<DeleteValuesDealer, DeleteValuesDealer::Answer>(
            c, c.registries.delete_values,
            {"DeleteValueDealer", seconds(30), seconds(5), 1, {0x00, 0x03, 0x06, 0x10}, {0x00, 0x01, 0x0b}},
            [&](auto config, auto reply) { return DeleteValuesDealer(action_uuid(9), std::move(config), std::move(reply)); });
      },
      [] {
        DealerCluster<> c;
        check_times_out<ComputeDealer, ComputeDealer::Answer>(
            c, c.registries.compute, {"ComputeDealer", seconds(120), seconds(12), 2, {0x00, 0x03, 0x02, 0x10}, {0x01, 0x01, 0x15}},
            [&](auto config, auto reply) {
              return ComputeDealer(action_uuid(9), std::move(config), std::move(reply), {}, c.factory, c.creds);
            });
      },
  };
  // A failed ASSERT leaves only the shared check, not this loop, so the remaining actors are still
  // tested.
  for (const auto& row : rows) row();
}

}  // namespace dealer_timeouts_test
