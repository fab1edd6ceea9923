/*
 * Keeps confirmation-list entries in a scratch SQLite file, to be looked up by path or checksum.
 * open() chooses the file and makes the calling thread the owner of the main connection; add()
 * writes through that connection with one prepared statement, while find() gives other threads a
 * read-only connection each. release(), which the destructor also calls, drops the statement and
 * the connections, and from then on add() and find() fail.
 */
#include "confirmfiledatabase.h"

#include <QDebug>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <QThread>
#include <QVariant>

namespace Hftp {

namespace {

const char kInsert[]
    = "INSERT INTO files (checksum,path,size,deleted,state)values(:checksum,:path,:size,:deleted,:state)";

} // namespace

// Qt finds connections by name in a process-wide registry, where a second one of the same name
// replaces the first; hence the random name. 62 is 26 + 26 letters and 10 digits, which leaves out
// the string's closing zero.
QString ConfirmfileDatabase::makeConnectionName()
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString name;
    for (int i = 0; i < 12; ++i)
        name.append(QLatin1Char(alphabet[QRandomGenerator::global()->bounded(62)]));
    return name;
}

ConfirmfileDatabase::ConfirmfileDatabase(const QString &path)
    : HDao::DatabaseTemplate(makeConnectionName(), path)
{
}

ConfirmfileDatabase::~ConfirmfileDatabase()
{
    release();
}

bool ConfirmfileDatabase::open()
{
    // If "c.db" exists, the database goes to "c.db." followed by the connection name.
    if (QFileInfo::exists(path())) {
        // Someone else's file (or a leftover): never reuse or delete it.
        set_database(connection_name(), path() + QLatin1Char('.') + connection_name());
    }
    const Error error = open_database();
    if (error.code() != Error::NoError) {
        qDebug() << "ConfirmfileDatabase::open" << error.message();
        return false;
    }
    // Qt allows a connection to be used only in the thread that made it; find() compares against
    // this to choose one.
    m_owner = QThread::currentThread();
    return true;
}

Error ConfirmfileDatabase::configure_connection()
{
    // A scratch file deleted after use: durability buys nothing here, and a
    // refused pragma leaves a database that works, only slower.
    QSqlDatabase db = database();
    (void)exec(db, QStringLiteral("PRAGMA synchronous=OFF"));
    (void)exec(db, QStringLiteral("PRAGMA journal_mode=MEMORY"));
    return Error();
}

Error ConfirmfileDatabase::create_tables()
{
    QSqlDatabase db = database();
    // The columns have no declared type, so SQLite stores values as bound: a checksum made only of
    // digits stays text and matches the text find() binds.
    const Error created = exec(db,
        QStringLiteral(
            "CREATE TABLE files(id INTEGER PRIMARY KEY ASC AUTOINCREMENT,checksum,path,size,deleted,state)"));
    if (created.code() != Error::NoError) {
        qDebug() << "ConfirmfileDatabase::open QSqlQuery::exec::create error" << created.message();
        return created;
    }
    // A missing index is only logged, since find() then scans the table and still gets the same
    // row.
    for (const char *sql :
        { "CREATE INDEX path_indes ON files (path)", "CREATE INDEX checksum_index ON files (checksum)" }) {
        const Error indexed = exec(db, QString::fromLatin1(sql));
        if (indexed.code() != Error::NoError)
            qDebug() << "ConfirmfileDatabase::open QSqlQueue::exec::index error" << indexed.message();
    }
    return Error();
}

bool ConfirmfileDatabase::insert(const ConfirmFile &entry, const char *operation)
{
    if (!is_open() || m_released)
        return false;
    // Prepared at the first insert and reused for later rows; after a failed prepare the pointer
    // is reset, so the next call tries again.
    if (!m_insert) {
        m_insert = std::make_unique<QSqlQuery>(database());
        if (!m_insert->prepare(QString::fromLatin1(kInsert))) {
            qDebug() << operation << "Failed to add file" << m_insert->lastError().text();
            m_insert.reset();
            return false;
        }
    }
    m_insert->bindValue(QStringLiteral(":checksum"), entry.checksum);
    m_insert->bindValue(QStringLiteral(":path"), entry.path);
    m_insert->bindValue(QStringLiteral(":size"), entry.size);
    m_insert->bindValue(QStringLiteral(":deleted"), entry.deleted ? 1 : 0);
    m_insert->bindValue(QStringLiteral(":state"), entry.state);
    if (!m_insert->exec()) {
        qDebug() << operation << "Failed to add file" << m_insert->lastError().text();
        return false;
    }
    return true;
}

