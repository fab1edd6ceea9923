/*
 * A step sets m_now and m_op, lists one side's tree and lets tryKind() attempt weighted kinds
 * until one is carried out. The helpers for names, bytes, cool-down and log read those two
 * members, so they only make sense within a step. m_touched is shared by all sides and keyed by
 * path alone. The choices all draw from m_random, so adding, dropping or reordering a draw changes
 * the rest of the run for a given seed.
 */
#include "randomsyncops.h"

#include "syncside.h"
#include "treechecks.h"

#include <QCryptographicHash>

namespace {

QString parentOf(const QString &path)
{
    return path.left(path.lastIndexOf(QLatin1Char('/')));
}

QString nameOf(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// Equal, or one lies below the other.
bool related(const QString &a, const QString &b)
{
    // The added slash keeps "/ab" from counting as lying below "/a".
    return a == b || a.startsWith(b + QLatin1Char('/')) || b.startsWith(a + QLatin1Char('/'));
}

QString md5(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

bool atOrBelow(const QString &path, const QString &folder)
{
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

} // namespace

RandomSyncOps::RandomSyncOps(quint32 seed, const QVector<SyncSide *> &sides, qint64 coolDownMs)
    : m_random(seed)
    , m_seed(seed)
    , m_sides(sides)
    , m_coolDownMs(coolDownMs)
{
}

int RandomSyncOps::below(int n)
{
    // With one item or none nothing is drawn, so the generator does not advance.
    return n <= 1 ? 0 : int(std::uniform_int_distribution<int>(0, n - 1)(m_random));
}

QString RandomSyncOps::pick(const QStringList &items)
{
    // The empty string has two meanings for callers: no item at all, or the root when picking
    // among parent folders.
    return items.isEmpty() ? QString() : items.at(below(items.size()));
}

int RandomSyncOps::nextPauseMs()
{
    // Gives 150 to 999 ms.
    return 150 + below(850);
}

bool RandomSyncOps::free(const QStringList &paths) const
{
    for (auto it = m_touched.cbegin(); it != m_touched.cend(); ++it) {
        // Expired entries are only passed over here; touch() erases them. With a cool-down of
        // 12000, a path touched at 5000 is blocked up to 16999 and free at 17000.
        if (m_now - it->at >= m_coolDownMs)
            continue;
        for (const QString &path : paths) {
            if (related(path, it.key()))
                return false;
        }
    }
    return true;
}

QStringList RandomSyncOps::freeOf(const QStringList &items) const
{
    QStringList result;
    for (const QString &item : items) {
        // Conflict copies are never edited, moved or deleted by themselves, though a folder that
        // holds one can be.
        if (free({ item }) && !treechecks::isConflictCopy(item))
            result << item;
    }
    return result;
}

void RandomSyncOps::touch(const SyncSide &side, const QStringList &paths)
{
    // erase() hands back the next entry, so the iterator must not be advanced as well.
    for (auto it = m_touched.begin(); it != m_touched.end();)
        it = m_now - it->at >= m_coolDownMs ? m_touched.erase(it) : std::next(it);
    // Inserting a path that is already there replaces its entry and so restarts its cool-down.
    for (const QString &path : paths)
        m_touched.insert(path, Touch { m_now, side.name() });
}

QString RandomSyncOps::freshName(const QString &stem, const QString &suffix) const
{
    // The step number is shared by all sides, so two sides never make up the same name: step 17
    // gives "note17.txt" wherever it runs.
    return stem + QString::number(m_op) + suffix;
}

QByteArray RandomSyncOps::bytesFor(const SyncSide &side, const QString &path)
{
    // The step number in this first line makes the bytes, and so the MD5, differ from every other
    // write of the run. Finding a version by its MD5 alone depends on that.
    QByteArray bytes
        = QStringLiteral("seed %1 op %2 on %3 at %4\n").arg(m_seed).arg(m_op).arg(side.name(), path).toUtf8();
    // Of 100 rolls, 85 give up to 1999 filler bytes, 12 give 2048 to 65535, and 3 give 262144 to
    // 1048575.
    const int size_class = below(100);
    const int filler = size_class < 85 ? below(2000)
        : size_class < 97              ? 2048 + below(62 * 1024)
                                       : 256 * 1024 + below(768 * 1024);
    bytes.reserve(bytes.size() + filler);
    for (int i = 0; i < filler; ++i)
        bytes.append(char('a' + below(26)));
    return bytes;
}

void RandomSyncOps::recordVersion(const QString &side, const QString &path, const QByteArray &bytes)
{
    m_versions.append(Version { m_op, side, path, md5(bytes) });
}

void RandomSyncOps::logOp(const SyncSide &side, const QString &what, bool ok)
{
    // The last three values go in by one arg() call, so a percent sign in a path is not taken for
    // a placeholder. A line reads "12.3s #17 service delete /a/note5.txt FAILED".
    m_log << QStringLiteral("%1s #%2 %3 %4%5")
                 .arg(double(m_now) / 1000.0, 0, 'f', 1)
                 .arg(m_op)
                 .arg(side.name(), what, ok ? QString() : QStringLiteral(" FAILED"));
}

bool RandomSyncOps::step(qint64 nowMs)
{
    m_now = nowMs;
    ++m_op;
    // There must be at least one side, as below(0) still gives index 0.
    SyncSide &side = *m_sides.at(below(m_sides.size()));
    Listing listing;
    // The tree has no line for the root, so it is added by hand. It must stay first: tryKind()
    // drops the first folder to keep the root from being moved or deleted.
    listing.folders << QString();
    for (const QString &line : side.tree()) {
        const QString path = treechecks::pathOf(line);
        listing.all << path;
        if (line.startsWith(QLatin1String("D ")))
            listing.folders << path;
        else
            listing.files << path;
    }
    // Weights of the kinds, in the order of the enum.
    static const int weights[] = { 24, 24, 9, 9, 4, 8, 5, 6, 3 };
    int total = 0;
    for (int w : weights)
        total += w;
    // The listing stays valid across attempts because a kind that returns false has changed
    // nothing.
    for (int attempt = 0; attempt < 4; ++attempt) {
        // The weights add up to 92. A roll of 50 loses 24 for CreateFile and 24 for EditFile, and
        // the remaining 2 is below 9, so RenameFile is taken.
        int roll = below(total);
        int kind = 0;
        while (roll >= weights[kind])
            roll -= weights[kind++];
        if (tryKind(Kind(kind), side, listing))
            return true;
    }
    return false;
}

bool RandomSyncOps::tryKind(Kind kind, SyncSide &side, const Listing &listing)
{
    const QStringList files = freeOf(listing.files);
    // Folders moved or deleted as a whole: nothing at or below them touched.
    const QStringList folders = freeOf(listing.folders.mid(1));
    // Where a file or folder may go; the new path itself must be free.
    const QStringList &parents = listing.folders;
    switch (kind) {
    case CreateFile:
    case MakeFolder: {
        QString parent = pick(parents);
        // In 15 of 100 cases a new file goes into a folder that doesn't exist yet, such as
        // "/a/d17/note17.txt", and write() has to make the folder. For MakeFolder the draw is
        // skipped.
        const bool newFolder = kind == MakeFolder || below(100) < 15;
        QString path = parent + QLatin1Char('/') + freshName(QStringLiteral("d"), QString());
        if (kind == CreateFile)
            path = (newFolder ? path : parent) + QLatin1Char('/')
                + freshName(QStringLiteral("note"), QStringLiteral(".txt"));
        // A recent change to the parent blocks this too, but one to a sibling does not: "/a/x"
        // leaves "/a/note17.txt" free.
        if (!free({ path }))
            return false;
        touch(side, { path });
        if (kind == MakeFolder) {
            // The path is touched before the change and stays so if that fails. A failed change is
            // logged and still counts as the step, so true comes back either way.
            logOp(side, QStringLiteral("mkdir %1").arg(path), side.makeFolder(path));
            return true;
        }
        const QByteArray bytes = bytesFor(side, path);
        const bool ok = side.write(path, bytes);
        // Bytes that were not written must not be recorded, or they would later be reported as
        // lost.
        if (ok)
            recordVersion(side.name(), path, bytes);
        logOp(side, QStringLiteral("create %1 %2").arg(path, md5(bytes)), ok);
        return true;
    }
    case EditFile: {
        const QString path = pick(files);
        if (path.isEmpty())
            return false;
        touch(side, { path });
        const QByteArray bytes = bytesFor(side, path);
        const bool ok = side.write(path, bytes);
        if (ok)
            recordVersion(side.name(), path, bytes);
        logOp(side, QStringLiteral("edit %1 %2").arg(path, md5(bytes)), ok);
        return true;
    }
    case RenameFile:
    case MoveFile:
    case CaseRename: {
        const QString from = pick(files);
        if (from.isEmpty())
            return false;
        QString to;
        if (kind == RenameFile) {
            to = parentOf(from) + QLatin1Char('/')
                + freshName(QStringLiteral("note"), QStringLiteral(".txt"));
        } else if (kind == CaseRename) {
            // "note17.txt" becomes "Note17.txt". A first character without case, such as a digit,
            // leaves the name as it was, and the check for an unchanged path below refuses it.
            QString name = nameOf(from);
            name[0] = name.at(0).isUpper() ? name.at(0).toLower() : name.at(0).toUpper();
            to = parentOf(from) + QLatin1Char('/') + name;
        } else {
            // The file's own folder is taken out so that the move really changes folders. For a
            // file at the top that is "", the root.
            QStringList others = parents;
            others.removeAll(parentOf(from));
            const QString folder = pick(others);
            // The list is tested, not the picked folder, because an empty pick may also be the
            // root.
            if (others.isEmpty())
                return false;
            to = folder + QLatin1Char('/') + nameOf(from);
            if (listing.all.contains(to))
                to = folder + QLatin1Char('/') + freshName(QStringLiteral("note"), QStringLiteral(".txt"));
        }
        if (to == from || listing.all.contains(to) || !free({ to }))
            return false;
        // Both ends cool down, so no side reuses the old path while the others may still have the
        // file there.
        touch(side, { from, to });
        logOp(side,
            QStringLiteral("%1 %2 -> %3")
                .arg(QLatin1String(kind == MoveFile ? "move"
                             : kind == CaseRename   ? "case-rename"
                                                    : "rename"),
                    from, to),
            side.move(from, to, false));
        return true;
    }
    case DeleteFile: {
        const QString path = pick(files);
        if (path.isEmpty())
            return false;
        touch(side, { path });
        logOp(side, QStringLiteral("delete %1").arg(path), side.remove(path, false));
        return true;
    }
    case MoveFolder: {
        const QString from = pick(folders);
        if (from.isEmpty())
            return false;
        QStringList targets;
        for (const QString &parent : parents) {
            // A folder can't go into itself or into anything below it.
            if (!atOrBelow(parent, from))
                targets << parent;
        }
        const QString parent = pick(targets);
        QString to = parent + QLatin1Char('/') + nameOf(from);
        // Picking the folder's present parent turns the move into a rename in place: in step 17,
        // "/a/d5" becomes "/a/d17". A taken name is also replaced by a fresh one.
        if (parent == parentOf(from) || listing.all.contains(to))
            to = parent + QLatin1Char('/') + freshName(QStringLiteral("d"), QString());
        if (targets.isEmpty() || listing.all.contains(to) || !free({ to }))
            return false;
        touch(side, { from, to });
        logOp(side, QStringLiteral("move-folder %1 -> %2").arg(from, to), side.move(from, to, true));
        return true;
    }
    case DeleteFolder: {
        const QString path = pick(folders);
        if (path.isEmpty())
            return false;
        touch(side, { path });
        logOp(side, QStringLiteral("delete-folder %1").arg(path), side.remove(path, true));
        return true;
    }
    }
    return false;
}
