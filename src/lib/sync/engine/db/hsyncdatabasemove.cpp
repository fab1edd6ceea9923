/*
 * Copies the database to another file, sums the local file sizes on record, and swaps the local
 * root in stored paths. The copy and the sum each run one query from statement() and finish it
 * after use. The root swap sends its updates through change() inside one Transaction, so a failure
 * part way does not leave tables on different roots.
 */
#include "db/hsyncdatabase.h"
#include "db/hsyncdatabaselog.h"
#include "db/hsyncdatabasetransaction.h"

#include <QSqlError>

// What the folder mover needs of the database.
namespace HDao {

namespace {

// SQLite refuses VACUUM inside an open transaction, and refuses to write INTO a file that already
// has content.
const char *const kCopyInto = "VACUUM INTO :path";
const char *const kTotalSize = "SELECT total(hcc_localsize) FROM hct_files";

// Each statement rewrites the rows at the old root or below it; the prefix
// test is exact (no LIKE, whose wildcards a path may hold) and stops at a
// "/", so a sibling such as "Sync2" is left alone.
const char *const kRebase[] = {
    "UPDATE hct_folders SET hcc_localpath = :to || substr(hcc_localpath, :cut) WHERE hcc_localpath = :from "
    "OR substr(hcc_localpath, 1, :prefixlength) = :prefix",
    "UPDATE hct_folders SET hcc_basepath = :to || substr(hcc_basepath, :cut) WHERE hcc_basepath = :from "
    "OR substr(hcc_basepath, 1, :prefixlength) = :prefix",
    "UPDATE hct_files SET hcc_localpath = :to || substr(hcc_localpath, :cut) WHERE hcc_localpath = :from "
    "OR substr(hcc_localpath, 1, :prefixlength) = :prefix",
    "UPDATE hct_files SET hcc_newpath = :to || substr(hcc_newpath, :cut) WHERE hcc_newpath = :from "
    "OR substr(hcc_newpath, 1, :prefixlength) = :prefix",
    "UPDATE hct_folders SET hcc_newpath = :to || substr(hcc_newpath, :cut) WHERE hcc_newpath = :from "
    "OR substr(hcc_newpath, 1, :prefixlength) = :prefix",
    "UPDATE hct_shares SET hcc_localpath = :to || substr(hcc_localpath, :cut) WHERE hcc_localpath = :from "
    "OR substr(hcc_localpath, 1, :prefixlength) = :prefix",
    "UPDATE hct_blockingevents SET hcc_path = :to || substr(hcc_path, :cut) WHERE hcc_path = :from "
    "OR substr(hcc_path, 1, :prefixlength) = :prefix",
};

} // namespace

bool HSyncDatabase::copyTo(const QString &path)
{
    QSqlQuery &query = statement(kCopyInto);
    query.bindValue(QStringLiteral(":path"), path);
    if (!run(query)) {
        syncDbLog().warn(QStringLiteral("Unable to copy database to %1: %2").arg(path, lastError().text()));
        return false;
    }
    query.finish();
    return true;
}

// A failed read and an empty table both return 0; *ok tells them apart, and ok may be null.
qint64 HSyncDatabase::totalLocalSize(bool *ok)
{
    QSqlQuery &query = statement(kTotalSize);
    const bool read = run(query) && query.next();
    if (ok)
        *ok = read;
    const qint64 total = read ? qint64(query.value(0).toDouble()) : 0;
    query.finish();
    return total;
}

bool HSyncDatabase::rebaseLocalRoot(const QString &from, const QString &to)
{
    // A trailing slash on from would end the prefix in two slashes and miss the rows below; an
    // empty from would match every absolute path.
    if (from.isEmpty() || to.isEmpty() || from.endsWith(QLatin1Char('/')) || to.endsWith(QLatin1Char('/')))
        return false;
    Transaction transaction(*this);
    if (!transaction.isActive())
        return false;
    const QString prefix = from + QLatin1Char('/');
    // SQLite counts characters, not UTF-16 units.
    const int length = from.toUcs4().size();
    const QVariantHash values { { QStringLiteral(":to"), to }, { QStringLiteral(":from"), from },
        { QStringLiteral(":cut"), length + 1 }, { QStringLiteral(":prefix"), prefix },
        { QStringLiteral(":prefixlength"), length + 1 } };
    for (const char *sql : kRebase) {
        // Zero changed rows is no failure: a table may hold nothing under the old root.
        if (change(sql, values) < 0) {
            syncDbLog().warn(
                QStringLiteral("Unable to move rows from %1 to %2: %3").arg(from, to, lastError().text()));
            return false;
        }
    }
    return transaction.commit();
}

} // namespace HDao
