/*
 * Converts raw integers to overlay states and makes the state type known to Qt's meta-type system.
 */
#include "shellpathstate.h"

namespace shellext {
namespace net {

PathState pathStateFromInt(int value)
{
    return value >= Updated && value <= Error ? PathState(value) : None;
}

void registerPathStateMetaType()
{
    qRegisterMetaType<PathState>("shellext::net::PathState");
}

} // namespace net
} // namespace shellext
