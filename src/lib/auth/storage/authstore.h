#pragma once

#include "storage/obfuscator.h"
#include "storage/recordstorage.h"

#include <QByteArray>
#include <QMutex>
#include <QString>

#include <memory>

class HCSettings;

namespace hauth {

// The unattended set-up's owner of the enciphered sign-in records, over the
// set-up's data folder; separate from the application's storage.
class authstore
{
public:
    static std::shared_ptr<authstore> create(HCSettings *settings, const QString &dataFolder);

    authstore(HCSettings *settings, const QString &dataFolder);

    QByteArray read(const QString &key);
    void write(const QString &key, const QByteArray &value);

private:
    QMutex m_mutex;
    std::shared_ptr<recordstorage> m_storage;
    std::shared_ptr<obfuscator<hauth_crypto>> m_holder;
};

} // namespace hauth
