/*
 * Instantiates the RetrievePermissionsError template and defines its wire readers and writers.
 */
#include "vzk_runtime/actions/retrieve_permissions/errors.h"

#include "actions/operation_error_impl.h"

TAVRIX_OPERATION_ERROR_DEFINE(RetrievePermissionsError)
