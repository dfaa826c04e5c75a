#pragma once

// Messages to a result party's result manager: the nodes' notice that a computation has outputs
// for this party, the output shares themselves, and the parties' final results of the computation.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <boost/uuid/uuid.hpp>

#include "basic_types/party_id.h"
#include "math/encoded_modulo.h"
#include "protocols/closed_set.h"
#include "protocols/closed_set_members.h"
#include "vzk_runtime/actions/action_result.h"
#include "vzk_runtime/actions/compute/errors.h"
#include "vzk_runtime/managers/action_message.h"
#include "vzk_sm/compute_messages.h"

namespace vzk_runtime {

// Any modulus tag is read; the result manager refuses all but the safe primes when it builds its
// state machines.
struct ScheduleComputeResult {
  boost::uuids::uuid compute_id{};
  basic_types::PartyId dealer_party;
  std::vector<basic_types::PartyId> compute_parties;
  std::uint64_t polynomial_degree = 0;
  math::EncodedModulo prime = math::EncodedModulo::U64SafePrime;

  static ScheduleComputeResult make(boost::uuids::uuid compute_id, basic_types::PartyId dealer_party,
                                    std::vector<basic_types::PartyId> compute_parties, std::uint64_t polynomial_degree,
                                    math::EncodedModulo prime) {
    return {compute_id, std::move(dealer_party), std::move(compute_parties), polynomial_degree, prime};
  }
};

struct ComputeResultMessage
    : protocols::ClosedSet<ComputeResultMessage, vzk_sm::sm::compute::result::ComputeResultStateMachineMessage,
                           ActionResult<boost::uuids::uuid, ComputeError>> {
  enum Case : std::uint32_t { StateMachine, ActionResult };

  TAVRIX_PROTOCOLS_DECLARE_MEMBERS(ComputeResultMessage)
  ComputeResultMessage(vzk_runtime::ActionResult<boost::uuids::uuid, ComputeError> result);  // NOLINT: conversion
  static ComputeResultMessage state_machine(vzk_sm::sm::compute::result::ComputeResultStateMachineMessage message);
};

struct ResultManagerMessage
    : protocols::ClosedSet<ResultManagerMessage, ActionMessage<ComputeResultMessage>, ScheduleComputeResult> {
  enum Case : std::uint32_t { Compute, ScheduleComputeResult };
  TAVRIX_PROTOCOLS_DECLARE_MEMBERS(ResultManagerMessage)

  static ResultManagerMessage compute(boost::uuids::uuid action_id, ComputeResultMessage message);
  static ResultManagerMessage schedule_compute_result(vzk_runtime::ScheduleComputeResult message);
};

// "Compute(<action id>)" without the inner message; "ScheduleComputeResult(...)".
std::string to_string(const ResultManagerMessage& message);

TAVRIX_PROTOCOLS_DECLARE_WIRE(ScheduleComputeResult)
TAVRIX_PROTOCOLS_DECLARE_WIRE(ComputeResultMessage)
TAVRIX_PROTOCOLS_DECLARE_WIRE(ResultManagerMessage)

}  // namespace vzk_runtime
