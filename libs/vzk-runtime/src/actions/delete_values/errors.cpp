/*
 * Instantiates the DeleteValuesError template and defines its wire readers and writers.
 */
#include "vzk_runtime/actions/delete_values/errors.h"

#include "actions/operation_error_impl.h"

TAVRIX_OPERATION_ERROR_DEFINE(DeleteValuesError)
