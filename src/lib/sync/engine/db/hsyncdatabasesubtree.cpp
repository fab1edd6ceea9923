#include "config/syncdata.h"
#include "db/hsyncdatabase.h"
#include "db/hsyncdatabasetransaction.h"
#include "db/sqlitecodes.h"

#include <QFileInfo>
#include <QHash>

// A subtree rename in one statement per table, for the common tree whose
// rows all lie where their parents say; anything else takes the walk.
namespace HDao {

namespace {

// Every folder row below :top by its parent links; UNION stops at a loop.
#define HSDB_SUBTREE                                                                                         \
    "WITH RECURSIVE subtree(id) AS (SELECT :top UNION SELECT hcc_id FROM hct_folders, subtree WHERE "        \
    "hcc_parent = subtree.id) "

const char *const kSubtreeFolders = HSDB_SUBTREE
    "SELECT hcc_id, hcc_localpath, hcc_remotepath, hcc_parent FROM hct_folders WHERE hcc_id IN subtree";
const char *const kSubtreeFileCount
    = HSDB_SUBTREE "SELECT count(*) FROM hct_files WHERE hcc_folderid IN subtree";
// Only files that lie directly in their folder's path, and none whose remote
// path lies where a moved file may go: the count tells whether all qualified.
const char *const kMoveSubtreeFiles = HSDB_SUBTREE
    "UPDATE hct_files SET hcc_localpath = :local || substr(hcc_localpath, :from), hcc_remotepath = "
    "(CASE hcc_folderid WHEN :top THEN :topremote ELSE :mapped END) || substr(hcc_localpath, :from) "
    "WHERE hcc_folderid IN subtree AND (SELECT substr(hct_files.hcc_localpath, 1, "
    "length(d.hcc_localpath) + 1) = d.hcc_localpath || '/' AND instr(substr(hct_files.hcc_localpath, "
    "length(d.hcc_localpath) + 2), '/') = 0 FROM hct_folders d WHERE d.hcc_id = hct_files.hcc_folderid) "
    "AND (hcc_remotepath IS NULL OR (substr(hcc_remotepath, 1, :toplength) != :topprefix "
    "AND substr(hcc_remotepath, 1, :mappedlength) != :mappedprefix))";
const char *const kMoveSubtreeFolders = HSDB_SUBTREE
    "UPDATE hct_folders SET hcc_localpath = :local || (CASE hcc_id WHEN :top THEN '' ELSE "
    "substr(hcc_localpath, :from) END), hcc_remotepath = CASE hcc_id WHEN :top THEN :topremote ELSE "
    ":mapped || substr(hcc_localpath, :from) END, hcc_basepath = CASE hcc_id WHEN :top THEN :topbase ELSE "
    ":base END, hcc_relativepath = NULL, hcc_state = CASE hcc_id WHEN :top THEN :topstate ELSE :state END "
    "WHERE hcc_id IN subtree";

#undef HSDB_SUBTREE

struct SubtreeRow
{
    qint64 parent = 0;
    QString local;
    QString remote;
};

bool overlaps(const QString &a, const QString &b)
{
    return a == b || a.startsWith(b + QLatin1Char('/')) || b.startsWith(a + QLatin1Char('/'));
}

// SQLite counts characters, QString UTF-16 units.
int characters(const QString &text)
{
    return text.toUcs4().size();
}

} // namespace

void HSyncDatabase::setRenameAtOnce(bool on)
{
    m_renameAtOnce = on;
}

HSyncDatabase::SubtreeMove HSyncDatabase::moveSubtreeAtOnce(
    const SyncFolder &old, const SyncFolder &target, const QString &mapped)
{
    const QString &from = old.localPath();
    const QString &to = target.localPath();
    // The walk builds each child's path through QFileInfo: below a clean
    // absolute path a plain name comes out as it went in.
    const QString probe = to + QStringLiteral("/x");
    if (!m_renameAtOnce || from.isEmpty() || to.isEmpty() || overlaps(from, to)
        || QFileInfo(probe).absoluteFilePath() != probe)
        return SubtreeMove::Walk;

    Transaction step(*this);
    if (!step.isActive())
        return SubtreeMove::Failed;
    QSqlQuery &read = statement(kSubtreeFolders);
    read.bindValue(QStringLiteral(":top"), old.id());
    if (!run(read))
        return SubtreeMove::Failed;
    QHash<qint64, SubtreeRow> rows;
    bool integerParents = true;
    while (read.next()) {
        const QVariant parent = read.value(3);
        integerParents = integerParents && parent.type() == QVariant::LongLong;
        rows.insert(read.value(0).toLongLong(),
            SubtreeRow { parent.toLongLong(), read.value(1).toString(), read.value(2).toString() });
    }
    read.finish();
    const auto top = rows.constFind(old.id());
    // A parent link back into the tree is a loop the walk reports.
    if (!integerParents || top == rows.cend() || top->local != from || rows.contains(top->parent))
        return SubtreeMove::Walk;

    // What the walk would write, and no new remote path that another row of
    // the tree holds until its own turn.
    QHash<QString, qint64> heldRemotes;
    for (auto it = rows.cbegin(); it != rows.cend(); ++it) {
        if (!it->remote.isNull())
            heldRemotes.insert(it->remote, it.key());
    }
    for (auto it = rows.cbegin(); it != rows.cend(); ++it) {
        QString remote = target.remotePath();
        if (it != top) {
            const QString &parent = rows.value(it->parent).local;
            const QString name = it->local.mid(parent.size() + 1);
            if (it->local.size() <= parent.size() || !it->local.startsWith(parent)
                || it->local.at(parent.size()) != QLatin1Char('/') || !HSync::SyncPathMap::isPlainName(name))
                return SubtreeMove::Walk;
            remote = mapped + it->local.mid(from.size());
        }
        if (heldRemotes.value(remote, it.key()) != it.key())
            return SubtreeMove::Walk;
    }

    QSqlQuery &count = statement(kSubtreeFileCount);
    count.bindValue(QStringLiteral(":top"), old.id());
    if (!run(count) || !count.next())
        return SubtreeMove::Failed;
    const qint64 fileCount = count.value(0).toLongLong();
    count.finish();

    // A clash rolls back to the savepoint and leaves it to the walk.
    auto move = [this](const char *sql, const QVariantHash &values, qint64 expected) {
        const int moved = change(sql, values);
        if (moved < 0 && sqliteCode(m_lastError) != SqliteConstraint)
            return SubtreeMove::Failed;
        return moved == expected ? SubtreeMove::Moved : SubtreeMove::Walk;
    };
    const QVariantHash paths { { QStringLiteral(":top"), old.id() }, { QStringLiteral(":local"), to },
        { QStringLiteral(":from"), characters(from) + 1 },
        { QStringLiteral(":topremote"), target.remotePath() }, { QStringLiteral(":mapped"), mapped } };
    QVariantHash files = paths;
    const QString topPrefix = target.remotePath() + QLatin1Char('/');
    const QString mappedPrefix = mapped + QLatin1Char('/');
    files.insert(QStringLiteral(":toplength"), characters(topPrefix));
    files.insert(QStringLiteral(":topprefix"), topPrefix);
    files.insert(QStringLiteral(":mappedlength"), characters(mappedPrefix));
    files.insert(QStringLiteral(":mappedprefix"), mappedPrefix);
    const SubtreeMove movedFiles = move(kMoveSubtreeFiles, files, fileCount);
    if (movedFiles != SubtreeMove::Moved)
        return movedFiles;
    QVariantHash folders = paths;
    folders.insert(QStringLiteral(":topbase"), target.basePath());
    folders.insert(QStringLiteral(":base"), m_config->local);
    folders.insert(QStringLiteral(":topstate"), SyncFolder::stateName(target.state()));
    folders.insert(QStringLiteral(":state"), SyncFolder::stateName(SyncFolder::NotUpdated));
    const SubtreeMove movedFolders = move(kMoveSubtreeFolders, folders, rows.size());
    if (movedFolders != SubtreeMove::Moved)
        return movedFolders;
    return step.commit() ? SubtreeMove::Moved : SubtreeMove::Failed;
}

} // namespace HDao
