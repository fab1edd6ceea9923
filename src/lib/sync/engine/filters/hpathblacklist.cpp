#include "filters/hpathblacklist.h"

#include "filesystem.h"
#include "logger.h"

#include <QDebug>
#include <QStringList>

#include <iterator>

namespace HSync {

namespace {

const char *const kNamePatterns[]
    = { "Thumb32Segment.data", "Thumb64Segment.data", "ThumbJPGSegment.data", "~*", "*.~*", "*.tmp",
          "*-journal", ".DS_Store", ".localized", ".crdownload", "~*", "*.~*", "*.tmp", ".DS_Store",
          "thumbs.db", "*.part", "*.crdownload", "*.harvobox", "*.harvoboxdownload", "*.harvoboxsyncstate" };

const char *const kPathPatterns[] = { "*/.git/index.lock", "*Icon\r", "* /*", "* ", "*desktop.ini" };

bool anyMatches(const QList<QRegularExpression> &patterns, const QString &text)
{
    for (const QRegularExpression &pattern : patterns) {
        if (pattern.match(text).hasMatch())
            return true;
    }
    return false;
}

} // namespace

namespace {

QString wildcardExpression(const QString &pattern)
{
    QString expression;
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

// All patterns of a list in one expression: one match per test instead of one per pattern.
QRegularExpression anyOf(const char *const *patterns, size_t count)
{
    QStringList expressions;
    for (size_t i = 0; i < count; ++i)
        expressions << QStringLiteral("(?:%1)").arg(wildcardExpression(QLatin1String(patterns[i])));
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
    m_namePatterns.append(anyOf(kNamePatterns, std::size(kNamePatterns)));
    m_pathPatterns.append(anyOf(kPathPatterns, std::size(kPathPatterns)));
}

HPathBlackList::~HPathBlackList()
{
    qDebug() << Q_FUNC_INFO;
}

bool HPathBlackList::isBlacklisted(const QString &path) const
{
    if (m_explicit.contains(path))
        return true;
    if (anyMatches(m_namePatterns, path.section(QLatin1Char('/'), -1)))
        return true;
    if (anyMatches(m_pathPatterns, path))
        return true;
    if (isSystemFile(path)) {
        static const hlog::Logger &log = hlog::logger(QStringLiteral("HPBL"));
        log.trace(QStringLiteral("is system %1").arg(path));
        return true;
    }
    return false;
}

bool HPathBlackList::isExplicitlyBlacklisted(const QString &path) const
{
    return m_explicit.contains(path);
}

} // namespace HSync
