#pragma once

#include "elementreader.h"

#include "sharedfolderentry.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <memory>
#include <vector>

namespace Hftp {

// The account's folder shares.
struct SharedFolderList
{
    std::vector<SharedFolderEntry> folders;
};

// Reads every "sharedFolder" element of a share listing; paths are mapped onto
// the sync root of the user name set by the owner, local paths start with "/".
// The listing may come whole or in pieces that end anywhere.
class SharedFolderListParser
{
public:
    SharedFolderListParser() = default;

    void setUserName(const QString &userName) { m_userName = userName; }
    void read(const QByteArray &body);
    std::shared_ptr<SharedFolderList> result() const { return m_list; }

private:
    // A long listing repeats a few names (states, owners, members) on every
    // entry: they are kept once and shared.
    void share(QString &text);
    static constexpr int MaxSharedNames = 4096;
    std::shared_ptr<SharedFolderList> m_list = std::make_shared<SharedFolderList>();
    xml::ElementReader m_folders { QLatin1String("sharedFolder") };
    QString m_userName;
    QSet<QString> m_names;
};

} // namespace Hftp
