/*
 * Decides whether a path is kept out of sync, first by its text and then, where the caller wants
 * it, by the system-file attribute on disk. The constructor turns the wildcard lists into two
 * compiled expressions, one tried on the last name and one on the whole path. isBlacklisted and
 * isBlacklistedEntry both reach them through isBlacklistedName and differ in how they get the last
 * name. After construction the tests only read the members.
 */
#include "filters/hpathblacklist.h"

#include "fileattributes.h"
#include "filesystem.h"
#include "logger.h"

#include <QDebug>
#include <QStringList>

namespace HSync {

namespace {

const char *const kNamePatterns[]
    = { "Thumb32Segment.data", "Thumb64Segment.data", "ThumbJPGSegment.data", "~*", "*.~*", "*.tmp",
          "*-journal", ".DS_Store", ".localized", ".crdownload", "~*", "*.~*", "*.tmp", ".DS_Store",
          "thumbs.db", ".directory", "*.part", "*.crdownload", "*.harvobox", "*.harvoboxdownload", "*.harvoboxsyncstate" };

const char *const kPathPatterns[] = { "*/.git/index.lock", "*Icon\r", "* /*", "* ", "*desktop.ini" };

const hlog::Logger &systemFileLog()
{
    static const hlog::Logger &log = hlog::logger(QStringLiteral("HPBL"));
    return log;
}

QString wildcardExpression(const QString &pattern)
{
    QString expression;
    // Escaping keeps the other characters literal: "*.tmp" becomes ".*\.tmp", which does not match
    // "xtmp".
    for (const QChar c : pattern) {
        if (c == QLatin1Char('*'))
            expression += QLatin1String(".*");
        else if (c == QLatin1Char('?'))
            expression += QLatin1Char('.');
        else
            expression += QRegularExpression::escape(QString(c));
    }
    return expression;
}

// A path matches such a pattern exactly when its last name does: what the
// tail matches holds no "/".
bool withinLastName(const QString &pattern)
{
    return pattern.startsWith(QLatin1Char('*')) && pattern.size() > 1
        && !pattern.midRef(1).contains(QLatin1Char('/')) && !pattern.midRef(1).contains(QLatin1Char('*'))
        && !pattern.midRef(1).contains(QLatin1Char('?'));
}

// All patterns of a list in one expression: one match per test instead of one per pattern.
QRegularExpression anyOf(const QStringList &patterns)
{
    QStringList expressions;
    for (const QString &pattern : patterns)
        expressions << QStringLiteral("(?:%1)").arg(wildcardExpression(pattern));
    // The dot has to match line breaks too, or a file name containing one would slip past a "*".
    QRegularExpression compiled(QRegularExpression::anchoredPattern(expressions.join(QLatin1Char('|'))),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    compiled.optimize();
    return compiled;
}

} // namespace

QRegularExpression HPathBlackList::wildcard(const QString &pattern)
{
    QRegularExpression compiled(QRegularExpression::anchoredPattern(wildcardExpression(pattern)),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    compiled.optimize();
    return compiled;
}

HPathBlackList::HPathBlackList(QObject *parent)
    : QObject(parent)
{
    QStringList names;
    QStringList paths;
    for (const char *pattern : kNamePatterns)
        names << QLatin1String(pattern);
    for (const char *pattern : kPathPatterns)
        (withinLastName(QLatin1String(pattern)) ? names : paths) << QLatin1String(pattern);
    m_namePatterns = anyOf(names);
    m_pathPatterns = anyOf(paths);
}

HPathBlackList::~HPathBlackList()
{
    qDebug() << Q_FUNC_INFO;
}

bool HPathBlackList::matches(const QString &path, const QString &name) const
{
    return isBlacklistedName(QStringRef(&path), QStringRef(&name));
}

bool HPathBlackList::isBlacklistedName(const QStringRef &path, const QStringRef &name) const
{
    // The emptiness test spares the copy toString makes for the set look-up.
    return (!m_explicit.isEmpty() && m_explicit.contains(path.toString())) || m_namePatterns.match(name).hasMatch()
        || m_pathPatterns.match(path).hasMatch();
}

bool HPathBlackList::isBlacklisted(const QString &path) const
{
    // The text goes first, so the disk is asked only about paths no pattern caught. A path ending
    // in "/" gives an empty name, which no name pattern matches.
    if (matches(path, path.section(QLatin1Char('/'), -1)))
        return true;
    if (isSystemFile(path)) {
        systemFileLog().trace(QStringLiteral("is system %1").arg(path));
        return true;
    }
    return false;
}

bool HPathBlackList::isBlacklistedEntry(const QString &path, const QString &name) const
{
    // name must be the last name of path: the name patterns are tried on it alone.
    if (matches(path, name))
        return true;
    // The entry was just listed: it exists, so the attribute alone decides.
    if (platform::isSystemFile(path)) {
        systemFileLog().trace(QStringLiteral("is system %1").arg(path));
        return true;
    }
    return false;
}

bool HPathBlackList::isExplicitlyBlacklisted(const QString &path) const
{
    return m_explicit.contains(path);
}

} // namespace HSync
