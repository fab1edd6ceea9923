#pragma once

#include <QByteArray>

struct evp_md_ctx_st;

namespace Hftp {

// Incremental MD5 over libcrypto, which is markedly faster on large files
// than Qt's own implementation.
class Md5Digest
{
public:
    Md5Digest();
    ~Md5Digest();
    Md5Digest(const Md5Digest &) = delete;
    Md5Digest &operator=(const Md5Digest &) = delete;

    void addData(const char *data, qint64 length);
    void addData(const QByteArray &data) { addData(data.constData(), data.size()); }
    void reset();
    // 32 lower-case hex digits of everything added; the digest stays usable.
    QByteArray hex() const;

private:
    evp_md_ctx_st *m_ctx = nullptr;
};

} // namespace Hftp
