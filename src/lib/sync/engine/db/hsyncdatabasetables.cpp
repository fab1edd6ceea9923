/*
 * Stores blocked operations and shared folders as rows and reads them back. Inserts and reads take
 * a query from statement(), execute it with run() and finish it once its values are taken. Updates
 * and deletes go through change(), whose result is negative on failure and otherwise the number of
 * rows touched, so a missing row can be told from a database error. insertShare() depends on the
 * unique index on hcc_shareid: when the insert hits it, the stored row decides whether the call
 * becomes an update.
 */
#include "db/hsyncdatabase.h"
#include "db/hsyncdatabaselog.h"
#include "db/sqlitecodes.h"

#include <QSqlError>
#include <QSqlRecord>

// The blocked operations (hct_blockingevents) and shared folders (hct_shares).
namespace HDao {

namespace {

// hcc_odata is not listed, so it is NULL in a new row.
const char *const kInsertBlock = "INSERT INTO hct_blockingevents (hcc_type, hcc_path, hcc_attempts, "
                                 "hcc_lastattempt )values(:type, :path, :attempts, :lastattempt )";
const char *const kAllBlocks = "SELECT * from hct_blockingevents";
// hcc_type is not among the updated columns: a changed block.type is not written by updateBlock().
const char *const kUpdateBlock = "UPDATE hct_blockingevents SET hcc_path = :path, hcc_attempts = :attempts, "
                                 "hcc_lastattempt = :lastattempt WHERE hcc_id = :id";
const char *const kDeleteBlock = "DELETE FROM hct_blockingevents WHERE hcc_id = :id";
const char *const kInsertShare
    = "INSERT INTO hct_shares (hcc_shareid, hcc_localpath, hcc_remotepath, hcc_owner, "
      "hcc_members )values(:id, :local, :remote, :owner, :members )";
const char *const kShareById = "SELECT * FROM hct_shares WHERE hcc_shareid = :id";
const char *const kUpdateShare = "UPDATE hct_shares SET hcc_localpath = :hcc_localpath, hcc_remotepath = "
                                 ":hcc_remotepath, hcc_owner = :hcc_owner, hcc_members = :hcc_members WHERE "
                                 "hcc_shareid = :id";
const char *const kAllShares = "SELECT * from hct_shares";

} // namespace

// On success the new row's id is put into block, which updateBlock() and deleteBlock() need to
// find the row. On failure block is left as it was and nothing is logged here.
bool HSyncDatabase::insertBlock(HSync::Block &block)
{
    QSqlQuery &query = statement(kInsertBlock);
    query.bindValue(QStringLiteral(":type"), HSync::blockTypeName(block.type));
    query.bindValue(QStringLiteral(":path"), block.path);
    query.bindValue(QStringLiteral(":attempts"), block.attempts);
    query.bindValue(QStringLiteral(":lastattempt"), block.lastattempt);
    if (!run(query))
        return false;
    // Must come before finish(), which makes the query inactive and leaves lastInsertId() without
    // a value.
    block.id = query.lastInsertId().toLongLong();
    query.finish();
    return true;
}

// Appends to blocks without clearing it, so entries already in the list stay; if the query can't
// run, the list is unchanged.
bool HSyncDatabase::getBlocks(QList<HSync::Block> &blocks)
{
    QSqlQuery &query = statement(kAllBlocks);
    if (!run(query)) {
        syncDbLog().error(QStringLiteral("Unable to get from hct_blockingevents %1").arg(m_lastError.text()));
        return false;
    }
    while (query.next())
        blocks.append(HSync::Block(query.record()));
    query.finish();
    return true;
}

bool HSyncDatabase::updateBlock(const HSync::Block &block)
{
    const int changed = change(kUpdateBlock,
        { { QStringLiteral(":path"), block.path }, { QStringLiteral(":attempts"), block.attempts },
            { QStringLiteral(":lastattempt"), block.lastattempt }, { QStringLiteral(":id"), block.id } });
    if (changed < 0) {
        syncDbLog().error(
            QStringLiteral("Unable to update block by id %1 - %2").arg(block.id).arg(m_lastError.text()));
        return false;
    }
    // hcc_id is the primary key, so the count is 1 or 0. SQLite counts matched rows even when the
    // values stay the same, so 0 means that no row has this id.
    if (changed == 1)
        return true;
    syncDbLog().error(QStringLiteral("No block updated %1 %2").arg(block.id).arg(block.path));
    return false;
}

// A block whose row is already gone gives false, just as a database error does; only the log
// differs.
bool HSyncDatabase::deleteBlock(const HSync::Block &block)
{
    const int changed = change(kDeleteBlock, { { QStringLiteral(":id"), block.id } });
    if (changed < 0) {
        syncDbLog().error(m_lastError.text());
        return false;
    }
    if (changed == 1)
        return true;
    syncDbLog().error(QStringLiteral("No block removed %1 %2").arg(block.id).arg(block.path));
    return false;
}

// A known shareid is accepted only if the remote path differs in letter case alone. With
// /Team/Docs stored, inserting /team/docs under the same id becomes an update and returns its
// result; inserting /Team/Docs again, or /Other, logs the insert's error and returns false.
bool HSyncDatabase::insertShare(const HSync::SharedFolder &share)
{
    QSqlQuery &query = statement(kInsertShare);
    query.bindValue(QStringLiteral(":id"), share.shareId());
    query.bindValue(QStringLiteral(":local"), share.localPath());
    query.bindValue(QStringLiteral(":remote"), share.remotePath());
    query.bindValue(QStringLiteral(":owner"), share.owner());
    query.bindValue(QStringLiteral(":members"), share.membersText());
    if (run(query)) {
        query.finish();
        return true;
    }
    // Copied because the lookup also goes through run() and may replace m_lastError, while the
    // last log line has to report the insert's error.
    const QSqlError error = m_lastError;
    if (sqliteCode(error) == SqliteConstraint) {
        QSqlQuery &lookup = statement(kShareById);
        lookup.bindValue(QStringLiteral(":id"), share.shareId());
        if (!run(lookup)) {
            syncDbLog().error(
                QStringLiteral("Unable to get share after unique contraint failed: %1 for folder : %2")
                    .arg(m_lastError.text(), share.shareId()));
            return false;
        }
        if (lookup.next()) {
            const HSync::SharedFolder stored(lookup.record());
            // The row's values are already in stored, so the read can end before updateShare()
            // writes to the same table.
            lookup.finish();
            // The exact comparison comes first because a path equal in every letter would also
            // pass the case-insensitive one.
            if (stored.remotePath() != share.remotePath()
                && stored.remotePath().compare(share.remotePath(), Qt::CaseInsensitive) == 0) {
                syncDbLog().trace(QStringLiteral("Updated share due to case-mismatch in path : %1 == %2")
                                      .arg(share.toString(), stored.toString()));
                return updateShare(share);
            }
        }
        lookup.finish();
    }
    syncDbLog().error(QStringLiteral("Error inserting share %1 %2 %3")
                          .arg(error.text(), share.remotePath(), share.shareId()));
    return false;
}

// Finds the row by shareid and overwrites its other fields, so the id itself can't be changed this
// way. An id that is not stored changes 0 rows and gives false.
bool HSyncDatabase::updateShare(const HSync::SharedFolder &share)
{
    const int changed = change(kUpdateShare,
        { { QStringLiteral(":hcc_localpath"), share.localPath() },
            { QStringLiteral(":hcc_remotepath"), share.remotePath() },
            { QStringLiteral(":hcc_owner"), share.owner() },
            { QStringLiteral(":hcc_members"), share.membersText() },
            { QStringLiteral(":id"), share.shareId() } });
    if (changed < 0) {
        syncDbLog().error(QStringLiteral("Unable to update share %1").arg(m_lastError.text()));
        syncDbLog().error(QStringLiteral("QRY %1").arg(QLatin1String(kUpdateShare)));
        return false;
    }
    if (changed == 1)
        return true;
    syncDbLog().error(QStringLiteral("Not 1 row affected for updateShare but '%1'").arg(changed));
    return false;
}

// Tries the share id, then the local path, then the remote path, and stops at the first that
// removes something. If the id matches no row but the local path matches one, the first pass
// warns, the second returns true, and the remote path is not tried. Paths have no unique index in
// hct_shares, so one pass may remove several rows.
bool HSyncDatabase::deleteShare(const HSync::SharedFolder &share)
{
    static const struct
    {
        const char *sql;
        const char *placeholder;
        const char *by;
    } steps[] = {
        { "DELETE FROM hct_shares WHERE hcc_shareid = :id", ":id", "id" },
        { "DELETE FROM hct_shares WHERE hcc_localpath = :localpath", ":localpath", "lpath" },
        { "DELETE FROM hct_shares WHERE hcc_remotepath = :remotepath", ":remotepath", "rpath" },
    };
    // Paired with steps by position: a new or moved step needs the same change here, and the loop
    // bound must match.
    const QString values[] = { share.shareId(), share.localPath(), share.remotePath() };
    for (int i = 0; i < 3; ++i) {
        const QString by = QLatin1String(steps[i].by);
        const int changed = change(steps[i].sql, { { QLatin1String(steps[i].placeholder), values[i] } });
        if (changed < 0) {
            syncDbLog().error(
                QStringLiteral("unable to delete from hct_shares by %1 %2").arg(by, m_lastError.text()));
            return false;
        }
        if (changed > 0) {
            syncDbLog().debug(QStringLiteral("deleted share by %1 [%2]").arg(by, values[i]));
            return true;
        }
        syncDbLog().warn(QStringLiteral("no share deleted by %1 '%2'").arg(by, values[i]));
    }
    return false;
}

// A failed query returns an empty set, the same as a table without shares; only the log tells them
// apart.
SharedFolderSet HSyncDatabase::getShares()
{
    SharedFolderSet shares;
    QSqlQuery &query = statement(kAllShares);
    if (!run(query)) {
        syncDbLog().error(QStringLiteral("Unable to get from hct_shares %1").arg(m_lastError.text()));
        return shares;
    }
    while (query.next()) {
        const HSync::SharedFolder share(query.record());
        // The first of equal shares, in database order, stays.
        if (!shares.contains(share))
            shares.insert(share);
    }
    query.finish();
    return shares;
}

} // namespace HDao
