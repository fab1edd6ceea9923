/*
 * Judges the outcome of a sync purely from text lines, without touching a side. Paths and MD5s are
 * cut out of the lines by position, so the functions rely on the exact line format. Conflict
 * copies are recognised by their name, and content by its MD5 alone.
 */
#include "treechecks.h"

#include <QMap>
#include <QRegularExpression>
#include <QSet>

namespace treechecks {

namespace {

const QRegularExpression &marker()
{
    // Matches "(Conflicted)" and "(Conflicted 2)", and also several numbers in one pair of
    // brackets.
    static const QRegularExpression expression(QStringLiteral("\\(Conflicted\\s*(\\s*\\d+\\s*)*\\)"));
    return expression;
}

QString lastField(const QString &line)
{
    return line.mid(line.lastIndexOf(QLatin1Char(' ')) + 1);
}

} // namespace

QString pathOf(const QString &line)
{
    // Names may hold spaces ("a(Conflicted 1).txt"); a file line ends in its MD5.
    const QString rest = line.mid(2);
    // Cutting at the last space also works when the MD5 is empty, as the space before it is still
    // there.
    return line.startsWith(QLatin1String("F ")) ? rest.left(rest.lastIndexOf(QLatin1Char(' '))) : rest;
}

bool isConflictCopy(const QString &path)
{
    // Only the last part of the path counts, so a plain file in a folder with the marker is not a
    // copy.
    return marker().match(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1)).hasMatch();
}

QString conflictBase(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    // Every marker in the name goes: "/a/b(Conflicted 1)(Conflicted 2).txt" gives "/a/b.txt".
    // Folder names keep theirs.
    return path.left(slash + 1) + path.mid(slash + 1).remove(marker());
}

QStringList repeatedConflictCopies(const QStringList &tree)
{
    QMap<QString, QStringList> copies;
    for (const QString &line : tree) {
        if (!line.startsWith(QLatin1String("F ")) || !isConflictCopy(pathOf(line)))
            continue;
        // The key joins base path and MD5. "/a(Conflicted 1).txt" and "/a(Conflicted 2).txt" share
        // a group only if their bytes are equal; with different bytes they are two separate
        // conflicts.
        copies[conflictBase(pathOf(line)) + QLatin1Char(' ') + lastField(line)] << pathOf(line);
    }
    QStringList repeated;
    for (auto it = copies.cbegin(); it != copies.cend(); ++it) {
        if (it->size() > 1)
            repeated << QStringLiteral("%1: %2").arg(it.key(), it->join(QStringLiteral(", ")));
    }
    return repeated;
}

QStringList lost(const QVector<RandomSyncOps::Version> &versions, const QVector<QStringList> &trees,
    const QStringList &revisions)
{
    // Paths are left out on purpose of the comparison: a version that was renamed or moved since
    // still counts as kept.
    QSet<QString> found;
    for (const QStringList &tree : trees) {
        for (const QString &line : tree) {
            if (line.startsWith(QLatin1String("F ")))
                found.insert(lastField(line));
        }
    }
    for (const QString &line : revisions) {
        // In an incomplete revision the last field is the word "incomplete", not an MD5, and its
        // bytes don't count as stored.
        if (!line.endsWith(QLatin1String(" incomplete")))
            found.insert(lastField(line));
    }
    QStringList missing;
    for (const RandomSyncOps::Version &version : versions) {
        if (!found.contains(version.md5))
            missing << QStringLiteral("#%1 %2 %3 %4")
                           .arg(version.op)
                           .arg(version.side, version.path, version.md5);
    }
    return missing;
}

QStringList difference(const QStringList &a, const QStringList &b)
{
    // The sets only serve the lookup; the output keeps the order of the lists. A file whose bytes
    // differ shows up twice, once with "-" and once with "+".
    const QSet<QString> inA(a.cbegin(), a.cend());
    const QSet<QString> inB(b.cbegin(), b.cend());
    QStringList lines;
    for (const QString &line : a) {
        if (!inB.contains(line))
            lines << QLatin1Char('-') + line;
    }
    for (const QString &line : b) {
        if (!inA.contains(line))
            lines << QLatin1Char('+') + line;
    }
    return lines;
}

} // namespace treechecks
