/*
 * Defines the virtual destructor through which handlers are destroyed.
 */
#include "errors/errorhandler.h"

namespace hupl {

error_handler::~error_handler() = default;

} // namespace hupl
