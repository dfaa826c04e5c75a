/*
 * Checks that a simulated node keeps an uploaded program or encrypted blob only when it comes from
 * the client that scheduled it, is signed by the same user and is the first for its action. One
 * table drives both kinds: a fresh node gets the schedule, then one or two uploads, and the last
 * answer, the node's own refusals and its store are compared with the row. The helpers build the
 * signed messages and reduce an answer to its error text, so that programs and blobs can share the
 * same checks.
 */
#include <gtest/gtest.h>

#include "compiler_backend/program_mir.h"
#include "kit_fixture.h"
#include "testing/node_sim/node_sim.h"
#include "user_keypair/user_id.h"

namespace node_sim_test {
namespace node_uploads_test {

using testing::node_sim::Stage;
using vzk_runtime::StoreEncryptedBlobComputeMessage;
using vzk_runtime::StoreProgramComputeMessage;

// Signs any schedule request and wraps it for the transport. The overloads of
// ComputeManagerMessage::schedule pick the case from the request's type.
template <class R>
TransportMessage scheduled(const vzk_runtime::UserCredentials& creds, R request) {
  auto signed_request = AuthenticationMessage<R>::create(creds, std::move(request));
  EXPECT_TRUE(signed_request);
  return TransportMessage(ComputeManagerMessage::schedule(std::move(*signed_request)));
}

// A small fixed program, the same on each call. The body is signed on its own, apart from the
// schedule, so an upload can carry another user's signature under an action that is rightly
// scheduled.
TransportMessage program_upload(const vzk_runtime::UserCredentials& creds, const Uuid& id) {
  compiler_backend::ProgramMIR program;
  program.source_files.emplace("main.py", "y = 2");
  auto signed_body =
      AuthenticationMessage<vzk_runtime::StoreProgramMessageBody>::create(creds, vzk_runtime::StoreProgramMessageBody(program));
  EXPECT_TRUE(signed_body);
  return TransportMessage(ComputeManagerMessage::action(
      id, StoreProgramComputeMessage::make<StoreProgramComputeMessage::StateMachine>(std::move(*signed_body))));
}

TransportMessage blob_upload(const vzk_runtime::UserCredentials& creds, const Uuid& id) {
  auto signed_blob = AuthenticationMessage<std::vector<std::uint8_t>>::create(creds, {4, 5, 6});
  EXPECT_TRUE(signed_blob);
  return TransportMessage(ComputeManagerMessage::action(
      id, StoreEncryptedBlobComputeMessage::make<StoreEncryptedBlobComputeMessage::Blob>(std::move(*signed_blob))));
}

// The text of the error outcome the node answered with, or "" for none.
std::string refusal_text(const Outgoing& out) {
  // "" stands for no answer, for several answers and for a successful outcome alike. A caller that
  // expects silence must therefore also look at whether `out` is empty.
  if (out.size() != 1) return "";
  const auto* dealer = out[0].second.get_if<TransportMessage::Dealer>();
  if (!dealer) return "";
  if (const auto* p = dealer->get_if<DealerManagerMessage::StoreProgram>()) {
    const auto* r = p->message.get_if<vzk_runtime::StoreProgramDealerMessage::ActionResult>();
    return r && !r->result ? r->result.error().to_string() : "";
  }
  if (const auto* b = dealer->get_if<DealerManagerMessage::StoreEncryptedBlob>()) {
    const auto* r = b->message.get_if<vzk_runtime::StoreEncryptedBlobDealerMessage::ActionResult>();
    return r && !r->result ? r->result.error().to_string() : "";
  }
  return "";
}

// Uploads a node must not keep: each case schedules the action as the client, then uploads.
TEST(NodeSimUploads, RefusesUploadsFromAnyoneButTheSchedulingUserOrTwice) {
  platform::ScopedWallClock wall(std::make_shared<platform::FixedWallClock>(kNow));
  const auto creds = credentials();
  const Uuid id = uuid(0x31);
  // An empty `reason` means that the refusals are not looked at for that row, not that there are
  // none.
  struct Case {
    const char* name;
    bool program;
    PartyId from;
    vzk_runtime::UserCredentials signer;
    int uploads;  // uploads sent; the last one is judged
    const char* reason;
    const char* answer;  // "" when the upload goes unanswered
  };
  const Case cases[] = {
      {"program from another party", true, PartyId::from_u64(8), creds, 1, "action not scheduled", ""},
      {"program signed by another user", true, kClient, credentials("other"), 1, "signed by another user",
       "dealer authentication error: failed authentication using public key"},
      {"program twice", true, kClient, creds, 2, "", "duplicate program message"},
      {"blob from another party", false, PartyId::from_u64(8), creds, 1, "action not scheduled", ""},
      {"blob signed by another user", false, kClient, credentials("other"), 1, "signed by another user",
       "dealer authentication error: failed authentication using public key"},
      {"blob twice", false, kClient, creds, 2, "", "compute unexpected error: blob already set"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto node = make_nodes(math::EncodedModulo::U64SafePrime).front();
    // The schedule always comes from kClient with `creds`, whatever the row says; the row's sender
    // and signer apply to the uploads alone.
    const auto ready = k.program ? node->on_message(kClient, scheduled(creds, vzk_runtime::ScheduleStoreProgram{"p", id, {}}))
                                 : node->on_message(kClient, scheduled(creds, vzk_runtime::ScheduleStoreEncryptedBlob{id, {}}));
    ASSERT_EQ(ready.size(), 1u);
    Outgoing out;
    for (int i = 0; i < k.uploads; ++i) {
      // Each pass overwrites `out`, so with two uploads only the answer to the second is left to
      // judge.
      out = node->on_message(k.from, k.program ? program_upload(k.signer, id) : blob_upload(k.signer, id));
    }
    EXPECT_EQ(refusal_text(out), k.answer);
    // refusal_text gives "" for a success too, so silence is checked separately here.
    if (*k.answer == '\0') {
      EXPECT_TRUE(out.empty());
    }
    if (*k.reason != '\0') {
      ASSERT_EQ(node->refusals().size(), 1u);
      EXPECT_EQ(node->refusals()[0].reason, k.reason);
    }
    // What was kept is the first sound upload only.
    const bool kept = k.uploads == 2;
    if (k.program) {
      const auto& key = creds.key_pair()->public_key().as_bytes();
      // Programs are stored under the user id and the name, so the key is rebuilt from the
      // signer's public key and "p", the name given in the schedule. Blobs are looked up by the
      // action id.
      const auto user = user_keypair::UserId::from_public_key(std::span(key.data(), key.size()));
      EXPECT_EQ(node->stored_program(user.text() + "/p").has_value(), kept);
    } else {
      EXPECT_EQ(node->stored_blob(id).has_value(), kept);
    }
  }
}

}  // namespace node_uploads_test
}  // namespace node_sim_test
