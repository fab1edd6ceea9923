#pragma once

#include "records/jsonfields.h"
#include "storage/crypton.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

namespace hauth {

using hauth_crypto = crypton;

// Keeps sign-in records enciphered behind a pair of storage callbacks. A
// record's key is stored under a name derived from it (SHA-1 hex), which is
// safe as a file name and a settings key.
template <typename Crypto> class obfuscator
{
public:
    using ReadFn = std::function<QByteArray(const QString &name)>;
    using WriteFn = std::function<void(const QString &name, const QByteArray &bytes)>;

    obfuscator(std::shared_ptr<Crypto> crypto, ReadFn read, WriteFn write)
        : m_crypto(std::move(crypto))
        , m_read(std::move(read))
        , m_write(std::move(write))
    {
    }

    static QString storage_name(const QString &key) { return sha1_hex(key); }

    QByteArray read(const QString &key) const { return m_crypto->decrypt(m_read(storage_name(key))); }
    void write(const QString &key, const QByteArray &value) const
    {
        m_write(storage_name(key), m_crypto->encrypt(value));
    }

private:
    std::shared_ptr<Crypto> m_crypto;
    ReadFn m_read;
    WriteFn m_write;
};

} // namespace hauth
