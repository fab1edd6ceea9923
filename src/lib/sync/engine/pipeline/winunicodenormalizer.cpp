/*
 * Waits out a delay, then renames a path and everything below it to NFC in two stages. process
 * first works on the components of m_folder itself, from the last to the first; normalizeTree then
 * renames the entries below, and the contents are output under their final names. A failed step
 * returns Pending with m_folder holding the names reached so far, so the next call goes on from
 * there.
 */
#include "pipeline/winunicodenormalizer.h"

#include "filesystem.h"
#include "logger.h"
#include "pipeline/treewalk.h"
#include "textutils.h"

#include <QDir>
#include <QFileInfo>

namespace {

const hlog::Logger &log = hlog::logger(QStringLiteral("FSEventsWatch"));

constexpr int MaxConflictNames = 100;

bool isNfc(const QString &path)
{
    return path == path.normalized(QString::NormalizationForm_C);
}

} // namespace

win_unicode_normalizer::win_unicode_normalizer(const QString &folder, qint64 nowMs)
    : m_folder(folder)
    , m_deadline(nowMs + WaitMs)
{
}

bool win_unicode_normalizer::wants(const std::shared_ptr<Event> &event) const
{
    return !isNfc(event->path);
}

bool win_unicode_normalizer::absorb(const std::shared_ptr<Event> &event)
{
    if (isSubPath(m_folder, event->path))
        return true;
    if (isSubPath(event->path, m_folder)) {
        // The event's path takes m_folder's place, so one run covers both; the deadline stays that
        // of the first event.
        m_folder = event->path;
        return true;
    }
    return false;
}

QString win_unicode_normalizer::freeTarget(const QString &target)
{
    QString candidate = target;
    // Asks for another conflict name until one is unused, 100 times at most; an empty result means
    // none was found and the caller must not rename.
    for (int i = 0; i < MaxConflictNames && pathExists(candidate); ++i)
        candidate = unicodeConflictedPath(candidate);
    return pathExists(candidate) ? QString() : candidate;
}

bool win_unicode_normalizer::renameEntry(const QString &from, const QString &to)
{
    // Another name already in NFC: the twin is kept, and so is this entry.
    const QString target = freeTarget(to);
    if (target.isEmpty())
        return false;
    const bool ok = isDirectory(from) ? renameFileOrFolder(from, target) : renameFile(from, target);
    if (!ok)
        log.warn(QStringLiteral("Unable to normalize %1").arg(from));
    return ok;
}

bool win_unicode_normalizer::normalizeTree(const QString &folder)
{
    // Renaming while a listing runs would confuse it: one rename per walk.
    for (int round = 0; round < 100000; ++round) {
        QString from;
        visitTree(folder, [&from](const QFileInfo &entry) {
            if (isNfc(entry.fileName()))
                return true;
            // The false below stops the walk at the first name not in NFC; from stays empty when
            // all names are in NFC, which ends the rounds.
            from = entry.absoluteFilePath();
            return false;
        });
        if (from.isEmpty())
            return true;
        // Only the last component changes: the walk meets folders before their contents, so those
        // between folder and this entry are in NFC already.
        const QString to = from.section(QLatin1Char('/'), 0, -2) + QLatin1Char('/')
            + from.section(QLatin1Char('/'), -1).normalized(QString::NormalizationForm_C);
        if (!renameEntry(from, to))
            return false;
    }
    return false;
}

int win_unicode_normalizer::process(qint64 nowMs, const Sink &output, const Sink &)
{
    if (nowMs < m_deadline)
        return Pending;
    // Gone meanwhile (deleted, or renamed by the engine itself): nothing is
    // left to rename, and trying again would only fail again.
    if (!QFileInfo::exists(m_folder) && !QFileInfo(m_folder).isSymLink()) {
        log.debug(QStringLiteral("Nothing to normalize any more at %1").arg(m_folder));
        return Finished;
    }
    // Deepest first, so that every rename still finds its parent under the old name.
    QStringList parts = m_folder.split(QLatin1Char('/'));
    for (int i = parts.size() - 1; i >= 0; --i) {
        const QString nfc = parts.at(i).normalized(QString::NormalizationForm_C);
        if (nfc == parts.at(i))
            continue;
        const QString parent = parts.mid(0, i).join(QLatin1Char('/'));
        const QString from = parent + QLatin1Char('/') + parts.at(i);
        const QString target = freeTarget(parent + QLatin1Char('/') + nfc);
        if (target.isEmpty() || !renameEntry(from, target)) {
            // Deeper components may have been renamed already; joining parts keeps their new names
            // for the next attempt.
            m_folder = parts.join(QLatin1Char('/'));
            return Pending;
        }
        parts[i] = target.section(QLatin1Char('/'), -1);
    }
    // Later attempts start from the new names.
    m_folder = parts.join(QLatin1Char('/'));
    // On a repeat after a failure here, the loop above finds nothing left to rename and the work
    // resumes in the tree.
    if (!normalizeTree(m_folder))
        return Pending;
    visitTree(m_folder, [&output](const QFileInfo &entry) {
        output(announcement(entry.absoluteFilePath(), entry.isDir()));
        return true;
    });
    return Finished;
}
