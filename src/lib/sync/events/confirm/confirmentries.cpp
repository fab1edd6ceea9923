/*
 * Builds the entries that a confirmation compares, from database rows, files on disk and the
 * service's listing, and stamps each with a SHA-1 signature. The factories fill the fields first
 * and hash last, since the signature is taken from them. A local entry is identified by size,
 * modification time and path, a remote one by size, remote path and checksum; the other fields
 * travel along without counting in comparisons. The signatures may be made on several threads at
 * once, because the digest context belongs to the thread.
 */
#include "confirm/confirmentries.h"

#include "db/hsyncfile.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFileInfo>
#include <QVarLengthArray>
#include <charconv>
#include <cstring>
#include <openssl/evp.h>

namespace HSync {

namespace {

// libcrypto's SHA-1 on a context kept per thread, several times faster than
// Qt's own: a confirmation makes several digests for every file of a tree.
class Sha1
{
public:
    // Fetched once for the life of the object, as a fetch costs far more than a short digest.
    // Either pointer may end up null; digest() tests both.
    Sha1()
        : m_md(EVP_MD_fetch(nullptr, "SHA1", nullptr))
        , m_ctx(EVP_MD_CTX_new())
    {
    }
    ~Sha1()
    {
        EVP_MD_CTX_free(m_ctx);
        EVP_MD_free(m_md);
    }
    // A copy would free the same context and algorithm a second time.
    Sha1(const Sha1 &) = delete;
    Sha1 &operator=(const Sha1 &) = delete;

    // False when libcrypto could not make the digest.
    bool digest(const char *data, size_t size, unsigned char *out) const
    {
        // The chain stops at the first step that fails, so out holds a digest only when true is
        // returned.
        unsigned int length = 0;
        return m_md && m_ctx && EVP_DigestInit_ex2(m_ctx, m_md, nullptr) == 1
            && EVP_DigestUpdate(m_ctx, data, size) == 1 && EVP_DigestFinal_ex(m_ctx, out, &length) == 1
            && length == 20;
    }

private:
    EVP_MD *m_md;
    EVP_MD_CTX *m_ctx;
};

bool isAscii(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

// Needs text that passed isAscii: the cast keeps just the low byte of each UTF-16 unit.
void appendAscii(QVarLengthArray<char, 512> &data, const QString &text)
{
    const int at = data.size();
    data.resize(at + text.size());
    for (int i = 0; i < text.size(); ++i)
        data[at + i] = char(text.at(i).unicode());
}

} // namespace

ConfirmSignature ConfirmSignature::of(qint64 size, qint64 number, const QString &text)
{
    return of(size, number, text, QString());
}

ConfirmSignature ConfirmSignature::of(qint64 size, qint64 number, const QString &text, const QString &more)
{
    // The pieces go into one buffer, without a joined text: most paths are
    // ASCII, whose UTF-8 is their Latin-1.
    QVarLengthArray<char, 512> data;
    // The longest qint64, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
    // room.
    char digits[24];
    for (const qint64 value : { size, number }) {
        const std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, value);
        data.append(digits, int(written.ptr - digits));
    }
    // Both branches give the same bytes for ASCII text, so the shortcut does not change a
    // signature.
    if (isAscii(text) && isAscii(more)) {
        appendAscii(data, text);
        appendAscii(data, more);
    } else {
        const QByteArray utf8 = (text + more).toUtf8();
        data.append(utf8.constData(), utf8.size());
    }
    ConfirmSignature signature;
    // Each digest rewrites the context, so threads cannot share one.
    thread_local const Sha1 sha1;
    static_assert(sizeof signature.bytes == 20, "a SHA-1 digest");
    if (sha1.digest(
            data.constData(), size_t(data.size()), reinterpret_cast<unsigned char *>(signature.bytes.data())))
        return signature;
    // Qt's digest is the same SHA-1, so a signature made here still equals one that libcrypto made
    // elsewhere.
    const QByteArray digest
        = QCryptographicHash::hash(QByteArray(data.constData(), data.size()), QCryptographicHash::Sha1);
    std::memcpy(signature.bytes.data(), digest.constData(), signature.bytes.size());
    return signature;
}

uint qHash(const ConfirmSignature &signature, uint seed)
{
    uint value;
    // Four bytes of a digest are spread evenly enough for a hash table; memcpy avoids reading a
    // char array as an integer.
    std::memcpy(&value, signature.bytes.data(), sizeof value);
    return value ^ seed;
}

uint qHash(const ConfirmLocalEntry &entry, uint seed)
{
    return qHash(entry.signature, seed);
}

uint qHash(const ConfirmRemoteEntry &entry, uint seed)
{
    return qHash(entry.signature, seed);
}

ConfirmLocalEntry ConfirmLocalEntry::fromRow(const HSyncFile &row)
{
    ConfirmLocalEntry entry;
    entry.size = row.localSize();
    entry.modified = row.modified();
    entry.path = row.localPath();
    // The signature below is still made from the old path, so a file in the middle of a move
    // compares by where it was.
    if (row.state() == MovingFileState)
        entry.newPath = row.newPath();
    entry.state = row.state();
    entry.signature = ConfirmSignature::of(entry.size, entry.modified, entry.path);
    return entry;
}

ConfirmLocalEntry ConfirmLocalEntry::fromDisk(const QFileInfo &info)
{
    return fromDisk(info.absoluteFilePath(), info.size(), info.lastModified().toSecsSinceEpoch());
}

ConfirmLocalEntry ConfirmLocalEntry::fromDisk(const QString &path, qint64 size, qint64 modified)
{
    ConfirmLocalEntry entry;
    entry.size = size;
    entry.modified = modified;
    entry.path = path;
    entry.signature = ConfirmSignature::of(entry.size, entry.modified, entry.path);
    return entry;
}

ConfirmLocalEntry ConfirmLocalEntry::fromListing(const SyncManagerMessage::SyncFile &file)
{
    ConfirmLocalEntry entry;
    entry.size = file.size;
    entry.modified = file.modified;
    entry.path = file.localPath;
    entry.signature = ConfirmSignature::of(entry.size, entry.modified, entry.path);
    return entry;
}

ConfirmRemoteEntry ConfirmRemoteEntry::fromRow(const HSyncFile &row)
{
    ConfirmRemoteEntry entry;
    entry.size = row.localSize();
    entry.remotePath = row.remotePath();
    entry.localPath = row.localPath();
    entry.checksum = row.checksum();
    // Zero stands where local entries put the modification time. The row's remaining remote fields
    // keep their defaults, which does no harm as they are not hashed.
    entry.signature = ConfirmSignature::of(entry.size, 0, entry.remotePath, entry.checksum);
    return entry;
}

ConfirmRemoteEntry ConfirmRemoteEntry::fromListing(const SyncManagerMessage::SyncFile &file)
{
    ConfirmRemoteEntry entry;
    entry.size = file.size;
    entry.remotePath = file.remotePath;
    entry.localPath = file.localPath;
    entry.checksum = file.checksum;
    entry.modified = file.modified;
    entry.created = file.created;
    entry.revision = file.revision;
    entry.signature = ConfirmSignature::of(entry.size, 0, entry.remotePath, entry.checksum);
    return entry;
}

} // namespace HSync
