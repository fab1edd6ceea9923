#include "config/syncdata.h"
#include "db/hsyncdatabase.h"
#include "db/hsyncdatabaselog.h"
#include "db/hsyncdatabasetransaction.h"
#include "db/sqlitecodes.h"

#include <QFileInfo>
#include <QHash>

// A subtree rename in one statement per table, for the common tree whose
// rows all lie where their parents say; anything else takes the walk.
namespace HDao {

namespace {

// Every folder row below :top by its parent links; UNION stops at a loop.
#define HSDB_SUBTREE                                                                                            \
    "WITH RECURSIVE subtree(id) AS (SELECT :top UNION SELECT hcc_id FROM hct_folders, subtree WHERE "        \
    "hcc_parent = subtree.id) "

const char *const kSubtreeFolders = HSDB_SUBTREE
    "SELECT hcc_id, hcc_localpath, hcc_remotepath, hcc_parent FROM hct_folders WHERE hcc_id IN subtree";
// The subtree's files: all, those lying directly in their folder's path, and
// those whose remote path lies where a moved file may go.
const char *const kSubtreeFiles = HSDB_SUBTREE
    "SELECT count(*), total(substr(f.hcc_localpath, 1, length(d.hcc_localpath) + 1) = d.hcc_localpath || '/' "
    "AND instr(substr(f.hcc_localpath, length(d.hcc_localpath) + 2), '/') = 0), "
    "total(substr(f.hcc_remotepath, 1, :toplength) = :topprefix "
    "OR substr(f.hcc_remotepath, 1, :mappedlength) = :mappedprefix) "
    "FROM hct_files f JOIN hct_folders d ON d.hcc_id = f.hcc_folderid WHERE f.hcc_folderid IN subtree";
const char *const kMoveSubtreeFiles = HSDB_SUBTREE
    "UPDATE hct_files SET hcc_localpath = :local || substr(hcc_localpath, :from), hcc_remotepath = "
    "(CASE hcc_folderid WHEN :top THEN :topremote ELSE :mapped END) || substr(hcc_localpath, :from) "
    "WHERE hcc_folderid IN subtree";
const char *const kMoveSubtreeFolders = HSDB_SUBTREE
    "UPDATE hct_folders SET hcc_localpath = :local || (CASE hcc_id WHEN :top THEN '' ELSE "
    "substr(hcc_localpath, :from) END), hcc_remotepath = CASE hcc_id WHEN :top THEN :topremote ELSE "
    ":mapped || substr(hcc_localpath, :from) END, hcc_basepath = CASE hcc_id WHEN :top THEN :topbase ELSE "
    ":base END, hcc_relativepath = NULL, hcc_state = CASE hcc_id WHEN :top THEN :topstate ELSE :state END "
    "WHERE hcc_id IN subtree";

#undef HSDB_SUBTREE

struct SubtreeRow {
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

    const QString topPrefix = target.remotePath() + QLatin1Char('/');
    const QString mappedPrefix = mapped + QLatin1Char('/');
    QSqlQuery &files = statement(kSubtreeFiles);
    files.bindValue(QStringLiteral(":top"), old.id());
    files.bindValue(QStringLiteral(":toplength"), characters(topPrefix));
    files.bindValue(QStringLiteral(":topprefix"), topPrefix);
    files.bindValue(QStringLiteral(":mappedlength"), characters(mappedPrefix));
    files.bindValue(QStringLiteral(":mappedprefix"), mappedPrefix);
    if (!run(files) || !files.next())
        return SubtreeMove::Failed;
    const qint64 fileCount = files.value(0).toLongLong();
    const bool plain = files.value(1).toLongLong() == fileCount && files.value(2).toLongLong() == 0;
    files.finish();
    if (!plain)
        return SubtreeMove::Walk;

    const int length = characters(from);
    const int movedFiles = change(kMoveSubtreeFiles,
        { { QStringLiteral(":top"), old.id() }, { QStringLiteral(":local"), to },
            { QStringLiteral(":from"), length + 1 }, { QStringLiteral(":topremote"), target.remotePath() },
            { QStringLiteral(":mapped"), mapped } });
    if (movedFiles < 0 && sqliteCode(m_lastError) != SqliteConstraint)
        return SubtreeMove::Failed;
    if (movedFiles != fileCount)
        return SubtreeMove::Walk;
    const int movedFolders = change(kMoveSubtreeFolders,
        { { QStringLiteral(":top"), old.id() }, { QStringLiteral(":local"), to },
            { QStringLiteral(":from"), length + 1 }, { QStringLiteral(":topremote"), target.remotePath() },
            { QStringLiteral(":mapped"), mapped }, { QStringLiteral(":topbase"), target.basePath() },
            { QStringLiteral(":base"), m_config->local },
            { QStringLiteral(":topstate"), SyncFolder::stateName(target.state()) },
            { QStringLiteral(":state"), SyncFolder::stateName(SyncFolder::NotUpdated) } });
    if (movedFolders < 0 && sqliteCode(m_lastError) != SqliteConstraint)
        return SubtreeMove::Failed;
    if (movedFolders != rows.size())
        return SubtreeMove::Walk;
    return step.commit() ? SubtreeMove::Moved : SubtreeMove::Failed;
}

} // namespace HDao
