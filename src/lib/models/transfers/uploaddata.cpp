/*
 * Gives the display side of an upload: the text for its state, the short name from its path, and
 * the type registration that Qt needs to carry these values in queued signals.
 */
#include "uploaddata.h"

#include <QCoreApplication>

QString UploadData::actionText(int action)
{
    switch (action) {
    case Queued:
    case ChecksumQueued:
    case AllocateQueued:
        return QCoreApplication::translate("", "Queued");
    case Checksumming:
        return QCoreApplication::translate("", "Checksumming");
    case RetryingChecksum:
        return QCoreApplication::translate("", "Retrying checksum");
    case CheckingWithServer:
        return QCoreApplication::translate("", "Checking with server");
    case Uploading:
        return QCoreApplication::translate("", "Uploading");
    case Done:
        return QCoreApplication::translate("", "Done!");
    case Failed:
        return QCoreApplication::translate("", "Error");
    case DataChanged:
        return QCoreApplication::translate("", "Data changed. Waiting");
    default:
        return QString();
    }
}

QString UploadData::fileNameOf(const QString &path)
{
    // Without a "/" lastIndexOf gives -1, so mid starts at 0 and the whole path is the name.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

void UploadData::registerMetaTypes()
{
    qRegisterMetaType<UploadData>("UploadData");
    qRegisterMetaType<UploadData::UploadAction>("UploadData::UploadAction");
}
