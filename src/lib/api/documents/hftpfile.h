#pragma once

#include "hftprevision.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QXmlStreamReader>

namespace Hftp {

// A stored file: <file name="" uuid="" [deleted]><abspath/><path/> and its
// revisions. The file counts as deleted when its element carries a "deleted"
// attribute at all, whatever the attribute's value.
class File
{
public:
    File() = default;
    // Reads from the current token (on or before a "file" element) up to the
    // end of the "file" element.
    explicit File(QXmlStreamReader &reader);

    // The first revision flagged current, else a default revision.
    Revision currentRevision() const;
    // path + "/" + name.
    QString fullPath() const;

    QString name;
    bool deleted = false;
    QString uuid;
    QString abspath;
    QString path;
    QList<Revision> revisions;
};

} // namespace Hftp

Q_DECLARE_METATYPE(Hftp::File)
