#pragma once

#include <QObject>
#include <QString>

namespace HSync {

// One local copy the copy event asks for: the source is written to the
// temporary path, checked, given its time and renamed to the destination.
struct CopyFileInstance
{
    CopyFileInstance(const QString &source, const QString &destination, qint64 modified, qint64 size,
        const QString &checksum, const QString &temporaryPath);

    QString source;
    QString destination;
    QString temporaryPath;
    qint64 modified; // seconds since 1970 UTC
    qint64 size;
    QString checksum; // MD5, hexadecimal

    QString describe() const;
};

struct CopyResult
{
    bool success = false;
    QString first;
    QString newPath;
};

// Copies one file with its MD5 computed on the way, reading it once in
// blocks. A copy that is cut short or whose size or checksum differs fails
// and its temporary file is removed: only a verified copy is renamed into
// place, and never over an existing destination. Runs on a pool thread;
// the instance must outlive copy().
class HFileCopy : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 BlockSize = 65536;

    explicit HFileCopy(CopyFileInstance *instance);

    CopyResult copy();

private:
    CopyFileInstance *m_instance;
};

} // namespace HSync
