#include "storage/crypton.h"

#include "rsacrypt.h"

namespace hauth {

std::shared_ptr<crypton> crypton::instance()
{
    return std::make_shared<crypton>();
}

crypton::crypton()
    : m_rsa(std::make_unique<RsaCrypt>())
{
}

crypton::~crypton() = default;

QByteArray crypton::encrypt(const QByteArray &value)
{
    if (value.isEmpty())
        return {};
    QMutexLocker lock(&m_mutex);
    QByteArray out;
    // A length that is a multiple of 200 ends with an empty chunk, which is
    // enciphered too: readers of stored records expect it.
    for (int i = 0; i <= value.size() / ChunkBytes; ++i)
        out += m_rsa->encrypt(value.mid(i * ChunkBytes, ChunkBytes));
    return out;
}

QByteArray crypton::decrypt(const QByteArray &cipher)
{
    if (cipher.isEmpty())
        return {};
    QMutexLocker lock(&m_mutex);
    QByteArray out;
    for (int at = 0; at < cipher.size(); at += BlockBytes)
        out += m_rsa->decrypt(cipher.mid(at, BlockBytes));
    return out;
}

} // namespace hauth
