#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QXmlStreamReader>

namespace Hftp {

// One shared folder: <sharedFolder uuid="" status="" title="" owner="" path="">
// with "member" elements and, in answers to share operations, an "operation".
class SharedFolderEntry
{
public:
    // localPath becomes root + localPath, with each "//" made "/".
    void prependLocalRoot(const QString &root);

    QString operationType;
    QString operationText;
    QString title;
    QString status;
    QString uuid;
    QString path; // mapped onto the signed-in user's sync root
    QString localPath; // local root, "/", the part of path below the sync root
    QString owner;
    QStringList members;
};

// Reads one "sharedFolder" element. When the reader stands on its start element
// the attributes are taken; path is mapped onto userName's sync root and
// localPath derived under localRoot. A path whose part below the sync root
// steps outside it ("." or ".." segments) gets no local path.
SharedFolderEntry readSharedFolder(
    QXmlStreamReader &reader, const QString &localRoot, const QString &userName);

// True for the answer to a successful unshare: operation "delete" with the text
// "SUCCESS", both without regard to case.
bool is_share_delete_success(const SharedFolderEntry &entry);

} // namespace Hftp

Q_DECLARE_METATYPE(Hftp::SharedFolderEntry)
