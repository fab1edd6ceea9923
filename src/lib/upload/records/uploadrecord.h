#pragma once

#include "records/root.h"
#include "records/uploadtypes.h"

#include <QByteArray>
#include <QFileInfo>
#include <QString>
#include <QVariantMap>
#include <memory>

namespace hupl {

// The facts of one file to upload. The caller fills it before handing it
// over; from then on only the uploader thread changes it.
class uploaddata : public std::enable_shared_from_this<uploaddata>
{
public:
    // Finds the file under its NFC name, else under its NFD name.
    static std::shared_ptr<uploaddata> from_file(const root_ptr &root, const QString &path);
    static std::shared_ptr<uploaddata> create(const root_ptr &root, const QFileInfo &info);
    // From what a listing has just read of the file at an absolute local
    // path; the file is not looked at again here.
    static std::shared_ptr<uploaddata> from_listing(
        const root_ptr &root, const QString &local, qint64 bytes, qint64 created, qint64 modified);

    std::shared_ptr<uploaddata> set_metadata(const QVariantMap &values);
    std::shared_ptr<uploaddata> set_tag(tag_t value);

    // Whether the file still has the recorded modification time and size.
    bool unchanged() const;
    bool unchanged(const QFileInfo &info) const;
    void refresh(const QFileInfo &info);

    // The allocate body.
    QByteArray to_json() const;

    // Seconds since 1970 as the service takes them: unsigned 32 bits,
    // 4294967295 for a time that cannot be read.
    static qint64 fileTime(qint64 seconds);
    // "yyyy-MM-ddTHH:mm:ss+hh:mm" in local time, with the offset that held
    // at that instant (not today's, which is an hour off across DST).
    static QString timeText(qint64 seconds);

    QVariantMap metadata;
    QString local;
    QString path;
    QString md5;
    qint64 bytes = 0;
    qint64 modified = 0;
    qint64 created = 0;
    tag_t tag = NoTag;
    int timeout = 0; // seconds of silence before a transfer gives up; 0 = default
    // No local file: the service is asked to store content it already holds
    // under md5 (a conflict's copy of the service's version). Never streamed.
    bool serverCopy = false;

private:
    struct state
    {
        qint64 bytes = 0;
        qint64 modified = 0;
        qint64 created = 0;
    };
    // path is info's absolute path; info may be null.
    static state stateOf(const QString &path, const QFileInfo *info, bool withCreated);
    bool unchanged(const QString &path, const QFileInfo *info) const;

    uploaddata() = default;
};

using uploaddata_ptr = std::shared_ptr<uploaddata>;

} // namespace hupl
