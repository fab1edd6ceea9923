#pragma once

#include "hftpfile.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QXmlStreamReader>

namespace Hftp {

// A stored folder: <folder name="" [deleted]><path/><abspath/> with its files
// and, after a "folders" element, its sub-folders (each a folder of its own).
// Like a file, it counts as deleted when the attribute is present at all.
class Folder
{
public:
    Folder() = default;
    // Reads from the current token up to the end of the folder's own element.
    // Sub-folders nested deeper than xml::kMaxFolderDepth raise a reader error.
    explicit Folder(QXmlStreamReader &reader);

    // path + "/" + name.
    QString fullPath() const;

    QString name;
    bool deleted = false;
    QString path;
    QString abspath;
    QList<Folder> folders;
    QList<File> files;

private:
    Folder(QXmlStreamReader &reader, int depth);
    void read(QXmlStreamReader &reader, int depth);
};

} // namespace Hftp

Q_DECLARE_METATYPE(Hftp::Folder)
