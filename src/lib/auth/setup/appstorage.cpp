/*
 * Joins the sign-in component to the application's record storage and settings. One storage
 * object, built on first use, serves both the enciphering callbacks handed to the sign-in start
 * and the plain record functions. The start registers the callbacks, lets the caller connect to
 * the manager, and only then initializes the store and installs the token source.
 */
#include "setup/appstorage.h"

#include "hcsettings.h"
#include "storage/obfuscator.h"
#include "storage/recordstorage.h"
#include "tokens/store.h"
#include "tokens/storetokensource.h"

namespace hauth {

namespace {

std::shared_ptr<recordstorage> applicationStorage()
{
    static const std::shared_ptr<recordstorage> storage = [] {
        HCSettings *settings = HCSettings::instance();
        return std::make_shared<recordstorage>(
            settings, app_dir_path(), [settings] { return settings->isSetupCompleted(); }, true);
    }();
    return storage;
}

} // namespace

signin_callbacks callbacks_over(std::shared_ptr<recordstorage> storage, HCSettings *settings)
{
    // Both lambdas share this holder, which keeps the storage alive; settings is a bare pointer
    // and must outlive the callbacks.
    auto holder = std::make_shared<obfuscator<hauth_crypto>>(
        crypton::instance(), [storage](const QString &n) { return storage->read(n); },
        [storage](const QString &n, const QByteArray &b) { storage->write(n, b); });
    signin_callbacks c;
    c.read = [holder](const QString &key) { return holder->read(key); };
    c.write = [holder](const QString &key, const QByteArray &bytes) { holder->write(key, bytes); };
    c.credentials = [settings]() {
        auto record = std::make_shared<credentials>();
        record->username = settings->uname();
        return record;
    };
    return c;
}

signin_callbacks application_callbacks()
{
    return callbacks_over(applicationStorage(), HCSettings::instance());
}

std::shared_ptr<manager> start_application_signin(
    const hauthconfig &config, const std::function<void(manager &)> &listen)
{
    const signin_callbacks c = application_callbacks();
    auto m = register_metatypes(c.read, c.write, c.credentials, config);
    if (listen && m)
        listen(*m);
    store::initialize();
    install_token_source();
    return m;
}

void write_stored_record(const QString &name, const QByteArray &value)
{
    applicationStorage()->write(name, value);
}

QByteArray read_stored_record(const QString &name)
{
    return applicationStorage()->read(name);
}

} // namespace hauth
