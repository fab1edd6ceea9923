/*
 * Decides whether a sync may start in the configured folder, through a chain of checks in which
 * the first that applies settles the verdict. The order matters: a state file that loads but
 * belongs elsewhere has to refuse the folder before the database check could adopt it. The
 * database is asked last, over a short-lived read-only connection.
 */
#include "config/syncrootchoice.h"

#include "config/syncdata.h"
#include "config/syncpathmap.h"
#include "databasetemplate.h"
#include "syncrootrule.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QUuid>

namespace HSync {

namespace {

SyncRootChoice choose(SyncRootChoice::Verdict kind, const QString &reason = QString())
{
    SyncRootChoice choice;
    choice.verdict = kind;
    choice.reason = reason;
    return choice;
}

bool missingOrEmpty(const QString &folder)
{
    const QFileInfo info(folder);
    // exists() follows links, so a dangling link looks absent. The isSymLink test keeps it from
    // passing as a missing folder, and isDir below then turns it down.
    if (!info.exists() && !info.isSymLink())
        return true;
    if (!info.isDir())
        return false;
    // Hidden entries count, so a folder holding just an unreadable state file is not empty and the
    // database has to decide.
    return QDir(folder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

} // namespace

SyncRootChoice SyncRootChoice::judge(const syncdata &settings)
{
    const QString refusal = platform::syncRootRefusal(settings.local);
    if (!refusal.isEmpty())
        return choose(Refused, refusal);
    if (syncdata::loadMatching(settings))
        return choose(Matching);
    if (syncdata::load(settings.statePath()))
        return choose(Refused, QStringLiteral("it is the sync folder of another folder or account"));
    if (missingOrEmpty(settings.local))
        return choose(Adopt);
    // The user may have deleted the state file alone: the database still
    // names this folder as its root, and the root check compares the files.
    if (databaseKnowsRoot(settings))
        return choose(Adopt);
    return choose(Refused, QStringLiteral("it holds files but was never this account's sync folder"));
}

bool SyncRootChoice::databaseKnowsRoot(const syncdata &settings)
{
    if (settings.databasepath.isEmpty() || !QFileInfo(settings.databasepath).isFile())
        return false;
    const QString root = SyncPathMap::trimmedRoot(settings.local);
    const QString remote = SyncPathMap::trimmedRoot(settings.remote);
    // Qt connection names are shared by the whole process; a fresh one for each call keeps this
    // look-up apart from other connections.
    const QString name
        = QStringLiteral("syncrootchoice-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    bool known = false;
    {
        // The enclosing block destroys query and db before removeDatabase runs, because Qt wants
        // no user of a connection left when it is removed.
        QSqlDatabase db = HDao::addConnection(name);
        db.setDatabaseName(settings.databasepath);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery query(db);
            query.prepare(QStringLiteral("SELECT hcc_localpath, hcc_remotepath FROM hct_folders WHERE "
                                         "hcc_localpath IN (:root, :slashed)"));
            // The stored root may end in a slash or not, so both spellings are looked up.
            query.bindValue(QStringLiteral(":root"), root);
            query.bindValue(QStringLiteral(":slashed"), root + QLatin1Char('/'));
            if (query.exec()) {
                // A row for this local folder with another remote folder does not count. If
                // opening or querying fails, known stays false and judge refuses the folder.
                while (!known && query.next())
                    known = SyncPathMap::trimmedRoot(query.value(1).toString()) == remote;
            }
            query.finish();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return known;
}

} // namespace HSync
