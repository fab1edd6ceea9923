#pragma once

#include "hftpfile.h"

#include <QMetaType>
#include <QString>
#include <memory>
#include <vector>

namespace Hftp {

// One folder of a "mode=list" listing.
struct ModeListFolder
{
    QString name;
    QString path; // the folder's full path
    bool deleted = false;
    QString spare;
};

// What a "mode=list" listing holds: the files whose current revision is
// complete, every folder, and the counts; expected* come from the reply headers.
struct ModeListResult
{
    std::vector<File> files;
    std::vector<ModeListFolder> folders;
    int fileCount = 0;
    qint64 fileBytes = 0;
    int folderCount = 0;
    int deletedFileCount = 0;
    qint64 deletedFileBytes = 0;
    int deletedFolderCount = 0;
    int expectedFiles = 0;
    int expectedFolders = 0;
};

} // namespace Hftp

Q_DECLARE_METATYPE(std::shared_ptr<Hftp::ModeListResult>)
