#pragma once

#include "error.h"
#include "link/messages.h"

#include <QString>

#include <functional>
#include <memory>

class HNetworkAccessManager;

// The set-up steps the wizard asks for after signing in: the device, the
// backup folders and the sync folder. Each answers once. Paths from the
// wizard are checked before use: absolute, no "/" alone, nothing inside the
// program's data folder; backup folders must exist.
namespace hauth::setuprequests {

using answer_fn = std::function<void(Error)>;

void create_device(const login_ipc::create_device_request_data &request,
    std::shared_ptr<HNetworkAccessManager> access, answer_fn answer);
void add_backup_folders(const login_ipc::add_backup_folders_request_data &request, answer_fn answer);
void setup_sync(const login_ipc::setup_sync_request_data &request, answer_fn answer);

// Whether a path from the wizard may be used; *why tells why not.
bool acceptable_path(const QString &path, bool mustExist, QString *why);

} // namespace hauth::setuprequests
