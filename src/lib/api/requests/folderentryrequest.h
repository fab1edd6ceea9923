#pragma once

#include "entryrequest.h"
#include "hftpfolder.h"

namespace Hftp {

// What the requests on one folder of a backup folder share: the folder's local
// path, refused when it lies outside the backup folder, and the folder record
// the reply describes.
//
//   created --sendForFolder()--> sent --reply--> folder read --> finished
//      \--in flight already / path outside the backup folder: refused
class FolderEntryRequest : public EntryRequest
{
    Q_OBJECT

public:
    Folder result() const { return m_reply; }
    const QString &folderPath() const { return m_folderPath; }

protected:
    FolderEntryRequest(
        const ServerPath &target, const QString &folderPath, HNetworkAccessManager *access, QObject *parent);

    // Sends the POST for the folder with flag=true.
    Error sendForFolder(const QString &flag);
    // The folder's remote path as it stands in a request URL.
    QString remote() const;
    // Replaces the result with the reply's "folder" element; XmlError (and an
    // empty result) when the body holds none.
    Error readFolder(const QByteArray &data);

private:
    Folder m_reply;
    QString m_folderPath;
};

} // namespace Hftp
