// Messages lost or late at each internal hop of the client (the nodes' messages on their way to the
// router and on to the operation actors, the watchdog's and the start bound's notices): every call
// still gets exactly one answer, within its time-out plus one watchdog tick of virtual time, and no
// actor's run is left behind.

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/fault_filter.h"
#include "client_fixture.h"
#include "compiler_backend/program_mir.h"

namespace lost_messages_test {

using namespace client_ops_test;
using namespace std::chrono_literals;
using client::fault_filter::Hop;
using client::fault_filter::Verdict;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Where the test's faults go: the hops of the client's own filter, and the transport's hand-over
// to the router, which the fixture filters.
enum class At { ToRouter, DealerToActor, Notice };

struct Fault {
  At at;
  int every;          // the first message at the hop is hit, and every every-th one after it
  milliseconds delay;  // zero: lost
};

// The fault in force, read by the filter from the runtime's threads.
std::atomic<At> g_at{At::ToRouter};
std::atomic<int> g_every{1};
std::atomic<long> g_delay_ms{0};
std::atomic<int> g_seen{0};

Verdict hit() {
  if (g_seen.fetch_add(1) % g_every.load() != 0) return {};
  if (g_delay_ms.load() > 0) return Verdict{false, milliseconds(g_delay_ms.load())};
  return Verdict{true, {}};
}

Verdict client_filter(Hop hop) {
  const At at = g_at.load();
  // The notices are counted together: whichever of the watchdog and the start bound times the
  // actor out, its first notice is lost.
  const bool here = (hop == Hop::DealerToActor && at == At::DealerToActor) ||
                    ((hop == Hop::WatchdogNotice || hop == Hop::StartBoundNotice) && at == At::Notice);
  return here ? hit() : Verdict{};
}

// Sets the fault for one row's life; the client's filter is cleared after it.
class ScopedFault {
 public:
  ScopedFault(ClientSide& c, const Fault& fault) {
    g_at = fault.at;
    g_every = fault.every;
    g_delay_ms = fault.delay.count();
    g_seen = 0;
    if (fault.at == At::ToRouter) {
      c.to_router->set_filter(hit);
    } else {
      client::fault_filter::set_for_tests(client_filter);
    }
  }
  ~ScopedFault() { client::fault_filter::set_for_tests(nullptr); }
  ScopedFault(const ScopedFault&) = delete;
  ScopedFault& operator=(const ScopedFault&) = delete;
};

struct Kind {
  std::string name;
  milliseconds timeout;
  milliseconds tick;  // the watchdog's check interval, and the start bound's repeat
  std::function<Poll(ClientSide&)> start;
  // Whether the simulated nodes answer it: only then are there node messages to lose.
  bool answered = true;
};

const Uuid kAnnounced = action_uuid(0x42);

void announce(ClientSide& c) {
  run_within(c.rt, c.transport->deliver_to_client(
                       c.parties[0], TransportMessage(vzk_runtime::ResultManagerMessage::schedule_compute_result(
                                         vzk_runtime::ScheduleComputeResult::make(
                                             kAnnounced, PartyId::from_u64(50), c.parties, 1,
                                             math::EncodedModulo::U64SafePrime)))));
}

// The result side's time-out report to the nodes for `id`.
Bytes result_timeout_report(const Uuid& id) {
  Bytes out{0x00, 0x03, 0x02, 0x10};
  out.insert(out.end(), id.begin(), id.end());
  out.insert(out.end(), {0x01, 0x01, 0x15});
  return out;
}

Bytes program_file() {
  compiler_backend::ProgramMIR program;
  program.source_files.emplace("main.py", "x = 1");
  return program.to_bytes();
}

std::vector<Kind> kinds() {
  const Uuid stored = action_uuid(0x41);
  return {
      {"StoreValues", 60s, 6s,
       [](ClientSide& c) { return poll(c.start(c.client->store_values(kCluster, two_values(), std::nullopt, {}))); }},
      {"UpdateValues", 60s, 6s,
       [stored](ClientSide& c) { return poll(c.start(c.client->update_values(kCluster, stored, two_values(), {}))); }},
      {"RetrieveValue", 30s, 5s,
       [stored](ClientSide& c) { return poll(c.start(c.client->retrieve_value(kCluster, stored, "secret", {}))); }},
      {"DeleteValues", 30s, 5s, [stored](ClientSide& c) { return poll(c.start(c.client->delete_values(kCluster, stored))); }},
      {"RetrievePermissions", 30s, 5s,
       [stored](ClientSide& c) { return poll(c.start(c.client->retrieve_permissions(kCluster, stored, {}))); }},
      {"UpdatePermissions", 30s, 5s,
       [stored](ClientSide& c) {
         auto permissions = vzk_runtime::Permissions::default_for_user(c.user_id());
         return poll(c.start(c.client->update_permissions(kCluster, stored, std::move(permissions), {})));
       }},
      {"StoreProgram", 30s, 5s,
       [](ClientSide& c) { return poll(c.start(c.client->store_program(kCluster, "prog", program_file(), {}))); }},
      {"StoreEncryptedBlob", 60s, 6s,
       [](ClientSide& c) {
         std::map<PartyId, std::vector<std::uint8_t>> shares;
         for (const auto& p : c.parties) shares.emplace(p, std::vector<std::uint8_t>{1, 2, 3});
         return poll(c.start(c.client->store_encrypted_blob(kCluster, std::move(shares), {})));
       }},
      {"Compute", 120s, 12s,
       [](ClientSide& c) {
         basic_types::ProgramBindings bindings("someone/prog");
         bindings.add_output_party("out", client_party());
         return poll(c.start(c.client->compute(kCluster, std::move(bindings), {}, two_values(), {})));
       }},
      {"QueryPoolStatus", 15s, 5s,
       [](ClientSide& c) { return poll(c.start(c.client->query_preprocessing_pool_status(kCluster, {}))); }, false},
      // A node announces a computation whose outputs never follow: the result side's time-out is
      // its report to every node, and its actor must end.
      {"ComputeResult", 120s, 12s,
       [](ClientSide& c) -> Poll {
         // The result side takes announcements only for clusters the client has looked up.
         auto found = run_within(c.rt, c.client->cluster_information(kCluster));
         EXPECT_TRUE(found && found->has_value());
         announce(c);
         return [&c]() -> std::optional<std::string> {
           for (const auto& p : c.parties) {
             if (c.transport->received(p) != std::vector<Bytes>{result_timeout_report(kAnnounced)}) return std::nullopt;
           }
           return "timed out";
         };
       },
       false},
  };
}

struct Row {
  std::string name;
  Kind kind;
  Fault fault;
};

std::vector<Row> rows() {
  const std::vector<std::pair<std::string, Fault>> faults = {
      {"AllLostToRouter", {At::ToRouter, 1, 0ms}},
      {"EverySecondLostToRouter", {At::ToRouter, 2, 0ms}},
      {"EverySecondLateToRouter", {At::ToRouter, 2, 4000ms}},
      {"AllLostToActor", {At::DealerToActor, 1, 0ms}},
      {"EverySecondLostToActor", {At::DealerToActor, 2, 0ms}},
      {"EachLateToActor", {At::DealerToActor, 1, 4000ms}},
      {"EverySecondTimeOutNoticeLost", {At::Notice, 2, 0ms}},
  };
  std::vector<Row> out;
  for (const auto& kind : kinds()) {
    for (const auto& [name, fault] : faults) {
      if (fault.at != At::Notice && !kind.answered) continue;
      out.push_back({kind.name + "_" + name, kind, fault});
    }
  }
  return out;
}

inline void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }
class LostMessages : public ::testing::TestWithParam<Row> {};

