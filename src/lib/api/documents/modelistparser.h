#pragma once

#include "elementfeed.h"
#include "hftpxml.h"

#include "modelistresult.h"

#include <QByteArray>
#include <QString>
#include <QXmlStreamReader>
#include <functional>
#include <memory>
#include <vector>

namespace Hftp {

// Streaming reader of a "mode=list" listing, fed piece by piece as the reply
// arrives. Folders are <folder name="" deleted=""><path/></folder> (deleted by a
// non-empty value here); files are "file" elements read as Hftp::File.
//
//   outside ──<file>──> file read and counted ──> outside
//      │
//      └── text of <path> ──> folder added (callbacks may rewrite its path)
//
// A piece may end anywhere, also inside a file element: the file's bytes are
// held back until its end arrives, so it is read once and whole.
class ModeListParser
{
public:
    // Called with each folder path (which it may change) and the user name.
    using FolderCallback = std::function<void(QString &path, const QString &userName)>;

    ModeListParser() = default;

    void addFolderCallback(FolderCallback callback) { m_callbacks.push_back(std::move(callback)); }
    void setUserName(const QString &userName) { m_userName = userName; }
    void setSpareText(const QString &text) { m_spare = text; }

    // Appends the next piece of the document and reads as far as it goes.
    void read(const QByteArray &data);

    void setExpected(int files, int folders);
    // True when the files and folders read match the expected totals.
    bool isComplete() const;

    std::shared_ptr<ModeListResult> result() const { return m_result; }

private:
    void readAvailable();
    void addFolder();
    void addFile();

    QString m_element;
    std::vector<FolderCallback> m_callbacks;
    xml::ElementFeed m_feed { QLatin1String("file") };
    std::shared_ptr<ModeListResult> m_result = std::make_shared<ModeListResult>();
    QString m_folderName;
    QString m_folderPath;
    bool m_folderDeleted = false;
    QString m_spare;
    QString m_userName;

    QString m_pathText;
    bool m_pathSeen = false;
};

} // namespace Hftp
