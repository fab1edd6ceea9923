/*
 * Judges whether a database file can be used and moves a broken one out of the way. Cheap tests on
 * the file and its header come first; only a file that passes them is opened by SQLite for its own
 * check. Lasting damage is kept apart from trouble that may pass, such as a lock.
 */
#include "db/syncdatabasecheck.h"

#include "db/sqlitecodes.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

namespace HDao {

namespace {

enum { SqliteCorrupt = 11, SqliteCantOpen = 14, SqliteNotADatabase = 26 };

// Answers SQLite's own verdict on a file whose header looks right.
int sqliteVerdict(const QString &path)
{
    // The connection name is fixed and shared by the whole process, so two checks must not
    // overlap.
    static const QString name = QStringLiteral("sync-database-check");
    int code = 0;
    {
        // The inner block destroys the query and the connection object before removeDatabase(),
        // which requires that nothing still uses the connection.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        // Read-only, so the check never creates a missing file; a lock is waited for up to two
        // seconds.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=2000"));
        if (!db.open()) {
            code = sqliteCode(db.lastError());
        } else {
            QSqlQuery check(db);
            if (!check.exec(QStringLiteral("PRAGMA quick_check")))
                code = sqliteCode(check.lastError());
            else if (!check.next() || check.value(0).toString() != QLatin1String("ok"))
                code = SqliteCorrupt;
            check.finish();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return code;
}

} // namespace

DatabaseFileState checkDatabaseFile(const QString &path)
{
    const QFileInfo info(path);
    // exists() follows links, so a dangling link looks missing. The second test sends it on to
    // isFile(), which makes it Broken.
    if (!info.exists() && !info.isSymLink())
        return DatabaseFileState::Missing;
    if (!info.isFile())
        return DatabaseFileState::Broken;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return file.error() == QFileDevice::PermissionsError ? DatabaseFileState::Broken
                                                             : DatabaseFileState::Unavailable;
    const QByteArray header = file.read(16);
    if (header.isEmpty() && file.size() == 0)
        return DatabaseFileState::Unavailable; // an empty file opens as a new database
    // The header is 15 characters and a zero byte; the explicit length keeps that zero in the
    // comparison.
    if (header != QByteArray("SQLite format 3\0", 16))
        return DatabaseFileState::Broken;
    file.close();
    switch (sqliteVerdict(path)) {
    case SqliteCorrupt:
    case SqliteNotADatabase:
        return DatabaseFileState::Broken;
    case 0:
        return DatabaseFileState::Sound;
    case SqliteCantOpen:
        // Readable (the header was read), so its folder or its journal is the trouble.
    default:
        // Codes such as busy (5), or -1 when the driver gave no number, end here, so a passing
        // problem is not reported as Broken.
        return DatabaseFileState::Unavailable;
    }
}

QString setBrokenDatabaseAside(const QString &path)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddThhmmsszzz"));
    const QString aside = path + QStringLiteral(".broken-") + stamp;
    // The second test makes sure the path is really free before success is reported.
    if (!QDir().rename(path, aside) || QFileInfo::exists(path))
        return QString();
    // A journal left behind could be applied by SQLite to a new database at the same path. Each
    // keeps its suffix so that it still belongs to the moved file; a failed rename here does not
    // change the answer.
    for (const char *suffix : { "-journal", "-wal", "-shm" }) {
        const QString journal = path + QLatin1String(suffix);
        if (QFileInfo::exists(journal))
            QFile::rename(journal, aside + QLatin1String(suffix));
    }
    return aside;
}

} // namespace HDao
