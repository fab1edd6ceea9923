#include "confirm/syncrootcheck.h"

#include "mounts.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace HSync {

SyncRootCheck::SyncRootCheck(QString root, QString recordPath)
    : mRoot(std::move(root))
    , mRecordPath(std::move(recordPath))
{
}

bool SyncRootCheck::readRecord(quint64 *device, QString *mount) const
{
    QFile file(mRecordPath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> lines = file.read(8192).split('\n');
    bool ok = false;
    for (const QByteArray &line : lines) {
        if (line.startsWith("device="))
            *device = line.mid(7).toULongLong(&ok);
        else if (line.startsWith("mount="))
            *mount = QString::fromUtf8(line.mid(6));
    }
    return ok;
}

bool SyncRootCheck::writeRecord(quint64 device, const QString &mount) const
{
    QSaveFile file(mRecordPath);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write("device=" + QByteArray::number(device) + "\nmount=" + mount.toUtf8() + '\n');
    return file.commit();
}

Error SyncRootCheck::check() const
{
    const QFileInfo info(mRoot);
    if (!info.exists() || !info.isDir() || info.isSymLink())
        return Error(Error::DoesNotExist, QStringLiteral("The sync folder %1 is missing").arg(mRoot));
    const quint64 device = platform::deviceOf(mRoot);
    const QList<platform::MountEntry> table = platform::mountEntries();
    const QString mount = platform::mountForPath(mRoot, table).mountPoint;
    quint64 recordedDevice = 0;
    QString recordedMount;
    if (!readRecord(&recordedDevice, &recordedMount)) {
        writeRecord(device, mount);
        return Error();
    }
    if (!recordedMount.isEmpty() && !table.isEmpty() && !platform::hasMountPoint(table, recordedMount))
        return Error(Error::DoesNotExist,
            QStringLiteral("The drive of the sync folder %1 is not mounted at %2 any more")
                .arg(mRoot, recordedMount));
    if (device == recordedDevice)
        return Error();
    // Most file systems get a new device number each time they are mounted:
    // the same mount point is the same drive.
    if (!recordedMount.isEmpty() && mount == recordedMount) {
        writeRecord(device, mount);
        return Error();
    }
    return Error(Error::DoesNotExist,
        QStringLiteral("The sync folder %1 now lies on another drive than the one it was synced on")
            .arg(mRoot));
}

} // namespace HSync
