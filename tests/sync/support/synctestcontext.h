#pragma once

#include "blocks/blockindex.h"
#include "cache/hsyncfoldercache.h"
#include "config/syncdata.h"
#include "context/blockregistry.h"
#include "db/hsyncdatabase.h"
#include "db/hsyncfile.h"
#include "filters/hignorelist.h"
#include "filters/hpathblacklist.h"
#include "filters/uploadedversions.h"
#include "huuid.h"
#include "pathstate/hsyncpathwatcher.h"
#include "session/hsynccontext.h"
#include "shellhelpers.h"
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
// sync session on a real sync database, the shell's recorded change notices,
// and injectable free space and clock. The fake service (API, uploads, push)
// is syncservice.h, for the tests that need it.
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

// A block table of the test's own, for the block matcher.
class MemoryBlocks : public HSync::BlockRegistry
{
public:
    QList<HSync::Block> heldBlocks() const override { return table.values(); }
    bool holdsEntry(const QString &path) const override { return table.contains(path); }
    void putEntry(const HSync::Block &block) override { table.insert(block.path, block); }
    void takeEntry(const QString &path) override { table.remove(path); }
    HDao::HSyncDatabase *database() override { return db; }
    void restartChangeClock() override { ++clockRestarts; }

    // Into the table and its rows.
    bool add(const HSync::Block &block)
    {
        HSync::Block stored = block;
        if (!stored.isValid() || table.contains(stored.path) || (db && !db->insertBlock(stored)))
            return false;
        table.insert(stored.path, stored);
        return true;
    }

    QHash<QString, HSync::Block> table;
    HDao::HSyncDatabase *db = nullptr;
    int clockRestarts = 0;
};

// The running sync's session: its context with the sync database, ignore
// list, blacklist, folder cache (holding the root), path watcher and the
// process-wide block index, published as the current context for the
// object's lifetime.
class SyncTestContext
{
public:
    explicit SyncTestContext(const QString &remoteRoot = QStringLiteral("/u/Harvo/Sync"))
        : m_root(m_dir.path() + QStringLiteral("/Sync"))
        , m_remoteRoot(remoteRoot)
    {
        QDir(m_dir.path()).mkpath(QStringLiteral("Sync"));
        QDir(m_dir.path()).mkpath(QStringLiteral("data/db"));
        config = std::make_shared<HSync::syncdata>(remoteRoot, m_root, QStringLiteral("u"),
            m_dir.path() + QStringLiteral("/data"), m_dir.path() + QStringLiteral("/data/db/dlsq.db"));
        context = std::make_shared<HSync::hsynccontext>(config);
        database = std::make_shared<HDao::HSyncDatabase>(config->databasepath, config);
        loaded = database->load();
        context->database = database;
        context->ignore_list = std::make_shared<HSync::HIgnoreList>();
        context->uploaded_versions = std::make_shared<HSync::UploadedVersions>();
        context->blacklist = std::make_shared<HSync::HPathBlackList>();
        context->folder_cache = std::make_shared<HSync::HSyncFolderCache>(context);
        rooted = context->folder_cache->initializeRoot(SyncFolder(QFileInfo(m_root), config, remoteRoot));
        context->path_watcher = std::make_shared<HSync::HSyncPathWatcher>(context);
        HSync::BlockIndex::start(context);
        HSync::context_instance::publish(context);
        blocks.db = database.get();
        platform::ShellRecorder::instance().clear();
    }
    ~SyncTestContext()
    {
        HSync::context_instance::reset();
        HSync::BlockIndex::destroyInstance();
        context->close();
    }
    SyncTestContext(const SyncTestContext &) = delete;
    SyncTestContext &operator=(const SyncTestContext &) = delete;

    bool isValid() const { return m_dir.isValid() && loaded && rooted; }
    const QString &root() const { return m_root; }
    // Beside the sync root, for "outside" paths.
    QString outside(const QString &relative) const { return m_dir.path() + QLatin1Char('/') + relative; }
    QString local(const QString &relative) const { return m_root + QLatin1Char('/') + relative; }
    QString remote(const QString &relative) const { return m_remoteRoot + QLatin1Char('/') + relative; }
    const QString &remoteRoot() const { return m_remoteRoot; }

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
    // A file the service holds as the disk does: written, its folders
    // cached and its row up to date. Its absolute path.
    QString synced(const QString &relative, const QByteArray &content) const
    {
        const QString path = write(relative, content);
        const QFileInfo info(path);
        context->folder_cache->createFolder(info.absolutePath());
        HSyncFile row(info);
        row.setRemotePath(remote(relative));
        row.setLocalSize(info.size());
        row.setRemoteSize(info.size());
        row.setModified(info.lastModified().toSecsSinceEpoch());
        row.setChecksum(md5(content));
        row.setState(UpdatedFileState);
        row.setFolderId(context->folder_cache->parentOf(path));
        return database->insertFile(row) ? path : QString();
    }
    // A folder the service holds: made and cached. Its absolute path.
    QString syncedFolder(const QString &relative) const
    {
        return context->folder_cache->createFolder(local(relative)) > 0 ? local(relative) : QString();
    }

    static QString md5(const QByteArray &data)
    {
        return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
    }

    // The folder cache counts no file of the folder as being worked on.
    bool folderUpToDate(const QString &folder) const
    {
        return context->folder_cache->folderState(folder) == 0;
    }
    HSync::HSyncPathWatcher *watcher() const { return context->path_watcher.get(); }
    // The block index's entries by path.
    QHash<QString, HSync::Block> heldBlocks() const
    {
        QHash<QString, HSync::Block> held;
        for (const HSync::Block &block : HSync::BlockIndex::instance()->heldBlocks())
            held.insert(block.path, block);
        return held;
    }
    // The paths whose overlay the shell was told to redraw.
    static QStringList shellNotified()
    {
        QStringList paths;
        for (const auto &call : platform::ShellRecorder::instance().calls()) {
            if (call.function == QLatin1String("shell_notify_path_changed") && !call.arguments.isEmpty())
                paths.append(call.arguments.first());
        }
        return paths;
    }

    // Free space of a folder's volume, and now in seconds: both replaceable.
    std::function<qint64(const QString &)> freeSpace = [](const QString &) { return qint64(1) << 40; };
    std::function<qint64()> clock = [] { return currentTimeSecs(); };

    MemoryBlocks blocks;
    std::shared_ptr<HSync::syncdata> config;
    std::shared_ptr<HDao::HSyncDatabase> database;
    std::shared_ptr<HSync::hsynccontext> context;
    bool loaded = false;
    bool rooted = false;

private:
    QTemporaryDir m_dir;
    QString m_root;
    QString m_remoteRoot;
};

} // namespace synctest