bool ConfirmfileDatabase::add(const ConfirmFile &entry)
{
    return insert(entry, "ConfirmfileDatabase::add");
}

bool ConfirmfileDatabase::add(const std::vector<std::shared_ptr<ConfirmFile>> &entries)
{
    if (!is_open() || m_released)
        return false;
    QSqlDatabase db = database();
    // One transaction spares a commit per row. If it cannot begin, the rows are still inserted,
    // each committed on its own.
    const bool began = db.transaction();
    bool ok = true;
    for (const auto &entry : entries) {
        // A failed row does not stop the batch, so false does not mean that nothing was stored:
        // when the second of three fails, the first and third are still committed. Entries must
        // not be null.
        if (!insert(*entry, "ConfirmfileDatabase::add")) {
            qDebug() << "ConfirmfileDatabase::add Unable to add file to db in transaction" << entry->path;
            ok = false;
        }
    }
    if (began && !db.commit()) {
        qDebug() << "ConfirmfileDatabase::add commit failed" << db.lastError().text();
        // A failed commit can leave the transaction open, which would make the next one fail to
        // begin; the rollback ends it and gives up the batch.
        db.rollback();
        ok = false;
    }
    return ok;
}

// The owner gets the main connection; another thread gets a reader made at its first lookup and
// kept in m_readers under the thread's address.
QSqlDatabase ConfirmfileDatabase::connectionForThisThread()
{
    QThread *thread = QThread::currentThread();
    if (thread == m_owner)
        return database();
    QMutexLocker lock(&m_readersMutex);
    QString name = m_readers.value(thread);
    if (!name.isEmpty()) {
        // The false keeps Qt from opening a closed connection here. For one made in another thread
        // Qt returns an invalid object, which exposes a reused thread address.
        QSqlDatabase db = QSqlDatabase::database(name, false);
        if (db.isValid() && db.isOpen())
            return db;
        // A thread that ended and left its address to a new one.
        QSqlDatabase::removeDatabase(name);
    }
    name = connection_name() + QStringLiteral("_r") + makeConnectionName();
    m_readers.insert(thread, name);
    QSqlDatabase db = HDao::addConnection(name);
    db.setDatabaseName(path());
    // A reader can meet a commit of the owner; the timeout lets it wait for the lock instead of
    // failing at once.
    db.setConnectOptions(
        QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=%1").arg(DefaultBusyTimeoutMs));
    if (!db.open())
        qDebug() << "ConfirmfileDatabase::find QSqlDatabase::open error" << db.lastError().text();
    return db;
}

// When several rows match, the one added first is returned. Null stands for no match as well as
// for a closed database or a failed query.
std::shared_ptr<ConfirmFile> ConfirmfileDatabase::find(Column column, const QString &value)
{
    if (!is_open() || m_released)
        return nullptr;
    QSqlDatabase db = connectionForThisThread();
    if (!db.isOpen())
        return nullptr;
    QSqlQuery query(db);
    query.prepare(column == Column::Path
            ? QStringLiteral("SELECT id,checksum,path,size,deleted,state FROM files WHERE path = :value "
                             "ORDER BY id LIMIT 1")
            : QStringLiteral("SELECT id,checksum,path,size,deleted,state FROM files WHERE checksum = :value "
                             "ORDER BY id LIMIT 1"));
    query.bindValue(QStringLiteral(":value"), value);
    if (!query.exec()) {
        qDebug() << "ConfirmfileDatabase::find" << query.lastError().text();
        return nullptr;
    }
    if (!query.next())
        return nullptr;
    auto entry = std::make_shared<ConfirmFile>();
    entry->checksum = query.value(1).toString();
    entry->path = query.value(2).toString();
    entry->size = query.value(3).toLongLong();
    entry->deleted = query.value(4).toInt() != 0;
    entry->state = query.value(5).toInt();
    return entry;
}

void ConfirmfileDatabase::release()
{
    if (m_released)
        return;
    // open() does not clear this flag, so a released object cannot be filled or searched again.
    m_released = true;
    // The statement goes before its connection, because Qt requires queries to be gone when a
    // connection is removed. For the same reason no other thread may still be inside find().
    m_insert.reset();
    {
        QMutexLocker lock(&m_readersMutex);
        for (const QString &name : qAsConst(m_readers))
            QSqlDatabase::removeDatabase(name);
        m_readers.clear();
    }
    // A connection may be dropped from any thread; only the owner may look it up.
    if (is_open() && QThread::currentThread() != m_owner)
        QSqlDatabase::removeDatabase(connection_name());
    close();
}

} // namespace Hftp
