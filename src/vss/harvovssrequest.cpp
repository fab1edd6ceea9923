/*
 * Serves one work request by copying files out of volume snapshots into the client's folder. The
 * constructor checks the fields, startRequest queues the work, and startRequestPrivate runs the
 * snapshot sequence and emits finished. m_state ties them together: InitialState means undecided,
 * and a state set by validate() keeps startRequest from doing anything. The provider's calls have
 * to come in the order of runSequence, with the copying between the taking of the snapshots and
 * their deletion.
 */
#include "harvovssrequest.h"

#include "vsslogger.h"

#include <QFileInfo>

HarvoVssRequest::HarvoVssRequest(const QByteArray &identity, const QString &peerName,
    const QStringList &fields, std::unique_ptr<SnapshotProvider> provider, QObject *parent)
    : QObject(parent)
    , m_identity(identity)
    , m_peerName(peerName)
    , m_files(fields)
    , m_provider(std::move(provider))
{
    validate();
}

HarvoVssRequest::~HarvoVssRequest() = default;

// Turns the raw fields into m_files and m_volumes. Field 0 is the token, field 1 the folder, and
// the files follow; a bad folder or the lack of a valid file ends the request here.
void HarvoVssRequest::validate()
{
    Logger::log(Logger::Request, QStringLiteral("Creating %1").arg(m_peerName));
    // value(1) is empty when there are too few fields, and an empty path is not absolute, so such
    // a request is refused too.
    m_destination = m_files.value(1);
    // Relative paths would be read against the service's own folder.
    const QFileInfo destination(m_destination);
    if (!destination.isAbsolute() || !destination.isDir()) {
        Logger::log(Logger::Request, QStringLiteral("Invalid location to copy to %1").arg(m_destination));
        m_state = Hc::RequestState::InvalidCopyLocation;
        // Queued, as the constructor is still running and nobody can have connected to finished
        // yet.
        QMetaObject::invokeMethod(this, &HarvoVssRequest::finished, Qt::QueuedConnection);
        return;
    }
    Logger::log(Logger::Request, QStringLiteral("Valid location to copy to %1").arg(m_destination));

    QStringList valid;
    int ignored = 0;
    for (int i = 2; i < m_files.size(); ++i) {
        const QString &field = m_files.at(i);
        // The body ends in ?NUL, so splitting it at ? leaves a last field of a single zero
        // character.
        if (field.isEmpty() || field == QString(QChar(0)))
            continue;
        // Each entry costs a look at the disk and a log line, on the
        // thread that answers every client.
        if (valid.size() + m_invalidCount >= maxFiles) {
            // Bad entries count towards the limit as well, since they cost the same look. Ignored
            // ones join m_invalidCount after the loop: were maxFiles 3, five good files would give
            // 3 valid and 2 invalid.
            ++ignored;
            continue;
        }
        const QFileInfo file(field);
        if (file.isAbsolute() && file.isFile()) {
            valid.append(field);
            Logger::log(Logger::Request, QStringLiteral("Valid file to copy %1").arg(field));
        } else {
            ++m_invalidCount;
            Logger::log(Logger::Request,
                QStringLiteral("Invalid file to copy %1 len(%2)").arg(field).arg(field.size()));
        }
    }
    if (ignored > 0) {
        m_invalidCount += ignored;
        Logger::log(Logger::Request,
            QStringLiteral("Ignored %1 files beyond the first %2 of the request").arg(ignored).arg(maxFiles));
    }
    // From here on m_files holds valid files only, without token and folder, so its size is the
    // total that copyFiles counts against.
    m_files = valid;

    for (const QString &file : qAsConst(m_files)) {
        // Files on one volume share one snapshot. A file without a root stays in m_files and later
        // counts as not copied.
        const QString root = m_provider->volumeRoot(file);
        if (root.isEmpty()) {
            Logger::log(Logger::Request, QStringLiteral("Illegal path %1").arg(file));
        } else if (!m_volumes.contains(root)) {
            Logger::log(Logger::Request, QStringLiteral("Added volume %1 to copy list ").arg(root));
            m_volumes.append(root);
        }
    }
    Logger::log(Logger::Request,
        QStringLiteral("Created %1 - %2 valid and %3 invalid files received")
            .arg(m_peerName)
            .arg(m_files.size())
            .arg(m_invalidCount));
    if (m_files.isEmpty()) {
        m_state = Hc::RequestState::NoFilesToCopy;
        QMetaObject::invokeMethod(this, &HarvoVssRequest::finished, Qt::QueuedConnection);
    }
}

