#pragma once

#include "hftpchunk.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QXmlStreamReader>

namespace Hftp {

// One revision of a stored file, read from a "currentRevision",
// "latestRevision" or "revision" element.
class Revision
{
public:
    Revision() = default;
    // Reads from the current token up to the first end element of any of the
    // three revision names.
    explicit Revision(QXmlStreamReader &reader);

    // The state of a fully stored revision.
    static bool isCompleted(const QString &state) { return state == QLatin1String("COMPLETED"); }

    int number = 0;
    QString state;
    QDateTime created;
    QDateTime modified;
    QDateTime updated;
    QString mime;
    QString mstyle;
    qint64 size = 0;
    QString md5;
    bool current = false;
    bool latest = false;
    QList<Chunk> chunks;
};

} // namespace Hftp
