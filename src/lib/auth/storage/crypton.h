#pragma once

#include <QByteArray>
#include <QMutex>

#include <memory>

class RsaCrypt;

namespace hauth {

// Enciphers sign-in records of any length with the program's RSA key pair:
// 200-byte chunks, each one 256-byte PKCS#1 v1.5 block. Keys load on first
// use and stay loaded. Safe from any thread.
class crypton
{
public:
    static constexpr int ChunkBytes = 200;
    static constexpr int BlockBytes = 256;

    // A new crypton with its own key pair each call.
    static std::shared_ptr<crypton> instance();

    crypton();
    ~crypton();

    // A value of n bytes gives (n / 200 + 1) blocks; empty gives empty.
    QByteArray encrypt(const QByteArray &value);
    // Blocks that do not decipher (a damaged copy, a short tail, a missing
    // key) contribute nothing.
    QByteArray decrypt(const QByteArray &cipher);

private:
    QMutex m_mutex;
    std::unique_ptr<RsaCrypt> m_rsa;
};

} // namespace hauth
