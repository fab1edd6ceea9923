#include "storage/authstore.h"

#include "hcsettings.h"

namespace hauth {

std::shared_ptr<authstore> authstore::create(HCSettings *settings, const QString &dataFolder)
{
    return std::make_shared<authstore>(settings, dataFolder);
}

// The settings pointer is kept, not owned, so it must outlive this object. The file copies are not
// read until set-up is completed.
authstore::authstore(HCSettings *settings, const QString &dataFolder)
    : m_storage(std::make_shared<recordstorage>(
        settings, dataFolder, [settings] { return settings->isSetupCompleted(); }, false))
{
    // The callbacks share ownership of the storage.
    auto storage = m_storage;
    m_holder = std::make_shared<obfuscator<hauth_crypto>>(
        crypton::instance(), [storage](const QString &name) { return storage->read(name); },
        [storage](const QString &name, const QByteArray &bytes) { storage->write(name, bytes); });
}

QByteArray authstore::read(const QString &key)
{
    QMutexLocker lock(&m_mutex);
    return m_holder->read(key);
}

void authstore::write(const QString &key, const QByteArray &value)
{
    QMutexLocker lock(&m_mutex);
    m_holder->write(key, value);
}

} // namespace hauth
