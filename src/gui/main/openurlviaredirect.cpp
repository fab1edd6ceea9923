/*
 * Writes a small HTML page that forwards to a web address and has the opener show that page. If
 * the page's file cannot be created, the address itself is opened instead. Both ways go through
 * opener(), a single replaceable function, and its result is what the caller gets.
 */
#include "openurlviaredirect.h"

#include "logger.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <unistd.h>

namespace {

const hlog::Logger &log()
{
    return hlog::logger(QStringLiteral("GUI"));
}

// Returns a reference to the one stored function, which is how setUrlOpener() can replace it for
// later calls.
UrlOpener &opener()
{
    static UrlOpener current = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    return current;
}

// A folder only this user can read: the runtime folder, else one under temp named by the user id.
QString privateFolder()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (base.isEmpty())
        base = QDir::tempPath() + QStringLiteral("/harvo-") + QString::number(getuid());
    const QString folder = base + QStringLiteral("/redirect");
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return folder;
}

QString randomName()
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString name;
    for (int i = 0; i < 12; ++i)
        name += QLatin1Char(letters[QRandomGenerator::system()->bounded(62)]);
    return name;
}

} // namespace

void setUrlOpener(UrlOpener next)
{
    // An empty function restores the desktop's default opener, so opener() can be called without a
    // test.
    opener() = next ? std::move(next) : [](const QUrl &url) { return QDesktopServices::openUrl(url); };
}

bool openUrlViaRedirect(const QUrl &url, const QString &title)
{
    if (!url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")))
        return false;
    const QString target = url.toString(QUrl::FullyEncoded).toHtmlEscaped();
    // Both texts go in through one arg() call, which does not search inserted text again. With
    // chained calls, a "%2F" in the address would be taken for the marker %2 and filled with the
    // title.
    const QString page = QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
                                        "<meta http-equiv=\"refresh\" content=\"0; url=%1\"></head>"
                                        "<body><h1>Redirecting to %2</h1><a href=\"%1\">%1</a></body></html>")
                             .arg(target, title.toHtmlEscaped());
    QFile file(privateFolder() + QLatin1Char('/') + randomName() + QStringLiteral(".html"));
    // NewOnly makes opening fail if the name exists already, so an existing file is never
    // overwritten.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        log().warn(QStringLiteral("Unable to create file for html redirect"));
        log().warn(QStringLiteral("Falling back to just opening url..."));
        return opener()(url);
    }
    const QByteArray bytes = page.toUtf8();
    if (file.write(bytes) != bytes.size())
        log().warn(QStringLiteral("Unable to write data for html redirect"));
    // Closing writes out buffered data before the browser is asked to read the file.
    file.close();
    return opener()(QUrl::fromLocalFile(file.fileName()));
}
