/*
 * Lets a test watch and steer transport traffic through a state object that it shares with an
 * actor. A handler locks the state, records the request, asks the matching callback for an answer,
 * fills a reply slot, then unlocks, wakes waiters and sends the answer if there is one. The test
 * waits for a number of requests, looks at copies of the records, and releases held replies by
 * slot index. Callbacks should be in place before the requests they are meant to answer.
 */
#pragma once

// A stand-in for the transport actor: records every request and either answers it at once (when
// the test set an answer for it) or holds its reply until the test releases it.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "actask/spawn.h"
#include "actask/task_handler.h"
#include "actask/task_sender.h"
#include "basic_types/party_id.h"
#include "discovery/msg.h"
#include "discovery/schedule_node_discovery.h"
#include "platform/error.h"
#include "platform/oneshot.h"
#include "transport_provider/send_transport_message.h"

namespace vzk_runtime_test {

using QueryMessage = discovery::msg::QueryAll<std::string>;
using QueryAllAnswer = QueryMessage::Response;
// What the one provider of a key gives, or why there is none.
using QueryAnswer = discovery::msg::Query<std::string>::Response;
using SendAnswer = transport_provider::SendTransportMessage::Response;

struct FakeTransportState {
  // Guards the records and reply slots below; mutable so that the const readers can lock it.
  mutable std::mutex mutex;
  std::condition_variable changed;

  std::vector<std::string> queries;
  // Runs parallel to queries: slot i belongs to query i. It is null if the query was answered at
  // once or its reply has been released.
  std::vector<std::unique_ptr<actask::Reply<QueryAllAnswer>>> held_queries;
  std::vector<transport_provider::SendTransportMessage> sends;
  std::vector<std::unique_ptr<actask::Reply<SendAnswer>>> held_sends;
  std::vector<discovery::ScheduleNodeDiscovery> hints;

  // Answers given at once; without one, the reply is held. `answer_query` is what one provider,
  // `provider`, gives; `answer_providers` answers with every provider's answer instead.
  std::function<std::optional<QueryAnswer>(const std::string& key)> answer_query;
  // Takes precedence over answer_query. If it is set and returns nothing, the reply is held and
  // answer_query is not consulted.
  std::function<std::optional<QueryAllAnswer>(const std::string& key)> answer_providers;
  std::string provider = basic_types::PartyId::from_u64(12).to_base58();

  // Turns one provider's answer into the list form that QueryAll expects: an error passes through
  // unchanged, a value becomes a list of one entry under provider. Both callers hold the mutex, so
  // it must not lock.
  QueryAllAnswer from_one_provider(QueryAnswer answer) const {
    if (!answer) return platform::fail(answer.error());
    return std::vector<discovery::msg::ProviderAnswer>{{provider, false, std::move(*answer)}};
  }
  // Runs with the mutex held, as do the query callbacks, so it must not call a method of this
  // state that locks: std::mutex is not recursive.
  std::function<std::optional<SendAnswer>(const transport_provider::SendTransportMessage&)> answer_send;

  // Waits (bounded) until `n` requests of the kind have arrived; false on time-out.
  bool wait_queries(std::size_t n, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex);
    // Counts all arrivals since the start, answered or held, so n is a running total and not a
    // number of new requests.
    return changed.wait_for(lock, bound, [&] { return queries.size() >= n; });
  }
  bool wait_sends(std::size_t n, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, bound, [&] { return sends.size() >= n; });
  }

  // Answers the held request of index `i` (in arrival order of the held ones).
  void release_query(std::size_t i, QueryAnswer answer) {
    std::unique_ptr<actask::Reply<QueryAllAnswer>> reply;
    QueryAllAnswer all;
    {
      std::lock_guard lock(mutex);
      // The index counts every request, including those answered at once: if query 0 was answered
      // and query 1 held, 1 is the one to release. at() throws if no such query has arrived, and
      // the slot must still hold a reply.
      reply = std::move(held_queries.at(i));
      all = from_one_provider(std::move(answer));
    }
    // Sent after unlocking, so whatever the reply sets off can use this state without meeting a
    // held mutex.
    std::move(*reply).send(std::move(all));
  }
  void release_send(std::size_t i, SendAnswer answer) {
    std::unique_ptr<actask::Reply<SendAnswer>> reply;
    {
      std::lock_guard lock(mutex);
      reply = std::move(held_sends.at(i));
    }
    std::move(*reply).send(std::move(answer));
  }
  // Index of the held send to `receiver`, if any.
  std::optional<std::size_t> held_send_to(const basic_types::PartyId& receiver) const {
    std::lock_guard lock(mutex);
    // Picks the oldest send to the receiver whose reply is still held; sends and slots share their
    // indexes.
    for (std::size_t i = 0; i < sends.size(); ++i) {
      if (sends[i].receiver == receiver && held_sends.size() > i && held_sends[i]) return i;
    }
    return std::nullopt;
  }
  std::size_t query_count() const {
    std::lock_guard lock(mutex);
    return queries.size();
  }
  std::vector<discovery::ScheduleNodeDiscovery> hint_list() const {
    std::lock_guard lock(mutex);
    return hints;
  }
  std::vector<transport_provider::SendTransportMessage> send_list() const {
    std::lock_guard lock(mutex);
    return sends;
  }
};

