/*
 * Gives the interface's virtual destructor its single out-of-line definition.
 */
#include "scanworkrequest.h"

ScanWorkRequest::~ScanWorkRequest() = default;
