/*
 * Instantiates the StoreProgramError template and defines its wire readers and writers.
 */
#include "vzk_runtime/actions/store_program/errors.h"

#include "actions/operation_error_impl.h"

TAVRIX_OPERATION_ERROR_DEFINE(StoreProgramError)
