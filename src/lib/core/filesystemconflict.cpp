/*
 * Builds the next name for a conflicting copy by adding a marker to the last path component or
 * counting up the one it has. The path functions split off that component, the name functions
 * choose one of two markers, and both end in nextName. The disk is never looked at, so a caller
 * that needs a free name must test the result and ask again.
 */
#include "filesystem.h"

#include "logger.h"

#include <QRegularExpression>

#include <limits>

namespace {

const hlog::Logger &log = hlog::logger(QStringLiteral("FS"));

struct Marker
{
    // Must have exactly one group, for the number: nextName tells its cases apart by the count of
    // captures.
    QRegularExpression pattern;
    QString plain; // the marker without a number
    QString numbered; // the marker with %1 for its number
};

const Marker &conflictMarker()
{
    // The repeated group keeps its last run of digits, so "(Conflicted 1 2)" counts on from 2 and
    // becomes "(Conflicted 3)".
    static const Marker marker { QRegularExpression(QStringLiteral("\\(Conflicted\\s*(\\s*\\d+\\s*)*\\)"),
                                     QRegularExpression::CaseInsensitiveOption),
        QStringLiteral("(Conflicted)"), QStringLiteral("(Conflicted %1)") };
    return marker;
}

const Marker &unicodeMarker()
{
    static const Marker marker { QRegularExpression(
                                     QStringLiteral("\\( Unicode Conflict\\s*(\\s*\\d+\\s*)?\\)"),
                                     QRegularExpression::CaseInsensitiveOption),
        QStringLiteral("( Unicode Conflict )"), QStringLiteral("( Unicode Conflict %1 )") };
    return marker;
}

QString nextName(const QString &name, const Marker &marker)
{
    const QRegularExpressionMatch match = marker.pattern.match(name);
    if (!match.hasMatch()) {
        if (!name.contains(QLatin1Char('.')))
            return name + marker.plain;
        return insertBeforeExtension(name, marker.plain);
    }

    QStringList captures = match.capturedTexts();
    // A marker without a number leaves just the whole match, so one entry means bare and two mean
    // numbered.
    captures.removeAll(QString());
    QString oldMarker;
    QString newMarker;
    if (captures.size() == 1) {
        oldMarker = marker.plain;
        newMarker = marker.numbered.arg(1);
    } else if (captures.size() == 2) {
        bool ok = false;
        const qint64 number = captures.at(1).trimmed().toLongLong(&ok, 10);
        // Digits beyond qint64 fail to convert, and adding 1 to its maximum would overflow.
        if (!ok || number >= std::numeric_limits<qint64>::max()) {
            log.warn(QStringLiteral("Invalid N in (Conflicted N) [%1]").arg(name));
            // Restart the count rather than hand back a name that never changes.
            QString restarted = name;
            return restarted.replace(match.capturedStart(), match.capturedLength(), marker.numbered.arg(1));
        }
        oldMarker = marker.numbered.arg(number);
        newMarker = marker.numbered.arg(number + 1);
    } else {
        log.warn(QStringLiteral("Invalid number of captures %1 : %2").arg(captures.size()).arg(name));
        return name;
    }

    QString next = name;
    next.replace(oldMarker, newMarker, Qt::CaseSensitive);
    if (next == name) {
        // A marker in another spelling ("(conflicted)", "(Conflicted  7)"):
        // replace the one found, so that every call gives a new name.
        next.replace(match.capturedStart(), match.capturedLength(), newMarker);
    }
    return next;
}

// Only the part after the last slash changes, so dots and markers in folder names have no effect:
// "/d.x/a" gives "/d.x/a(Conflicted)".
QString withLastComponent(const QString &path, QString (*nameFunction)(const QString &))
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return nameFunction(path);
    return path.left(slash) + QLatin1Char('/') + nameFunction(path.mid(slash + 1));
}

} // namespace

// Splits at the last dot: "a.tar.gz" becomes "a.tar(Conflicted).gz". The name must contain a dot,
// or the text would land in front of it; nextName checks this first.
QString insertBeforeExtension(const QString &name, const QString &text)
{
    QStringList parts = name.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    const QString extension = parts.takeLast();
    return parts.join(QLatin1Char('.')) + text + QLatin1Char('.') + extension;
}

QString nextConflictName(const QString &name)
{
    return nextName(name, conflictMarker());
}

QString conflictedPath(const QString &path)
{
    return withLastComponent(path, nextConflictName);
}

QString nextUnicodeConflictName(const QString &name)
{
    return nextName(name, unicodeMarker());
}

QString unicodeConflictedPath(const QString &path)
{
    return withLastComponent(path, nextUnicodeConflictName);
}
