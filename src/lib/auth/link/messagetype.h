#pragma once

#include <QString>
#include <QtGlobal>

namespace login_ipc {

// The messages of the link between the main program and the sign-in program.
enum message_type : qint64 {
    app_config = 1,
    openid_config = 2,
    login_request = 3,
    login_response = 4,
    create_device_request = 5,
    create_device_response = 6,
    add_backup_folders_request = 7,
    add_backup_folders_response = 8,
    setup_sync_request = 9,
    setup_sync_response = 10,
    setup_completed = 42,
    quitplease = 99,
    ping = 555,
    need_new_config = 666,
    // wizard -> main, first on every connection: {"secret": the session's
    // secret from the environment}; nothing else is taken before it.
    link_hello = 700,
};

// The name the sign-in program prints for a type, "invalid" for the rest.
QString message_type_name(qint64 type);

} // namespace login_ipc
