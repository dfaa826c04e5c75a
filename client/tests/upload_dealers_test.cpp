/*
 * Tests the two dealers that upload something to the nodes, a program or per-node blobs, against a
 * simulated cluster. Both wait until each configured party has announced itself, upload once, and
 * then wait for the nodes' results before answering the caller. Some tests schedule the action and
 * let the simulated nodes respond; others deliver the nodes' messages by hand to control repeats,
 * outsiders and timing. What was sent is read back from the transport's received bytes, and
 * progress is followed through captured log lines, which also tell a test when the concurrently
 * running dealer has handled a message.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compiler_backend/program_mir.h"
#include "node_cluster.h"
#include "testing/capturing_recorder.h"

namespace upload_dealers_test {

using namespace client_test;
using namespace client::dealer;
using platform::tracing::Level;
using vzk_runtime::ComputeManagerMessage;
using vzk_runtime::StoreEncryptedBlobComputeMessage;
using vzk_runtime::StoreEncryptedBlobDealerMessage;
using vzk_runtime::StoreProgramComputeMessage;
using vzk_runtime::StoreProgramDealerMessage;

// Compares the whole message, not a part of it, so the expected text must match to the last
// character. Each comparison adds 0 or 1 to the count.
int count_logged(testing::support::ScopedCapture& capture, Level level, const std::string& text) {
  int n = 0;
  for (const auto& e : capture->events(level)) n += e.message == text;
  return n;
}

// Drops the decoding error and keeps an empty optional, so the filters below pass over undecodable
// bytes as they do over messages of another kind.
std::optional<TransportMessage> decoded(const Bytes& bytes) {
  auto message = decode_transport(bytes);
  if (!message) return std::nullopt;
  return std::move(*message);
}

// The signed program uploads among what `party` received.
std::vector<vzk_runtime::AuthenticationMessage<vzk_runtime::StoreProgramMessageBody>> program_uploads(
    DealerCluster<>& c, const PartyId& party) {
  std::vector<vzk_runtime::AuthenticationMessage<vzk_runtime::StoreProgramMessageBody>> out;
  for (const auto& bytes : c.transport->received(party)) {
    auto message = decoded(bytes);
    // Each step yields null when the message is of another kind, and null carries through to the
    // end. Schedules and error reports in the same inbox therefore fall out without a separate
    // test.
    const auto* compute = message ? message->compute() : nullptr;
    const auto* action = compute ? compute->get_if<ComputeManagerMessage::StoreProgram>() : nullptr;
    const auto* upload = action ? action->message.get_if<StoreProgramComputeMessage::StateMachine>() : nullptr;
    // Copied out, because the pointer leads into `message`, which ends with this turn of the loop.
    if (upload) out.push_back(*upload);
  }
  return out;
}

// The signed blobs among what `party` received.
std::vector<vzk_runtime::AuthenticationMessage<std::vector<std::uint8_t>>> blob_uploads(DealerCluster<>& c,
                                                                                       const PartyId& party) {
  std::vector<vzk_runtime::AuthenticationMessage<std::vector<std::uint8_t>>> out;
  for (const auto& bytes : c.transport->received(party)) {
    auto message = decoded(bytes);
    // The same narrowing as in program_uploads, down to the signed blob; anything else the party
    // received ends as null and is not counted.
    const auto* compute = message ? message->compute() : nullptr;
    const auto* action = compute ? compute->get_if<ComputeManagerMessage::StoreEncryptedBlob>() : nullptr;
    const auto* blob = action ? action->message.get_if<StoreEncryptedBlobComputeMessage::Blob>() : nullptr;
    if (blob) out.push_back(*blob);
  }
  return out;
}

// Called both for the dealer's input and for the expected bytes, so it must build the same program
// each time.
compiler_backend::ProgramMIR sample_program() {
  compiler_backend::ProgramMIR program;
  program.source_files.emplace("main.py", "x = 1");
  return program;
}

// Starts the dealer under `id` in the program registry. The returned receiver is the caller's end
// of the action: the tests wait on it for the answer, or probe it to show that none has come yet.
platform::oneshot::Receiver<StoreProgramDealer::Answer> spawn_program(DealerCluster<>& c, Uuid id) {
  return c.spawn<StoreProgramDealer, StoreProgramDealer::Answer>(c.registries.store_program, id, [&](auto config, auto r) {
    return StoreProgramDealer(id, std::move(config), std::move(r), sample_program(), c.creds);
  });
}

// What a node sends to say it is ready for the program. Delivering it by hand lets a test choose
// the sender, the order and the number of copies, which scheduled nodes would decide themselves.
TransportMessage acknowledgement(const Uuid& id) {
  return TransportMessage(vzk_runtime::DealerManagerMessage::action(id, StoreProgramDealerMessage::action_initialized()));
}

// The nodes keep the program under the user's id and its name; one signed upload went to all.
TEST(StoreProgramDealer, NodesKeepTheProgramUploadedOnceAfterTheLastAcknowledgement) {
  DealerCluster<> c;
  testing::support::ScopedCapture capture(Level::Info);
  const Uuid id = action_uuid(1);
  auto reply = spawn_program(c, id);
  // The dealer is spawned first, so that it is already there when the nodes, told of the action
  // here, begin to acknowledge.
  c.schedule(vzk_runtime::ScheduleStoreProgram{"adder", id, {}});
  auto answer = c.answer(std::move(reply));
  ASSERT_TRUE(answer && answer->has_value()) << (answer ? answer->error().to_string() : "no answer");
  EXPECT_EQ(answer->value(), id);
  std::vector<std::vector<std::uint8_t>> tokens;
  for (std::size_t i = 0; i < c.parties.size(); ++i) {
    EXPECT_EQ(c.nodes[i]->stored_program(c.user_id().text() + "/adder"), sample_program().to_bytes());
    const auto uploads = program_uploads(c, c.parties[i]);
    // Asserted before the index below, which needs at least one upload.
    ASSERT_EQ(uploads.size(), 1u);
    tokens.push_back(uploads[0].authentication_token);
  }
  EXPECT_EQ(tokens[0], tokens[1]);
  EXPECT_EQ(tokens[1], tokens[2]);
  // Three nodes give three steps: the first acknowledgement logs 1, the second logs 2, and the
  // third logs the sending instead of another wait.
  EXPECT_EQ(count_logged(capture, Level::Info, "Only 1 nodes acknowledged action initialization, waiting..."), 1);
  EXPECT_EQ(count_logged(capture, Level::Info, "Only 2 nodes acknowledged action initialization, waiting..."), 1);
  EXPECT_EQ(count_logged(capture, Level::Info, "All nodes acknowledged initialization, sending program"), 1);
}

// Repeats count once, outsiders not at all; an acknowledgement after the upload sends nothing more.
TEST(StoreProgramDealer, AcknowledgementsCountOncePerConfiguredParty) {
  DealerCluster<> c;
  testing::support::ScopedCapture capture(Level::Info);
  const Uuid id = action_uuid(2);
  auto reply = spawn_program(c, id);
  const PartyId outsider = PartyId::from_u64(77);
  // Traced through the dealer: party 0 makes the count 1, its repeat leaves it at 1 and logs that
  // line again, the outsider gives a warning, and party 1 makes it 2. Hence two lines with 1 and
  // one line with 2 below.
  for (const PartyId& from : {c.parties[0], c.parties[0], outsider, c.parties[1]}) {
    run_within(c.rt, c.transport->deliver_to_client(from, acknowledgement(id)));
  }
  // Waits for the line that the last of the four messages causes; the counts after it then cover
  // all four.
  ASSERT_TRUE(eventually([&] {
    return count_logged(capture, Level::Info, "Only 2 nodes acknowledged action initialization, waiting...") == 1;
  }));
  EXPECT_EQ(count_logged(capture, Level::Info, "Only 1 nodes acknowledged action initialization, waiting..."), 2);
  EXPECT_EQ(count_logged(capture, Level::Warn, "Received message from unexpected party " + to_string(outsider)), 1);
  // Four messages have come but only two configured parties have been heard, so nothing may have
  // been uploaded.
  for (const auto& node : c.parties) EXPECT_TRUE(program_uploads(c, node).empty());

  // The third party completes the set and starts the upload; the message after it is the late one,
  // from a party already counted.
  run_within(c.rt, c.transport->deliver_to_client(c.parties[2], acknowledgement(id)));
  run_within(c.rt, c.transport->deliver_to_client(c.parties[0], acknowledgement(id)));
  const std::string taken =
      "Failed to send program to " + to_string(c.parties[0]) + ": compute unexpected error: program taken";
  // The late acknowledgement finds the program already handed over, which shows as this error
  // line. Waiting for it proves that the message was handled before the uploads are counted, so a
  // second upload could not slip in after the check.
  ASSERT_TRUE(eventually([&] { return count_logged(capture, Level::Error, taken) == 1; }));
  for (const auto& node : c.parties) EXPECT_EQ(program_uploads(c, node).size(), 1u);
  // The logged failure does not end the action: the caller still has no answer, because no node
  // has sent its result.
  EXPECT_FALSE(reply.try_recv().has_value());

  // The nodes' successes, each carrying the action's id, are what completes the action and
  // releases the answer.
  for (const auto& node : c.parties) {
    run_within(c.rt, c.transport->deliver_to_client(
                         node, TransportMessage(vzk_runtime::DealerManagerMessage::action(
                                   id, StoreProgramDealerMessage(vzk_runtime::ActionResult<Uuid, vzk_runtime::StoreProgramError>(id))))));
  }
  auto answer = c.answer(std::move(reply));
  ASSERT_TRUE(answer && answer->has_value());
}

// A failed upload answers the caller at once, and the nodes learn of it.
TEST(StoreProgramDealer, AFailedUploadAnswersAtOnce) {
  DealerCluster<> c;
  const Uuid id = action_uuid(3);
  // Sends to this one party fail, while the other two can still be reached and must hear of the
  // failure.
  c.transport->set_mode(c.parties[1], Mode::Fail);
  auto reply = spawn_program(c, id);
  for (const auto& node : c.parties) run_within(c.rt, c.transport->deliver_to_client(node, acknowledgement(id)));
  auto answer = c.answer(std::move(reply));
  ASSERT_TRUE(answer && !answer->has_value());
  EXPECT_EQ(answer->error().to_string(), "compute unexpected error: transport: failed to send message");
  // The virtual clock has not moved, so the answer came from the failed send itself and not from a
  // time-out.
  EXPECT_EQ(c.clock->elapsed(), std::chrono::seconds(0));
  const std::string text = "transport: failed to send message";
  // The expected start of the error report: 4 fixed bytes, the 16 bytes of the action's id and 3
  // more fixed bytes, 23 in all. The report is compared by this start and by the failure text at
  // its end.
  Bytes prefix{0x00, 0x03, 0x01, 0x10};
  prefix.insert(prefix.end(), id.begin(), id.end());
  prefix.insert(prefix.end(), {0x01, 0x01, 0x0a});
  // The copies of the failure go out in the background, and a node may get its copy before its
  // upload, which was still on its way.
  for (const auto& node : {c.parties[0], c.parties[2]}) {
    // Polls for at least two messages, since they arrive in the background; the exact count is
    // asserted afterwards on one snapshot, so a third message seen there fails the test.
    ASSERT_TRUE(eventually([&] { return c.transport->received(node).size() >= 2; })) << "the upload and the error";
    const auto received = c.transport->received(node);
    ASSERT_EQ(received.size(), 2u) << "the upload and the error";
    const auto starts_with_prefix = [&](const Bytes& m) {
      return m.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), m.begin());
    };
    // Searched for by its start rather than taken by position, as the upload and the report may
    // arrive in either order.
    const auto found = std::ranges::find_if(received, starts_with_prefix);
    ASSERT_NE(found, received.end()) << "no error report";
    const Bytes& report = *found;
    // Strictly greater, so at least one byte lies between the two compared pieces. It also keeps
    // the step back from the end below inside the message.
    ASSERT_GT(report.size(), prefix.size() + text.size());
    EXPECT_EQ(std::string(report.end() - static_cast<std::ptrdiff_t>(text.size()), report.end()), text);
  }
  // The caller's answer may come before the actor has ended, so its leaving the registry is polled
  // for.
  EXPECT_TRUE(eventually([&] { return !c.registries.store_program.lookup(id).has_value(); }));
}

// Gives each party bytes of its own length and content: the first gets 3 bytes of 0xa0, the second
// 4 of 0xa1, the third 5 of 0xa2. A blob sent to the wrong node therefore cannot pass for the
// right one.
StoreEncryptedBlobDealer::Blobs blobs_for(const std::vector<PartyId>& parties) {
  StoreEncryptedBlobDealer::Blobs blobs;
  std::uint8_t b = 0;
  for (const auto& party : parties) {
    blobs[party] = std::vector<std::uint8_t>(3 + b, static_cast<std::uint8_t>(0xa0 + b));
    ++b;
  }
  return blobs;
}

// Takes the blobs by value and moves them into the dealer, so a caller that wants to compare
// afterwards passes a copy and keeps its own.
platform::oneshot::Receiver<StoreEncryptedBlobDealer::Answer> spawn_blob(DealerCluster<>& c, Uuid id,
                                                                         StoreEncryptedBlobDealer::Blobs blobs) {
  return c.spawn<StoreEncryptedBlobDealer, StoreEncryptedBlobDealer::Answer>(
      c.registries.store_encrypted_blob, id, [&](auto config, auto r) {
        return StoreEncryptedBlobDealer(id, std::move(config), std::move(r), std::move(blobs), c.creds);
      });
}

TEST(StoreEncryptedBlobDealer, EachNodeGetsAndKeepsOnlyItsOwnBytes) {
  DealerCluster<> c;
  const Uuid id = action_uuid(4);
  const auto blobs = blobs_for(c.parties);
  auto reply = spawn_blob(c, id, blobs);
  c.schedule(vzk_runtime::ScheduleStoreEncryptedBlob{id, {}});
  auto answer = c.answer(std::move(reply));
  ASSERT_TRUE(answer && answer->has_value()) << (answer ? answer->error().to_string() : "no answer");
  for (std::size_t i = 0; i < c.parties.size(); ++i) {
    // The blobs differ from party to party, so equality here also shows that no node was given
    // another's bytes.
    EXPECT_EQ(c.nodes[i]->stored_blob(id), blobs.at(c.parties[i]));
    EXPECT_EQ(blob_uploads(c, c.parties[i]).size(), 1u);
  }
}

// Blobs that do not name exactly the configured parties leave nobody: the caller and the nodes get
// the error at once, and an outsider named in them gets nothing.
TEST(StoreEncryptedBlobDealer, BlobPartiesOtherThanTheClustersAreRefusedWithoutUpload) {
  // The blobs are made by a function because the parties are known only once a case has built its
  // cluster.
  struct Case {
    const char* name;
    std::function<StoreEncryptedBlobDealer::Blobs(const std::vector<PartyId>&)> blobs;
  };
  const PartyId outsider = PartyId::from_u64(77);
  const Case cases[] = {
      {"an extra party", [&](const auto& parties) {
         // This case has four entries, the next has two, and the last has three with one wrong
         // name. The last one matters most: a comparison of sizes alone would accept it.
         auto blobs = blobs_for(parties);
         blobs[outsider] = {9, 9};
         return blobs;
       }},
      {"a party missing", [](const auto& parties) { return blobs_for({parties[0], parties[1]}); }},
      {"another party instead", [&](const auto& parties) { return blobs_for({parties[0], parties[1], outsider}); }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // A new cluster for each case, so that the action id can be reused and the inboxes start
    // empty.
    DealerCluster<> c;
    const Uuid id = action_uuid(5);
    auto reply = spawn_blob(c, id, k.blobs(c.parties));
    c.schedule(vzk_runtime::ScheduleStoreEncryptedBlob{id, {}});
    auto answer = c.answer(std::move(reply));
    ASSERT_TRUE(answer && !answer->has_value());
    EXPECT_EQ(answer->error().to_string(), "compute unexpected error: blob parties do not match the cluster's parties");
    // Once the actor is gone it can send nothing more on its own, so the inboxes are read after
    // this wait.
    EXPECT_TRUE(eventually([&] { return !c.registries.store_encrypted_blob.lookup(id).has_value(); }));
    for (const auto& node : c.parties) {
      EXPECT_TRUE(blob_uploads(c, node).empty());
      EXPECT_EQ(c.transport->received(node).size(), 2u) << "the schedule and the error";
    }
    EXPECT_TRUE(c.transport->received(outsider).empty());
  }
}

// Repeats count once, outsiders not at all; a notice after the upload sends nothing more.
TEST(StoreEncryptedBlobDealer, ReadinessCountsOncePerConfiguredParty) {
  DealerCluster<> c;
  testing::support::ScopedCapture capture(Level::Info);
  const Uuid id = action_uuid(7);
  auto reply = spawn_blob(c, id, blobs_for(c.parties));
  const PartyId outsider = PartyId::from_u64(77);
  // Plays a node's readiness notice from whichever party is given, the outsider included.
  auto ready = [&](const PartyId& from) {
    run_within(c.rt, c.transport->deliver_to_client(
                         from, TransportMessage(vzk_runtime::DealerManagerMessage::action(id, StoreEncryptedBlobDealerMessage::ready()))));
  };
  for (const PartyId& from : {c.parties[0], c.parties[0], outsider, c.parties[1]}) ready(from);
  ASSERT_TRUE(eventually([&] {
    // The number counts the parties still missing: of three, parties 0 and 1 have been heard,
    // which leaves 1. Had the repeat or the outsider counted, none would be missing and the upload
    // would have begun.
    return count_logged(capture, Level::Info, "Still waiting for 1/3 ready notifications") == 1;
  }));
  EXPECT_EQ(count_logged(capture, Level::Warn, "Received message from unexpected party " + to_string(outsider)), 1);
  for (const auto& node : c.parties) EXPECT_TRUE(blob_uploads(c, node).empty());

  // The third party's notice starts the upload; the notice from party 0 after it comes too late to
  // matter.
  ready(c.parties[2]);
  ready(c.parties[0]);
  ASSERT_TRUE(eventually([&] {
    // Party 0 has sent three notices, two at the start and one late, and a repeat is logged too.
    // The third line therefore shows that the late one has been handled.
    return count_logged(capture, Level::Info, "Received ready notification from " + to_string(c.parties[0])) == 3;
  }));
  for (const auto& node : c.parties) {
    ASSERT_TRUE(eventually([&] { return !blob_uploads(c, node).empty(); }));
    EXPECT_EQ(blob_uploads(c, node).size(), 1u) << to_string(node);
  }
  // Uploading is not the end: no node has sent a result, so the caller is still waiting.
  EXPECT_FALSE(reply.try_recv().has_value());
}

// Every accepted readiness notice restarts the idle count: nodes silent after the last one time
// the action out a minute later.
TEST(StoreEncryptedBlobDealer, NodesSilentAfterReadyTimeOutAMinuteAfterTheLast) {
  using std::chrono::seconds;
  DealerCluster<> c;
  testing::support::ScopedCapture capture(Level::Info);
  const Uuid id = action_uuid(6);
  // Silent nodes still receive, so the upload can be seen, but they answer nothing. The notices
  // the dealer gets are the ones this test sends.
  for (const auto& node : c.parties) c.transport->set_mode(node, Mode::Silent);
  auto reply = spawn_blob(c, id, blobs_for(c.parties));
  // Returns once the actor has taken the notice, and so has ended its start bound: until then the
  // bound's deadline could be the next one the clock steps to.
  auto ready = [&](const PartyId& from) {
    run_within(c.rt, c.transport->deliver_to_client(
                         from, TransportMessage(vzk_runtime::DealerManagerMessage::action(id, StoreEncryptedBlobDealerMessage::ready()))));
    EXPECT_TRUE(eventually([&] {
      return count_logged(capture, Level::Info, "Received ready notification from " + to_string(from)) == 1;
    }));
  };
  ASSERT_TRUE(c.advance_to(seconds(18), 2));
  ready(c.parties[0]);
  // Twelve seconds after the first notice, so that an idle count running from the first can be
  // told from one running from the last.
  ASSERT_TRUE(c.advance_to(seconds(30), 1));
  ready(c.parties[1]);
  ready(c.parties[2]);
  // An upload to the last party shows that all three notices were taken while the clock still
  // stood at 30 s.
  ASSERT_TRUE(eventually([&] { return blob_uploads(c, c.parties[2]).size() == 1; }));
  // The start bound, due at 60 s, no longer applies; the idle minute runs from 30 s.
  ASSERT_TRUE(c.advance_to(seconds(84), 1));
  // At 84 s the last notice is 54 s old, still under a minute. An idle count left running from the
  // first notice would have ended at 18 + 60 = 78 s, so the missing answer shows that later
  // notices restart it.
  ASSERT_TRUE(c.clock->wait_for_sleepers(1));
  EXPECT_FALSE(reply.try_recv().has_value());
  ASSERT_TRUE(c.advance_to(seconds(90), 1));
  auto answer = c.answer(std::move(reply));
  ASSERT_TRUE(answer && !answer->has_value());
  EXPECT_EQ(answer->error().to_string(), "timed out");
  // 30 s, when the last notice came, plus the idle minute.
  EXPECT_EQ(c.clock->elapsed(), seconds(90));
}

}  // namespace upload_dealers_test
