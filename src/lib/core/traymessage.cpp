/*
 * Builds tray messages and numbers them from an atomic counter, so threads constructing messages
 * at once get different ids.
 */
#include "traymessage.h"

#include <atomic>

namespace Harvo {

namespace {
std::atomic<int> nextId { 12345 };
}

TrayMessage::TrayMessage(
    const QString &title, const QString &message, std::function<void()> action, Kind kind)
    : title(title)
    , message(message)
    , id(QString::number(nextId++))
    , action(std::move(action))
    , kind(kind)
{
}

} // namespace Harvo
