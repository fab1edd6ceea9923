#pragma once

#include <QMetaType>
#include <QString>
#include <memory>
#include <set>
#include <vector>

namespace Hftp {

// One file of a "mode=liststream" listing; -1 marks a value the entry lacked.
struct ListStreamFile
{
    QString path; // folder path, "/", file name
    QString md5;
    qint64 size = -1;
    int cr = -1;
    int modified = -1; // seconds since 1970, UTC
    int created = -1; // seconds since 1970, UTC
};

struct ModeListStreamResult
{
    std::vector<ListStreamFile> files;
    std::set<QString> folderPaths;
    int fileCount = 0;
    qint64 totalBytes = 0;
    int folderCount = 0;
    int expectedFiles = 0;
    int expectedFolders = 0;
};

} // namespace Hftp

Q_DECLARE_METATYPE(std::shared_ptr<Hftp::ModeListStreamResult>)
