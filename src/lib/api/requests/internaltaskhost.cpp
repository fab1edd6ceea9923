/*
 * Builds URLs on the task host by checking each name, encoding it as one path segment and putting
 * it in the place its pattern number gives. For "/opin/tasks/%1/getTasks" and the name "a b" the
 * path becomes "/opin/tasks/a%20b/getTasks". The result is written only on success.
 */
#include "internaltaskhost.h"

#include "requestsettings.h"
#include "taskpaths.h"

namespace Hftp::internaltaskhost {

namespace {

bool isDriveName(const QString &name)
{
    return name.size() == 3 && name.at(0).isLetter() && name.at(1) == QLatin1Char(':')
        && name.at(2) == QLatin1Char('/');
}

QString encode(const QString &name)
{
    // "C:/" stays "C:/"; plain encoding would turn it into "C%3A%2F".
    if (isDriveName(name))
        return QString::fromLatin1(QUrl::toPercentEncoding(name.left(2), ":")) + QLatin1Char('/');
    return QString::fromLatin1(QUrl::toPercentEncoding(name));
}

} // namespace

QString baseUrl()
{
    QString base = server_roots().value(QStringLiteral("tasks")).value(QStringLiteral("tasks"));
    // Patterns begin with "/", so a slash left here would be doubled.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

bool isSafeName(const QString &name, bool allowDrive)
{
    return (allowDrive && isDriveName(name)) || taskpaths::isSafeSegment(name);
}

Error url(const QString &pattern, const QStringList &names, QUrl *result, int driveNameIndex)
{
    const QString base = baseUrl();
    if (base.isEmpty())
        return Error(Error::NotSetup, QStringLiteral("The internal task host is not configured"));
    QStringList encoded;
    for (int i = 0; i < names.size(); ++i) {
        if (!isSafeName(names.at(i), i == driveNameIndex))
            return Error(Error::InvalidRequest, QStringLiteral("Invalid name in a task request"));
        encoded.append(encode(names.at(i)));
    }
    // One pass, so that an encoded name ("%2F") is never read as a place marker.
    QString path;
    for (int i = 0; i < pattern.size(); ++i) {
        // One digit is read, so %1 to %9 are possible and "%10" means the first name followed by
        // "0". A number beyond the list is copied unchanged.
        const int n = i + 1 < pattern.size() ? pattern.at(i + 1).digitValue() : -1;
        if (pattern.at(i) == QLatin1Char('%') && n >= 1 && n <= encoded.size()) {
            path += encoded.at(n - 1);
            ++i;
        } else {
            path += pattern.at(i);
        }
    }
    *result = QUrl(base + path, QUrl::TolerantMode);
    return Error();
}

} // namespace Hftp::internaltaskhost
