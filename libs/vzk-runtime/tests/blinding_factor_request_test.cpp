/*
 * Checks that a blinding factor request starts with an operation and no plan, and that setting a
 * plan replaces an earlier one.
 */
#include "vzk_runtime/managers/compute/blinding_factor_request.h"

#include <gtest/gtest.h>

namespace blinding_factor_request_test {

using vzk_runtime::BlindingFactorOperation;
using vzk_runtime::BlindingFactorPlan;
using vzk_runtime::BlindingFactorRequest;

TEST(BlindingFactorRequest, StartsWithoutPlanAndTakesTheLastOne) {
  const auto request = BlindingFactorRequest::make(BlindingFactorOperation::Compute);
  EXPECT_EQ(request.operation, BlindingFactorOperation::Compute);
  EXPECT_FALSE(request.plan.has_value());

  const BlindingFactorPlan first{{0, 0, 1, 4}};
  const BlindingFactorPlan second{{2, 3, 3, 4}};
  // Works on a copy because request is const. The calls chain, and the second plan overwrites the
  // first without merging; the operation stays as it was.
  auto planned = BlindingFactorRequest(request).with_plan(first).with_plan(second);
  EXPECT_EQ(planned.operation, BlindingFactorOperation::Compute);
  ASSERT_TRUE(planned.plan.has_value());
  EXPECT_EQ(*planned.plan, second);
}

}  // namespace blinding_factor_request_test
