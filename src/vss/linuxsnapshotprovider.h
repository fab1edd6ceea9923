#pragma once

#include "snapshotprovider.h"

#include <QHash>

// Linux has no volume shadow copies. Each file is copied out at once as a
// point-in-time copy: a reflink where the file system shares extents, else
// a plain copy that is checked against the source before it takes its name.
class LinuxSnapshotProvider : public SnapshotProvider
{
public:
    ThreadInit initializeThread() override { return ThreadInitialized; }
    int createBackupComponents() override { return 0; }
    int initializeForBackup() override { return 0; }
    int gatherWriterMetadata() override { return 0; }
    int waitGatherWriterMetadata(int) override { return 0; }
    int startSnapshotSet() override;
    int addToSnapshotSet(const QString &volumeRoot, QUuid *id) override;
    int setBackupState() override { return 0; }
    int prepareForBackup() override { return 0; }
    int waitPrepareForBackup(int) override { return 0; }
    int doSnapshotSet() override { return 0; }
    int waitDoSnapshotSet(int) override { return 0; }
    int snapshotDevice(const QUuid &id, QString *devicePath) override;
    int backupComplete() override { return 0; }
    int deleteSnapshot(const QUuid &id) override;
    void release() override { m_volumes.clear(); }

    QString volumeRoot(const QString &file) const override;
    QString pathInSnapshot(
        const QString &devicePath, const QString &volumeRoot, const QString &file) const override;
    int copyFile(const QString &source, const QString &target) override;

    unsigned lastError() const override { return m_lastError; }
    QString errorText(int code) const override;

private:
    QHash<QUuid, QString> m_volumes;
    unsigned m_lastError = 0;
};