// Steps virtual time from one deadline to the next until `done` holds or the clock passes `until`.
// The clock moves only once no new timer has been armed for a while: the work that a step sets
// off (the nodes' answers, the actors' handling) runs on real threads and must be over first, or
// the clock would run ahead of it.
bool advance_until(ClientSide& c, const std::function<bool()>& done, milliseconds until) {
  constexpr auto kSettle = milliseconds(10);
  const auto limit = std::chrono::steady_clock::now() + kBound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    if (c.clock->elapsed() > until) return false;
    if (!c.clock->wait_for_sleepers(1, milliseconds(20))) continue;
    std::size_t armed = c.clock->sleepers();
    while (c.clock->wait_for_sleepers(armed + 1, kSettle)) armed = c.clock->sleepers();
    // One last look before the clock moves: an answer that came meanwhile is taken at this time.
    if (done()) break;
    c.clock->advance_to_next();
  }
  return c.clock->elapsed() <= until;
}

TEST_P(LostMessages, EveryCallerGetsOneAnswerInTimeAndNoActorStays) {
  const Row& row = GetParam();
  ClientSide c;
  // A notice is sent only when the nodes never answer.
  const bool notice = row.fault.at == At::Notice;
  if (notice) {
    for (const auto& party : c.parties) c.transport->set_mode(party, Mode::Silent);
  }
  ScopedFault fault(c, row.fault);
  const Poll answered = row.kind.start(c);
  const milliseconds bound = row.kind.timeout + row.kind.tick;

  std::optional<std::string> text;
  ASSERT_TRUE(advance_until(c, [&] { return (text = answered()).has_value(); }, bound))
      << "no answer within " << bound.count() << " ms of virtual time (at " << c.clock->elapsed().count() << " ns)";
  EXPECT_LE(c.clock->elapsed(), bound);
  SCOPED_TRACE("answered: " + *text);
  EXPECT_GT(g_seen.load(), 0) << "the fault never struck";
  if (notice) {
    // The first notice was lost; the next one, a tick later, times the actor out.
    EXPECT_EQ(*text, "timed out");
    EXPECT_EQ(c.clock->elapsed(), bound);
  }

  // Every operation actor's run ends by itself, the result side's included: at the latest at its
  // own time-out (the result side's counts from the announcement, which comes after the call).
  // The messages still held back are let go first, so that none is left on the clock.
  const auto runs_live = [&] {
    std::size_t live = 0;
    for (const auto& runs : c.ends.runs) live += runs.live();
    return live;
  };
  const milliseconds answered_at = std::chrono::duration_cast<milliseconds>(c.clock->elapsed());
  ASSERT_TRUE(advance_until(c, [&] { return c.to_router->delayed() == 0 && runs_live() == 0; }, answered_at + bound))
      << runs_live() << " actor runs left at " << c.clock->elapsed().count() << " ns";

}

INSTANTIATE_TEST_SUITE_P(Table, LostMessages, ::testing::ValuesIn(rows()),
                         [](const auto& info) { return info.param.name; });

}  // namespace lost_messages_test
