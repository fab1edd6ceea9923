#include "filemetadata.h"

#include <QDateTime>
#include <QDebug>
#include <QNetworkRequest>

namespace Hftp {

namespace {

// The service expects the ISO form with both the Z and a zero offset.
QByteArray headerTime(quint32 seconds)
{
    const QDateTime time = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
    return (time.toString(Qt::ISODate) + QLatin1Char('+') + QTime(0, 0).toString(QStringLiteral("hh:mm")))
        .toLatin1();
}

} // namespace

QString FileMetaData::readPath() const
{
    return sourcePath.isEmpty() ? localPath : sourcePath;
}

QString FileMetaData::remotePath(const ServerPath &target) const
{
    if (target.localRoot().isEmpty())
        qDebug() << "No local root for" << localPath << id << checksum;
    const QString root = target.localRoot().normalized(QString::NormalizationForm_C);
    // Both sides in form C, so that a decomposed spelling of the root part of
    // the local path does not shift the cut.
    const QString path = localPath.normalized(QString::NormalizationForm_C);
    return target.remoteRoot() + path.mid(qMin(root.size(), path.size()));
}

void FileMetaData::applyHeaders(QNetworkRequest &request) const
{
    request.setRawHeader("HCreated", headerTime(created));
    request.setRawHeader("HModified", headerTime(modified));
    request.setRawHeader("HMd5", checksum.toLatin1());
    request.setRawHeader("HSize", QByteArray::number(size));
}

} // namespace Hftp
