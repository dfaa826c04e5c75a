/*
 * Instantiates the ComputeError template and defines its wire readers and writers.
 */
#include "vzk_runtime/actions/compute/errors.h"

#include "actions/operation_error_impl.h"

TAVRIX_OPERATION_ERROR_DEFINE(ComputeError)
