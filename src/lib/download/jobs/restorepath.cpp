/*
 * Builds the local paths of a restore: join() gives a file's final path or an empty string as
 * refusal, and temporaryPath() the name it is downloaded under.
 */
#include "jobs/restorepath.h"

#include "constants.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QStringList>

namespace {
// The longest file name most file systems take, in bytes.
constexpr int MaxNameBytes = 255;
} // namespace

namespace restorepath {

QString join(const QString &folder, const QString &relative)
{
    if (folder.isEmpty() || relative.isEmpty() || relative.startsWith(QLatin1Char('/')))
        return QString();
    const QStringList parts = relative.split(QLatin1Char('/'));
    for (const QString &part : parts) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return QString();
        for (const QChar c : part) {
            if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == QLatin1Char('\\'))
                return QString();
        }
    }
    const QString base = QDir::cleanPath(folder);
    const QString joined = QDir::cleanPath(base + QLatin1Char('/') + relative);
    // The closing slash keeps "/data/r2" from passing as inside "/data/r". A base of "/" already
    // ends with one and gets no second.
    const QString prefix = base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/');
    return joined.startsWith(prefix) ? joined : QString();
}

QString temporaryPath(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const QString name = path.mid(slash + 1) + downloadSuffix;
    if (QFile::encodeName(name).size() <= MaxNameBytes)
        return path + downloadSuffix;
    const QByteArray key = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Md5).toHex().left(16);
    return path.left(slash + 1) + QLatin1Char('.') + QString::fromLatin1(key) + downloadSuffix;
}

} // namespace restorepath
