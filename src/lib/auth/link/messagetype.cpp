/*
 * Turns a message type number into a fixed text for printing, with one case per known name and no
 * state. Types 7, 8, 42, 555 and 700 have no case and come out as "invalid", so that text does not
 * prove a number lies outside the enum.
 */
#include "link/messagetype.h"

namespace login_ipc {

QString message_type_name(qint64 type)
{
    switch (type) {
    case app_config:
        return QStringLiteral("app_config");
    case openid_config:
        return QStringLiteral("openid_config");
    case login_request:
        return QStringLiteral("login_request");
    case login_response:
        return QStringLiteral("login_response");
    case create_device_request:
        return QStringLiteral("create_device_request");
    case create_device_response:
        return QStringLiteral("create_device_response");
    case setup_sync_request:
        return QStringLiteral("setup_sync_request");
    case setup_sync_response:
        return QStringLiteral("setup_sync_response");
    case quitplease:
        return QStringLiteral("quitplease");
    case need_new_config:
        return QStringLiteral("need_new_config");
    default:
        return QStringLiteral("invalid");
    }
}

} // namespace login_ipc
