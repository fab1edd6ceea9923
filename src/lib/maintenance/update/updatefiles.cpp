/*
 * Judges a channel's entries before they are fetched, and files on disk by their MD5. The problem
 * functions return the first broken rule as text, and an empty string means that no rule was
 * broken.
 */
#include "updatefiles.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>

namespace updatefiles {

bool isPlainBaseName(const QString &name)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9._-]{1,128}$"));
    // Both dot names consist of characters the pattern allows, so they have to be excluded by
    // name.
    return name != QLatin1String(".") && name != QLatin1String("..") && plain.match(name).hasMatch();
}

QString entryProblem(const Hftp::ChannelEntry &entry, const QUrl &base)
{
    static const QRegularExpression md5(QStringLiteral("^[0-9A-Fa-f]{32}$"));
    const QUrl url(entry.url, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https"))
        return QStringLiteral("address is not https");
    // port(443) fills in the https default, so an address without a port equals one that spells
    // out 443.
    if (url.host() != base.host() || url.port(443) != base.port(443) || !url.userInfo().isEmpty())
        return QStringLiteral("address is not on the update host");
    // The limit itself is accepted: 2147483648 bytes pass, one byte more does not.
    if (entry.size <= 0 || entry.size > MaxFileBytes)
        return QStringLiteral("size %1 out of range").arg(entry.size);
    if (!md5.match(entry.md5).hasMatch())
        return QStringLiteral("no MD5");
    if (!isPlainBaseName(entry.name))
        return QStringLiteral("name is not a plain file name");
    return {};
}

QString channelProblem(const Hftp::Channel &channel, const QUrl &base)
{
    if (channel.version.isEmpty())
        return QStringLiteral("no version");
    const QString installer = entryProblem(channel.pcBin, base);
    if (!installer.isEmpty())
        return QStringLiteral("installer: %1").arg(installer);
    const QString script = entryProblem(channel.pcScript, base);
    if (!script.isEmpty())
        return QStringLiteral("script: %1").arg(script);
    // Both files go into one folder, where a file system that ignores case would let setup.sh and
    // Setup.sh overwrite each other.
    if (channel.pcBin.name.compare(channel.pcScript.name, Qt::CaseInsensitive) == 0)
        return QStringLiteral("installer and script share a name");
    return {};
}

bool sameFiles(const Hftp::Channel &a, const Hftp::Channel &b)
{
    const auto same = [](const Hftp::ChannelEntry &x, const Hftp::ChannelEntry &y) {
        return x.url == y.url && x.size == y.size && x.name == y.name
            && x.md5.compare(y.md5, Qt::CaseInsensitive) == 0;
    };
    return a.version == b.version && same(a.pcBin, b.pcBin) && same(a.pcScript, b.pcScript);
}

QString fileMd5(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!hash.addData(&file))
        return {};
    return QString::fromLatin1(hash.result().toHex());
}

bool matches(const QString &path, const Hftp::ChannelEntry &entry)
{
    const QString md5 = fileMd5(path);
    // An unreadable file has an empty digest, which must not match even an entry whose MD5 is
    // empty.
    return !md5.isEmpty() && md5.compare(entry.md5, Qt::CaseInsensitive) == 0;
}

} // namespace updatefiles
