/*
 * Stands in for the snapshot provider in tests of the request sequence. An overridden step goes
 * through step() or wait(), which note its name and decide whether it fails. The steps with a real
 * effect, such as adding a snapshot or copying a file, then go on to the Linux provider, and the
 * others just report success. Deleting is counted but cannot be made to fail.
 */
#pragma once

#include "linuxsnapshotprovider.h"

#include <QFileInfo>
#include <QMutex>
#include <QSet>
#include <QStringList>

#include <memory>

// The Linux provider with a failure on demand at any named step, and a
// record of what was done, which outlives the request that owns it.
class FakeSnapshotProvider : public LinuxSnapshotProvider
{
public:
    // Shared by the test and the provider. The test fills in failing before the request starts and
    // reads the rest once it has finished.
    struct Record
    {
        QMutex mutex;
        QSet<QString> failing; // step names, or "copy:<file name>"
        QStringList steps;
        // Counts the additions passed on to the Linux provider; together with deleted it shows
        // whether each snapshot was removed again.
        int added = 0;
        int deleted = 0;
        // The limit given to the latest wait step, or -1 if none was reached.
        int waitLimit = -1;
    };

    explicit FakeSnapshotProvider(std::shared_ptr<Record> record)
        : m_record(std::move(record))
    {
    }

    int createBackupComponents() override { return step(QStringLiteral("create")); }
    int initializeForBackup() override { return step(QStringLiteral("initialize")); }
    int gatherWriterMetadata() override { return step(QStringLiteral("gather")); }
    int waitGatherWriterMetadata(int limit) override { return wait(QStringLiteral("waitGather"), limit); }
    int startSnapshotSet() override
    {
        return either(
            step(QStringLiteral("start")), [&] { return LinuxSnapshotProvider::startSnapshotSet(); });
    }
    int addToSnapshotSet(const QString &root, QUuid *id) override
    {
        // A forced failure returns before the count, so it leaves added as it was. step() must
        // also come before the lock below, because it takes the same mutex, which is not
        // recursive.
        if (const int code = step(QStringLiteral("add")))
            return code;
        QMutexLocker lock(&m_record->mutex);
        ++m_record->added;
        return LinuxSnapshotProvider::addToSnapshotSet(root, id);
    }
    int setBackupState() override { return step(QStringLiteral("setState")); }
    int prepareForBackup() override { return step(QStringLiteral("prepare")); }
    int waitPrepareForBackup(int limit) override { return wait(QStringLiteral("waitPrepare"), limit); }
    int doSnapshotSet() override { return step(QStringLiteral("doSnapshot")); }
    int waitDoSnapshotSet(int limit) override { return wait(QStringLiteral("waitDoSnapshot"), limit); }
    int snapshotDevice(const QUuid &id, QString *path) override
    {
        return either(step(QStringLiteral("properties")),
            [&] { return LinuxSnapshotProvider::snapshotDevice(id, path); });
    }
    int backupComplete() override { return step(QStringLiteral("complete")); }
    int deleteSnapshot(const QUuid &id) override
    {
        {
            // The inner block lets go of the mutex before the Linux provider does its work.
            QMutexLocker lock(&m_record->mutex);
            ++m_record->deleted;
        }
        return LinuxSnapshotProvider::deleteSnapshot(id);
    }
    int copyFile(const QString &source, const QString &target) override
    {
        // The step is named after the file alone: "/t/x/b.pst" becomes "copy:b.pst", so files of
        // one name in two folders fail together.
        return either(step(QStringLiteral("copy:") + QFileInfo(source).fileName()),
            [&] { return LinuxSnapshotProvider::copyFile(source, target); });
    }

private:
    // Calls next only when code is 0, so a forced failure never reaches the Linux provider.
    template <typename Next> static int either(int code, Next next) { return code ? code : next(); }
    int step(const QString &name)
    {
        QMutexLocker lock(&m_record->mutex);
        m_record->steps.append(name);
        // The 5 turns up in the log as "error 5 (", which copyOutcome() looks for, so the two must
        // change together.
        return m_record->failing.contains(name) ? 5 : 0;
    }
    int wait(const QString &name, int limit)
    {
        {
            // The lock has a block of its own because step() locks the same mutex again and would
            // hang if it were still held.
            QMutexLocker lock(&m_record->mutex);
            m_record->waitLimit = limit;
        }
        return step(name);
    }

    std::shared_ptr<Record> m_record;
};