void HarvoVssRequest::startRequest()
{
    // A refused request has its finished queued already; starting it too would emit a second one.
    if (m_state == Hc::RequestState::InitialState)
        QMetaObject::invokeMethod(this, &HarvoVssRequest::startRequestPrivate, Qt::QueuedConnection);
}

void HarvoVssRequest::startRequestPrivate()
{
    runSequence();
    m_provider->release();
    m_snapshots.clear();
    // copyFiles sets m_state whenever it runs, so InitialState here means the sequence broke off
    // before any copying.
    if (m_state == Hc::RequestState::InitialState)
        m_state = Hc::RequestState::VssFail;
    if (m_invalidCount > 0) {
        m_state = Hc::RequestState::PartialSuccess;
        Logger::log(Logger::Request, QStringLiteral("%1 invalid files not copied").arg(m_invalidCount));
    }
    emit finished();
}

QString HarvoVssRequest::failureLine(const QString &format, int code) const
{
    return format.arg(code).arg(m_provider->lastError()).arg(m_provider->errorText(code));
}

// Zero is success. Logging one line per step and returning the outcome lets runSequence chain the
// steps with && and stop at the first failure.
bool HarvoVssRequest::check(int code, const QString &failure, const QString &success)
{
    Logger::log(Logger::Vss, code ? failureLine(failure, code) : success);
    return code == 0;
}

bool HarvoVssRequest::runSequence()
{
    SnapshotProvider &p = *m_provider;
    switch (p.initializeThread()) {
    case SnapshotProvider::ThreadInitialized:
        Logger::log(Logger::Vss, QStringLiteral("CoInitialize :: OK"));
        break;
    case SnapshotProvider::ThreadAlreadyInitialized:
        Logger::log(Logger::Vss, QStringLiteral("CoInitialize :: Already initialized"));
        break;
    case SnapshotProvider::ThreadChangedMode:
        Logger::log(Logger::Vss, QStringLiteral("CoInitialize :: RPC_E_CHANGED_MOD"));
        break;
    case SnapshotProvider::ThreadInitFailed:
        break;
    }
    // The order matters: a volume can join only a snapshot set that was started. No volume has
    // been added yet, so a failure here can return without the clean-up at the end.
    if (!check(p.createBackupComponents(), QStringLiteral("CreateVssBackupComponents failed  %1 %2 %3"),
            QStringLiteral("CreateVssBackupComponents OK"))
        || !check(p.initializeForBackup(), QStringLiteral("InitializeForBackup failed   %1 %2 %3"),
            QStringLiteral("InitializeForBackup OK"))
        || !check(p.gatherWriterMetadata(), QStringLiteral("GatherWriterMetadata failed   %1 %2 %3"),
            QStringLiteral("GatherWriteMetaData OK"))
        || !check(p.waitGatherWriterMetadata(m_waitLimitMs), QStringLiteral("pAsyncWait failed  %1 %2 %3"),
            QStringLiteral("pAsyncWait OK"))
        || !check(p.startSnapshotSet(), QStringLiteral("StartSnapshotSet failed  %1 %2 %3"),
            QStringLiteral("StartSnapshotSet OK")))
        return false;

    int lastCode = 0;
    for (const QString &root : qAsConst(m_volumes)) {
        QUuid id;
        lastCode = p.addToSnapshotSet(root, &id);
        if (lastCode) {
            Logger::log(Logger::Vss,
                QStringLiteral("Failed AddToSnapshotSet for %1 %2 %3")
                    .arg(lastCode)
                    .arg(root, p.errorText(lastCode)));
            // A null id keeps the volume in the list while marking that it has no snapshot to
            // delete.
            id = QUuid();
        } else {
            Logger::log(Logger::Vss, QStringLiteral("AddToSnapshotSet Ok for %1").arg(root));
        }
        m_snapshots.append({ id, root, QString() });
    }
    // Each asynchronous step is waited for before the next one starts. The gathering above,
    // PrepareForBackup and DoSnapshotSet have a wait each, so together these can take up to three
    // times m_waitLimitMs.
    bool ready = check(lastCode, QStringLiteral("AddToSnapshotSet failed   %1 %2 %3"),
                     QStringLiteral("AddToSnapshotSet OK"))
        && check(p.setBackupState(), QStringLiteral("SetBackupState failed   %1 %2 %3"),
            QStringLiteral("SetBackupState OK"))
        && check(p.prepareForBackup(), QStringLiteral("PrepareForBackup failed   %1 %2 %3"),
            QStringLiteral("PrepareForBackup OK"))
        && check(p.waitPrepareForBackup(m_waitLimitMs), QStringLiteral("pPrepareWait failed   %1 %2 %3"),
            QStringLiteral("pPrepareWait OK"))
        && check(p.doSnapshotSet(), QStringLiteral("DoSnapshotSet failed   %1 %2 %3"),
            QStringLiteral("DoSnapshotSet OK"))
        && check(p.waitDoSnapshotSet(m_waitLimitMs), QStringLiteral("pDoShadowCopyWait failed   %1 %2 %3"),
            QStringLiteral("pDoShadowCopyWait Ok"));
    if (ready) {
        lastCode = 0;
        for (Snapshot &snapshot : m_snapshots) {
            lastCode = p.snapshotDevice(snapshot.id, &snapshot.devicePath);
            if (lastCode) {
                // copyFiles takes an empty device path as nothing to copy from and counts the
                // volume's files as failed.
                snapshot.devicePath.clear();
                Logger::log(Logger::Vss,
                    QStringLiteral("Failed to GetSnapshotProperties for %1 %2")
                        .arg(snapshot.volumeRoot, p.errorText(lastCode)));
            } else {
                Logger::log(Logger::Vss,
                    QStringLiteral("GetSnapShotProperties OK for %1 >> %2")
                        .arg(snapshot.volumeRoot, snapshot.devicePath));
            }
        }
        ready = check(lastCode, QStringLiteral("GetSnapshotProperties failed   %1 %2 %3"),
            QStringLiteral("GetSnapshotProperties OK"));
    }
    if (ready) {
        copyFiles();
        // Comes after the copying, which has settled m_state by then, so a failure is only logged.
        const int code = p.backupComplete();
        Logger::log(Logger::Vss,
            code ? QStringLiteral("BackupComplete failed %1 %2")
                       .arg(qint64(int(p.lastError())))
                       .arg(p.errorText(code))
                 : QStringLiteral("BackupComplete Ok"));
    }

    // Every snapshot that was made goes again, whatever failed after it.
    for (const Snapshot &snapshot : qAsConst(m_snapshots)) {
        if (snapshot.id.isNull())
            continue;
        const int code = p.deleteSnapshot(snapshot.id);
        Logger::log(Logger::Vss,
            code ? QStringLiteral("DeleteSnapshots failed %1 %2 %3")
                       .arg(snapshot.volumeRoot)
                       .arg(p.lastError())
                       .arg(p.errorText(code))
                 : QStringLiteral("DeleteSnapshots ok"));
    }
    // True tells that the snapshots could be used, not that files were copied.
    return ready;
}

