#pragma once

#include "records/credentials.h"
#include "tokens/manager.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

class HCSettings;

namespace hauth {

class recordstorage;

// The callbacks an owner of the sign-in component hands to its start: the
// enciphered record storage and the signed-in user's name from the settings.
struct signin_callbacks
{
    manager::read_fn read;
    manager::write_fn write;
    credentials_func credentials;
};

// Callbacks over a storage of the sign-in records.
signin_callbacks callbacks_over(std::shared_ptr<recordstorage> storage, HCSettings *settings);

// The application's: both copies under its settings and its data folder.
signin_callbacks application_callbacks();

// Starts the application's sign-in: the sign-in thread with the
// application's callbacks, the stored token's load, and the API client's
// token source. The manager reports the load on its own thread, perhaps at
// once: `listen` runs before the load is queued, so a connection made there
// cannot miss it. Stop it with hauth::store::shutdown() before main returns.
std::shared_ptr<manager> start_application_signin(
    const hauthconfig &config, const std::function<void(manager &)> &listen = {});

// The application's storage of one record, both copies (the file under the
// data folder's "db", the settings under "hth/").
void write_stored_record(const QString &name, const QByteArray &value);
QByteArray read_stored_record(const QString &name);

} // namespace hauth
