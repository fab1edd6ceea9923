#pragma once

#include <QString>
#include <QUuid>

#include <functional>
#include <memory>

// The volume snapshot facility behind a shadow-copy request, step by step as
// a request drives it. Every step answers 0 on success, else an error code
// that errorText explains. The waits end with an error once their limit has
// passed, so a snapshot that never completes cannot hold the service.
class SnapshotProvider
{
public:
    enum ThreadInit { ThreadInitialized, ThreadAlreadyInitialized, ThreadChangedMode, ThreadInitFailed };

    virtual ~SnapshotProvider() = default;

    virtual ThreadInit initializeThread() = 0;
    virtual int createBackupComponents() = 0;
    virtual int initializeForBackup() = 0;
    virtual int gatherWriterMetadata() = 0;
    virtual int waitGatherWriterMetadata(int limitMs) = 0;
    virtual int startSnapshotSet() = 0;
    virtual int addToSnapshotSet(const QString &volumeRoot, QUuid *id) = 0;
    virtual int setBackupState() = 0;
    virtual int prepareForBackup() = 0;
    virtual int waitPrepareForBackup(int limitMs) = 0;
    virtual int doSnapshotSet() = 0;
    virtual int waitDoSnapshotSet(int limitMs) = 0;
    virtual int snapshotDevice(const QUuid &id, QString *devicePath) = 0;
    virtual int backupComplete() = 0;
    virtual int deleteSnapshot(const QUuid &id) = 0;
    // Drops whatever the sequence still holds; called once at its end.
    virtual void release() = 0;

    // The root of the volume holding the file; empty when it has none.
    virtual QString volumeRoot(const QString &file) const = 0;
    // Where the file appears inside the snapshot of its volume.
    virtual QString pathInSnapshot(
        const QString &devicePath, const QString &volumeRoot, const QString &file) const = 0;
    // Copies source to a new file target; an existing target is never
    // replaced (its name is taken, the copy fails), and target appears only
    // once the copy is whole. Answers 0 or the errno of the failure.
    virtual int copyFile(const QString &source, const QString &target) = 0;

    virtual unsigned lastError() const = 0;
    virtual QString errorText(int code) const = 0;
};

using SnapshotProviderFactory = std::function<std::unique_ptr<SnapshotProvider>()>;
