/*
 * Builds the common mock setup, shuts a pair down, and holds the one compiled copy of the helper
 * templates for the shared message types. The instantiations here match the extern declarations in
 * the header line by line. A type declared there without its definition here would fail to link.
 */
#include "substitute_support.h"

#include <memory>
#include <string>
#include <vector>

namespace substitute_test {

// Only the two request types Ask and Count get responders; Unanswered is left out so that a test
// can provoke the failure.
MockTaskBuilder builder() {
  return MockTaskBuilder{}
      .respond_with<Ask>([](const Ask& a) { return "answer to " + a.question; })
      .responder<Count>(std::make_unique<Counter>());
}

void stop_both(Runtime& rt, actask::MockTaskHandler& handler) {
  // Both stops are requested before either wait. A failed ASSERT leaves only this helper, not the
  // calling test.
  ASSERT_TRUE(handler.receiver.stop().has_value());
  ASSERT_TRUE(handler.mock.stop().has_value());
  life_test::wait_end(rt, handler.receiver);
  life_test::wait_end(rt, handler.mock);
}

template void send<Note>(Runtime&, actask::TaskSender<actask::MockReceiverTask>&, Note);
template void send<Label>(Runtime&, actask::TaskSender<actask::MockReceiverTask>&, Label);
template platform::Result<std::string, actask::RequestError> ask<Ask>(
    Runtime&, actask::TaskSender<actask::MockReceiverTask>&, Ask);
template platform::Result<int, actask::RequestError> ask<Count>(
    Runtime&, actask::TaskSender<actask::MockReceiverTask>&, Count);
template platform::Result<int, actask::RequestError> ask<Unanswered>(
    Runtime&, actask::TaskSender<actask::MockReceiverTask>&, Unanswered);
template std::vector<Note> read<Note>(Runtime&, const actask::MockTaskHandler&);
template std::vector<Label> read<Label>(Runtime&, const actask::MockTaskHandler&);
template std::vector<Ask> read<Ask>(Runtime&, const actask::MockTaskHandler&);
template std::vector<Count> read<Count>(Runtime&, const actask::MockTaskHandler&);
template std::vector<Unanswered> read<Unanswered>(Runtime&, const actask::MockTaskHandler&);

}  // namespace substitute_test