struct FakeTransport {
  using Error = platform::Error;

  std::shared_ptr<FakeTransportState> state;
  actask::TaskSender<FakeTransport> self;

  // What a handler for M returns: whether the request is done or to be retried, with the response
  // type derived from M.
  template <class M>
  using Retried = platform::Awaitable<platform::Result<actask::RetryResponse<M, actask::response_t<M>>, Error>>;

  Retried<QueryMessage> handle(QueryMessage message, std::uint64_t, actask::Reply<QueryAllAnswer> reply) {
    std::optional<QueryAllAnswer> answer;
    {
      std::lock_guard lock(state->mutex);
      state->queries.push_back(message.key);
      if (state->answer_providers) {
        answer = state->answer_providers(message.key);
      } else if (state->answer_query) {
        if (auto one = state->answer_query(message.key)) answer = state->from_one_provider(std::move(*one));
      }
      // Every request gets a slot, so slot indexes follow arrival order.
      state->held_queries.push_back(answer ? std::unique_ptr<actask::Reply<QueryAllAnswer>>()
                                           : std::make_unique<actask::Reply<QueryAllAnswer>>(std::move(reply)));
    }
    state->changed.notify_all();
    // Without an answer the reply has already been moved into its slot and must not be touched
    // here.
    if (answer) std::move(reply).send(std::move(*answer));
    // Reports the request as done even while its reply is held, so holding never causes a retry.
    co_return actask::RetryResponse<QueryMessage, QueryAllAnswer>::done();
  }

  Retried<transport_provider::SendTransportMessage> handle(transport_provider::SendTransportMessage message,
                                                           std::uint64_t, actask::Reply<SendAnswer> reply) {
    std::optional<SendAnswer> answer;
    {
      std::lock_guard lock(state->mutex);
      // Has to come before the next line, which moves the message away.
      if (state->answer_send) answer = state->answer_send(message);
      state->sends.push_back(std::move(message));
      state->held_sends.push_back(answer ? std::unique_ptr<actask::Reply<SendAnswer>>()
                                         : std::make_unique<actask::Reply<SendAnswer>>(std::move(reply)));
    }
    state->changed.notify_all();
    if (answer) std::move(reply).send(std::move(*answer));
    co_return actask::RetryResponse<transport_provider::SendTransportMessage, SendAnswer>::done();
  }

  // The reply type R decides which failure is sent. Queries and sends fail with different error
  // types, so the branch is chosen at compile time and only the fitting one is instantiated.
  template <class M, class R>
  platform::Awaitable<actask::HandleResult<FakeTransport>> all_retries_failed(M, actask::Reply<R> reply) {
    if constexpr (std::is_same_v<R, QueryAllAnswer>) {
      std::move(reply).send(platform::fail(discovery::error::QueryFailure::key_not_found()));
    } else {
      std::move(reply).send(platform::fail(platform::Error("failed to send message")));
    }
    co_return actask::HandleResult<FakeTransport>{};
  }

  // A hint has no reply, so it is recorded and nothing is held or answered.
  platform::Awaitable<actask::HandleResult<FakeTransport>> handle(discovery::ScheduleNodeDiscovery hint) {
    {
      std::lock_guard lock(state->mutex);
      state->hints.push_back(std::move(hint));
    }
    state->changed.notify_all();
    co_return actask::HandleResult<FakeTransport>{};
  }

  actask::TaskSender<FakeTransport>& self_sender() { return self; }
};

// Needs a current runtime.
inline actask::TaskHandler<FakeTransport> spawn_fake_transport(std::shared_ptr<FakeTransportState> state,
                                                               std::size_t capacity = 1000) {
  // The factory receives the new actor's handler, which lets the fake keep a sender to itself for
  // self_sender.
  return actask::rt::create_spawn<FakeTransport>(capacity, [&](const actask::TaskHandler<FakeTransport>& h) {
    return FakeTransport{state, h.sender.clone()};
  });
}

}  // namespace vzk_runtime_test
