#pragma once

#include "config/syncdata.h"
#include "context/blockregistry.h"
#include "context/eventcontext.h"
#include "context/pathstatetracker.h"
#include "db/hsyncdatabase.h"
#include "filters/hignorelist.h"
#include "huuid.h"
#include "timeutils.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>

// The running sync as the event tests see it: a temporary sync root, a real
// sync database, recording path-state and folder trackers, an in-memory block
// index, an ignore list, and injectable free space and clock. Installed as
// the current context for the object's lifetime. The fake service (API,
// uploads, push) is added by the tests that need it.
namespace synctest {

// Reproducible bytes; another seed gives other bytes of the same size.
inline QByteArray content(int size, int seed = 0)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char('a' + (i * 7 + i / 13 + seed * 3) % 26);
    return data;
}

// A time-based uuid made at ms since 1970, as the service's notifications carry.
inline HUuid timeUuid(qint64 ms)
{
    // 100 ns intervals since 1582-10-15.
    const quint64 ticks = quint64(ms) * 10000 + 0x01B21DD213814000ULL;
    return HUuid(uint(ticks & 0xffffffff), ushort((ticks >> 32) & 0xffff),
        ushort(((ticks >> 48) & 0x0fff) | 0x1000), 0x80, 0, 0, 0, 0, 0, 0, 1);
}

// The path watcher as the events reach it; records every mark and release
// (the shell's change notices follow these).
class RecordingPathStates : public HSync::PathStateTracker
{
public:
    void addWorkingFile(const QString &path) override
    {
        added.append(path);
        working.insert(path);
    }
    void removeWorkingFile(const QString &path) override
    {
        removed.append(path);
        if (working.remove(path))
            notified.append(path);
    }
    int overlayState(const QString &path) override { return working.contains(path) ? 2 : 1; }

    QStringList added;
    QStringList removed;
    // Paths whose state changed back, as the shell would be told.
    QStringList notified;
    QSet<QString> working;
};

// The folder cache's working counts per file.
class RecordingFolders : public HSync::FolderWorkTracker
{
public:
    void addWorkingFile(const QString &path) override { ++counts[path]; }
    void clearWorkingFile(const QString &path) override
    {
        if (counts.value(path) > 0 && --counts[path] == 0)
            counts.remove(path);
    }
    void saveFolderStates() override { ++saves; }

    QHash<QString, int> counts;
    int saves = 0;
};

// The block index's table and the calls the events make on it.
class MemoryBlocks : public HSync::BlockRegistry
{
public:
    QList<HSync::Block> heldBlocks() const override { return table.values(); }
    bool holdsEntry(const QString &path) const override { return table.contains(path); }
    void putEntry(const HSync::Block &block) override { table.insert(block.path, block); }
    void takeEntry(const QString &path) override { table.remove(path); }
    HDao::HSyncDatabase *database() override { return db; }
    void restartChangeClock() override { ++clockRestarts; }
    bool addBlock(const HSync::Block &block) override
    {
        if (!block.isValid() || table.contains(block.path))
            return false;
        HSync::Block stored = block;
        if (db)
            db->insertBlock(stored);
        table.insert(stored.path, stored);
        return true;
    }
    void uploadDone(const QString &path, bool success) override
    {
        uploadResults.append({ path, success });
        if (success) {
            if (db && table.contains(path))
                db->deleteBlock(table.value(path));
            table.remove(path);
        } else if (table.contains(path)) {
            ++table[path].attempts;
        }
    }
    int blockTypeOf(const QString &path) const override { return table.value(path).type; }
    void resetOngoing() override { ++resets; }

    QHash<QString, HSync::Block> table;
    HDao::HSyncDatabase *db = nullptr;
    QList<QPair<QString, bool>> uploadResults;
    int clockRestarts = 0;
    int resets = 0;
};

class SyncTestContext
{
public:
    explicit SyncTestContext(const QString &remoteRoot = QStringLiteral("/u/Harvo/Sync"))
        : m_root(m_dir.path() + QStringLiteral("/Sync"))
        , ignoreList(std::make_unique<HSync::HIgnoreList>())
        , context(std::make_shared<HSync::EventContext>())
    {
        QDir(m_dir.path()).mkpath(QStringLiteral("Sync"));
        QDir(m_dir.path()).mkpath(QStringLiteral("db"));
        const QString dbPath = m_dir.path() + QStringLiteral("/db/dlsq.db");
        config = std::make_shared<HSync::syncdata>(
            remoteRoot, m_root, QStringLiteral("u"), m_dir.path() + QStringLiteral("/db"), dbPath);
        database = std::make_shared<HDao::HSyncDatabase>(dbPath, config);
        loaded = database->load();
        blocks.db = database.get();
        context->localRoot = m_root;
        context->remoteRoot = remoteRoot;
        context->database = database;
        context->ignoreList = ignoreList.get();
        context->pathStates = &pathStates;
        context->folders = &folders;
        context->blocks = &blocks;
        HSync::setCurrentEventContext(context);
    }
    ~SyncTestContext()
    {
        HSync::setCurrentEventContext(nullptr);
        context.reset();
        if (database)
            database->unload();
    }
    SyncTestContext(const SyncTestContext &) = delete;
    SyncTestContext &operator=(const SyncTestContext &) = delete;

    bool isValid() const { return m_dir.isValid() && loaded; }
    const QString &root() const { return m_root; }
    // Beside the sync root, for "outside" paths.
    QString outside(const QString &relative) const { return m_dir.path() + QLatin1Char('/') + relative; }
    QString local(const QString &relative) const { return m_root + QLatin1Char('/') + relative; }
    QString remote(const QString &relative) const
    {
        return context->remoteRoot + QLatin1Char('/') + relative;
    }

    // Writes the file below the root (missing folders made); its absolute path.
    QString write(const QString &relative, const QByteArray &content) const
    {
        return writeAt(local(relative), content);
    }
    static QString writeAt(const QString &path, const QByteArray &content)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
            return QString();
        return QFileInfo(path).absoluteFilePath();
    }
    static QString md5(const QByteArray &data)
    {
        return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
    }

    // Free space of a folder's volume, and now in seconds: both replaceable.
    std::function<qint64(const QString &)> freeSpace = [](const QString &) { return qint64(1) << 40; };
    std::function<qint64()> clock = [] { return currentTimeSecs(); };

    RecordingPathStates pathStates;
    RecordingFolders folders;
    MemoryBlocks blocks;
    std::shared_ptr<HSync::syncdata> config;
    std::shared_ptr<HDao::HSyncDatabase> database;

private:
    QTemporaryDir m_dir;
    QString m_root;

public:
    std::unique_ptr<HSync::HIgnoreList> ignoreList;
    HSync::EventContextPtr context;
    bool loaded = false;
};

} // namespace synctest
