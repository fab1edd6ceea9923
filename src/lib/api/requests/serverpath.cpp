/*
 * Holds the names of a backup target and maps local paths to remote ones by replacing the local
 * root with remoteRoot(). Unicode form C is applied before comparing and cutting, because the cut
 * counts characters.
 */
#include "serverpath.h"

namespace {

// An "é" stored as one character or as "e" plus a combining accent comes out the same, so lengths
// and comparisons agree.
QString nfc(const QString &text)
{
    return text.normalized(QString::NormalizationForm_C);
}

} // namespace

// Stores every field as given, unlike the three-argument constructor, so differently composed
// names make two targets unequal.
ServerPath::ServerPath(const QString &deviceName, const QString &displayName, const QString &deviceType,
    const QString &clientId, const QString &backupFolderName, const QString &localRoot)
    : m_deviceName(deviceName)
    , m_displayName(displayName)
    , m_deviceType(deviceType)
    , m_clientId(clientId)
    , m_backupFolderName(backupFolderName)
    , m_localRoot(localRoot)
{
}

ServerPath::ServerPath(const QString &deviceName, const QString &backupFolderName, const QString &localRoot)
    : m_deviceName(nfc(deviceName))
    , m_backupFolderName(nfc(backupFolderName))
    , m_localRoot(nfc(localRoot))
{
}

QString ServerPath::remoteRoot() const
{
    if (m_backupFolderName.isEmpty())
        return QLatin1Char('/') + nfc(m_deviceName);
    if (m_localRoot.size() == 3 && m_backupFolderName.endsWith(QLatin1String(":/")))
        return QLatin1Char('/') + m_deviceName + QLatin1Char('/') + nfc(m_backupFolderName.chopped(1));
    return QLatin1Char('/') + m_deviceName + QLatin1Char('/') + nfc(m_backupFolderName);
}

bool ServerPath::operator==(const ServerPath &other) const
{
    return m_deviceName == other.m_deviceName && m_displayName == other.m_displayName
        && m_deviceType == other.m_deviceType && m_clientId == other.m_clientId
        && m_backupFolderName == other.m_backupFolderName && m_localRoot == other.m_localRoot;
}

namespace Hftp {

// The cut goes by length alone, so localPath must already be known to lie under the root, as
// taskpaths::remoteOf checks. With root "/home/a/docs", device "PC" and folder "docs",
// "/home/a/docs/x.txt" keeps "/x.txt" and gives "/PC/docs/x.txt".
QString encode_path_for_url(const QString &localPath, const ServerPath &target)
{
    const QString path = nfc(localPath);
    QString root = nfc(target.localRoot());
    if (path == root)
        return target.remoteRoot();
    if (target.localRoot().size() == 3 && root.endsWith(QLatin1Char(':')))
        root.chop(1);
    return target.remoteRoot() + path.mid(qMin(root.size(), path.size()));
}

} // namespace Hftp
