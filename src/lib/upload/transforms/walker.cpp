/*
 * Walks a folder tree with a stack of its own instead of recursion and corrects names on the way.
 * Each folder is listed in full, then every entry goes through make_fix: a name that needs nothing
 * goes straight to the visitor, any other is first renamed on disk by apply. Folders are stacked
 * under the name they have after that step, so the paths built below them exist. Transforms that
 * fail are handed to the registry, if there is one, and returned.
 */
#include "transforms/walker.h"

#include "transforms/index.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

namespace transforms {
namespace filesystem {

namespace {

// As QFileInfo::lastModified().toSecsSinceEpoch() reads it.
qint64 wholeSeconds(const struct timespec &time)
{
    // Going through milliseconds matters before 1970: -1.5 s is stored as tv_sec -2 and tv_nsec
    // 500000000, which gives -1500 ms and then -1, where tv_sec alone would say -2.
    return (qint64(time.tv_sec) * 1000 + time.tv_nsec / 1000000) / 1000;
}

// The files and folders of one folder, read in full before any is handled:
// a rename while the folder is still being read could list an entry twice.
// A folder that cannot be opened has none.
std::vector<entry> listFolder(const QString &folder, const QString &prefix)
{
    std::vector<entry> entries;
    DIR *dir = opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return entries;
    // The descriptor belongs to dir and is closed by closedir, so it must not be closed
    // separately.
    const int fd = dirfd(dir);
    while (const struct dirent *found = readdir(dir)) {
        const char *name = found->d_name;
        // Following "." or ".." would send the walk round in circles; other names with a leading
        // dot pass.
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        unsigned char type = found->d_type;
        struct stat status = {};
        // The type alone settles a folder or a link; a file needs its size and time.
        if (type == DT_REG || type == DT_UNKNOWN) {
            if (fstatat(fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
                continue; // gone since it was listed
            // Some file systems report no type, so the status decides; a link or device becomes
            // DT_UNKNOWN and is dropped below.
            type = S_ISREG(status.st_mode) ? DT_REG : S_ISDIR(status.st_mode) ? DT_DIR : DT_UNKNOWN;
        }
        if (type != DT_REG && type != DT_DIR)
            continue;
        entry item;
        item.name = QFile::decodeName(name);
        item.path = prefix + item.name;
        item.folder = type == DT_DIR;
        if (!item.folder) {
            item.size = qint64(status.st_size);
            item.modified = wholeSeconds(status.st_mtim);
        }
        entries.push_back(std::move(item));
    }
    closedir(dir);
    return entries;
}

// Reads a renamed entry afresh from disk, because the listing still holds its old name and path.
entry entryOf(const QFileInfo &info)
{
    entry item;
    item.path = info.absoluteFilePath();
    item.name = info.fileName();
    item.folder = info.isDir();
    item.size = info.size();
    item.modified = info.lastModified().toSecsSinceEpoch();
    return item;
}

} // namespace

walker::walker(QString rootPath, std::shared_ptr<index> reg, Log log)
    : root(std::move(rootPath))
    , registry(std::move(reg))
    , m_log(std::move(log))
{
}

void walker::note(const QString &a, const QString &b, const QString &c) const
{
    if (m_log)
        m_log(a, b, c);
}

QList<transform_ptr> walker::applyToTree(const Visitor &visit)
{
    return walk([&visit](const entry &item) {
        if (visit)
            visit(QFileInfo(item.path));
    });
}

QList<transform_ptr> walker::walk(const EntryVisitor &visit)
{
    QList<transform_ptr> failed;
    QStringList stack { root };
    // Paths below are absolute and clean, as QFileInfo::absoluteFilePath makes them.
    const QString top = QFileInfo(root).absoluteFilePath();
    const QString nope = QStringLiteral("nope");
    bool atRoot = true;
    while (!stack.isEmpty()) {
        const QString folder = stack.takeLast();
        note(QStringLiteral("Walk dir"), folder, nope);
        const QString base = atRoot ? top : folder;
        atRoot = false;
        // For the root "/" this avoids paths that begin with "//".
        const QString prefix = base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/');
        for (const entry &item : listFolder(base, prefix)) {
            note(QStringLiteral("List"), item.path, nope);
            const transform_ptr t = make_fix(item.path);
            if (t->kind == NoAction) {
                if (item.folder)
                    stack.append(item.path);
                if (visit)
                    visit(item);
                continue;
            }
            // Logged before apply, which takes each completed fix off the list that toString
            // prints.
            note(t->source, t->target, t->toString());
            if (apply(t)->code != 0) {
                qDebug().noquote() << "failed transform :" << t->toString();
                if (registry)
                    registry->add(t);
                // A folder that could not be renamed is neither visited nor descended into.
                failed.append(t);
                continue;
            }
            qDebug().noquote() << "ok transform :" << t->toString();
            // The target is read only after apply, which may have replaced it with a conflict
            // name.
            if (item.folder)
                stack.append(t->target);
            if (visit)
                visit(entryOf(QFileInfo(t->target)));
        }
    }
    return failed;
}

} // namespace filesystem
} // namespace transforms