// Goes on after a failed file and lets the count decide m_state: of 3 files, 3 copied give
// Success, 1 or 2 PartialSuccess and none Fail. validate() has ended requests without files, so 0
// of 0 cannot pass as Success.
void HarvoVssRequest::copyFiles()
{
    Logger::log(
        Logger::Request, QStringLiteral("Copying %1 files to %2").arg(m_files.size()).arg(m_destination));
    int copied = 0;
    for (const QString &file : qAsConst(m_files)) {
        const QString root = m_provider->volumeRoot(file);
        QString device;
        for (const Snapshot &snapshot : qAsConst(m_snapshots)) {
            if (snapshot.volumeRoot == root) {
                device = snapshot.devicePath;
                break;
            }
        }
        const QString source = device.isEmpty() ? QString() : m_provider->pathInSnapshot(device, root, file);
        // Only the file's name is kept: /a/b/report.doc becomes report.doc directly below the
        // destination.
        const QString target = m_destination + QLatin1Char('/') + QFileInfo(file).fileName();
        // An empty source leaves error at 0, so success needs both tests; the last branch below
        // logs the file that was never tried.
        const int error = source.isEmpty() ? 0 : m_provider->copyFile(source, target);
        if (!source.isEmpty() && error == 0) {
            ++copied;
            Logger::log(Logger::Request, QStringLiteral("Copied file %1 to %2").arg(source, target));
        } else if (error != 0) {
            Logger::log(Logger::Request,
                QStringLiteral("Failed to copy file %1 to %2: error %3 (%4)")
                    .arg(source, target)
                    .arg(error)
                    .arg(m_provider->errorText(error)));
        } else {
            Logger::log(Logger::Request, QStringLiteral("Failed to copy file %1 to %2").arg(source, target));
        }
    }
    if (copied == m_files.size()) {
        m_state = Hc::RequestState::Success;
        Logger::log(Logger::Request, QStringLiteral("Success"));
    } else if (copied > 0) {
        m_state = Hc::RequestState::PartialSuccess;
        Logger::log(Logger::Request, QStringLiteral("PartialSuccess"));
    } else {
        m_state = Hc::RequestState::Fail;
    }
    Logger::log(Logger::Request,
        QStringLiteral("Completed copying. %1 files remaining and %2 files total")
            .arg(m_files.size() - copied)
            .arg(m_files.size()));
}
