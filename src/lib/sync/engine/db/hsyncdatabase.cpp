#include "db/hsyncdatabase.h"

#include "config/syncdata.h"
#include "db/hsyncdatabaselog.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSqlError>

#include <atomic>

namespace HDao {

namespace {

// Time and path alone repeat when two objects for one file are made within
// a millisecond; the counter keeps their connections apart.
QString makeConnectionName(const QString &path)
{
    static std::atomic<quint64> counter { 0 };
    QCryptographicHash hash(QCryptographicHash::Md5);
    hash.addData(QByteArray::number(QDateTime::currentMSecsSinceEpoch()));
    hash.addData(path.toLatin1());
    hash.addData(QByteArray::number(++counter));
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace

HSyncDatabase::HSyncDatabase(const QString &path, QObject *parent)
    : QObject(parent)
    , DatabaseTemplate(makeConnectionName(path), path)
{
}

HSyncDatabase::HSyncDatabase(const QString &path, std::shared_ptr<HSync::syncdata> config)
    : DatabaseTemplate(makeConnectionName(path), path)
    , m_config(std::move(config))
{
}

HSyncDatabase::~HSyncDatabase()
{
    qDebug() << Q_FUNC_INFO;
    // Closed here, so that no named connection outlives its owner.
    unload();
}

bool HSyncDatabase::load()
{
    if (m_loaded)
        return true;
    const QString file = path();
    syncDbLog().trace(QStringLiteral("Loading %1").arg(file));
    const QFileInfo info(file);
    if (!info.exists())
        syncDbLog().info(QStringLiteral("Creating %1").arg(file));
    // The folder is the data folder's; a missing one means a wrong path.
    if (!info.absoluteDir().exists()) {
        syncDbLog().fatal(QStringLiteral("Unable to open DB %1").arg(file));
    } else {
        const Error opened = open_database();
        m_loaded = opened.code() == Error::NoError;
        if (m_loaded)
            syncDbLog().trace(QStringLiteral("Loaded %1").arg(file));
        else
            syncDbLog().fatal(QStringLiteral("Unable to open DB %1 : %2").arg(file, opened.message()));
    }
    syncDbLog().trace(
        QStringLiteral("Loaded database @ %1 (%2) : %3")
            .arg(file, connection_name(), m_loaded ? QStringLiteral("valid") : QStringLiteral("invalid")));
    return m_loaded;
}

bool HSyncDatabase::unload()
{
    const bool wasOpen = is_open();
    while (m_transactionDepth > 0)
        endTransaction(false);
    m_statements.clear();
    m_fileColumns.clear();
    m_loaded = false;
    close(false);
    if (wasOpen)
        syncDbLog().info(QStringLiteral("Unloaded %1").arg(path()));
    return true;
}

Error HSyncDatabase::configure_connection()
{
    QSqlDatabase db = database();
    // Read before anything writes: a newer file is left as it is.
    const Error version = check_user_version(db, SchemaVersion);
    if (version.code() != Error::NoError) {
        syncDbLog().error(version.message());
        return version;
    }
    QSqlQuery journal(db);
    const bool wal = journal.exec(QStringLiteral("PRAGMA journal_mode=WAL")) && journal.next()
        && journal.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0;
    journal.finish();
    if (!wal)
        syncDbLog().warn(QStringLiteral("Unable to use write-ahead logging for %1").arg(path()));
    // NORMAL is safe against power loss only with the write-ahead log.
    const Error synchronous = exec(
        db, wal ? QStringLiteral("PRAGMA synchronous=NORMAL") : QStringLiteral("PRAGMA synchronous=FULL"));
    if (synchronous.code() != Error::NoError) {
        syncDbLog().warn(QStringLiteral("DAO.CriticalError.Pragma.Synschronous.StillON"));
        return synchronous;
    }
    // SQLite's default page cache (2 MiB) holds the indexes of some 20,000
    // files: beyond that each insert or look-up by path reads its pages from
    // the file again, and a first sync of many files slows per file.
    const Error cache = exec(db, QStringLiteral("PRAGMA cache_size=-%1").arg(PageCacheKiB));
    if (cache.code() != Error::NoError)
        syncDbLog().warn(QStringLiteral("Unable to set the page cache of %1").arg(path()));
    return Error();
}

Error HSyncDatabase::create_tables()
{
    QSqlDatabase db = database();
    // A schema step outside a transaction could leave half a schema behind.
    QSqlQuery savepoint(db);
    if (!savepoint.exec(QStringLiteral("SAVEPOINT hsdb_schema"))) {
        syncDbLog().error(
            QStringLiteral("Unable to begin the schema transaction: %1").arg(savepoint.lastError().text()));
        return database_error(savepoint.lastError());
    }
    const Error migrated = migrate();
    if (migrated.code() != Error::NoError) {
        syncDbLog().error(QStringLiteral("Error while initializing the download cache"));
        // The migration's own error is the one reported; closing the file ends the savepoint anyway.
        (void)exec(db, QStringLiteral("ROLLBACK TO hsdb_schema"));
        (void)exec(db, QStringLiteral("RELEASE hsdb_schema"));
        return migrated;
    }
    return exec(db, QStringLiteral("RELEASE hsdb_schema"));
}

QSqlQuery &HSyncDatabase::statement(const char *sql)
{
    // Statements of a closed database are not kept: they would stay unprepared.
    if (!is_open()) {
        m_unloaded = QSqlQuery();
        return m_unloaded;
    }
    auto it = m_statements.find(sql);
    if (it == m_statements.end()) {
        it = m_statements.emplace(sql, QSqlQuery(database())).first;
        it->second.setForwardOnly(true);
        if (!it->second.prepare(QLatin1String(sql)))
            syncDbLog().warn(QStringLiteral("Unable to prepare %1 : %2")
                                 .arg(QLatin1String(sql), it->second.lastError().text()));
    }
    it->second.finish();
    return it->second;
}

bool HSyncDatabase::run(QSqlQuery &query)
{
    if (!is_open()) {
        m_lastError
            = QSqlError(QStringLiteral("Database is not loaded"), QString(), QSqlError::ConnectionError);
        return false;
    }
    m_lastError = QSqlError();
    if (query.exec())
        return true;
    m_lastError = query.lastError();
    return false;
}

int HSyncDatabase::change(const char *sql, const QVariantHash &values)
{
    QSqlQuery &query = statement(sql);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        query.bindValue(it.key(), it.value());
    if (!run(query))
        return -1;
    const int changed = query.numRowsAffected();
    query.finish();
    return changed;
}

bool HSyncDatabase::beginTransaction()
{
    if (!is_open())
        return false;
    QSqlQuery query(database());
    // IMMEDIATE takes the write lock at once (waiting up to the busy timeout),
    // so no statement inside meets a lock it cannot wait for.
    const QString sql = m_transactionDepth == 0 ? QStringLiteral("BEGIN IMMEDIATE")
                                                : QStringLiteral("SAVEPOINT hsdb_%1").arg(m_transactionDepth);
    if (!query.exec(sql)) {
        m_lastError = query.lastError();
        syncDbLog().error(QStringLiteral("Unable to begin transaction %1").arg(m_lastError.text()));
        return false;
    }
    m_invalidatedMarks.append(m_invalidated.size());
    ++m_transactionDepth;
    return true;
}

bool HSyncDatabase::endTransaction(bool commit)
{
    if (m_transactionDepth == 0 || !is_open())
        return false;
    --m_transactionDepth;
    const int mark = m_invalidatedMarks.takeLast();
    QSqlDatabase db = database();
    bool ok;
    if (m_transactionDepth == 0) {
        ok = exec(db, commit ? QStringLiteral("COMMIT") : QStringLiteral("ROLLBACK")).code()
            == Error::NoError;
        if (!ok && commit)
            (void)exec(db, QStringLiteral("ROLLBACK")); // the failed commit is what is reported
    } else {
        const QString name = QStringLiteral("hsdb_%1").arg(m_transactionDepth);
        ok = commit || exec(db, QStringLiteral("ROLLBACK TO ") + name).code() == Error::NoError;
        ok = exec(db, QStringLiteral("RELEASE ") + name).code() == Error::NoError && ok;
    }
    if (!commit || !ok)
        m_invalidated.resize(mark);
    if (m_transactionDepth == 0)
        emitInvalidated();
    return ok;
}

void HSyncDatabase::emitInvalidated()
{
    const QVector<qint64> ids = m_invalidated;
    m_invalidated.clear();
    for (qint64 id : ids)
        emit invalidatedCache(id);
}

} // namespace HDao
