/*
 * Registers with Qt's meta-type system the types that queued calls carry between threads.
 */
#include "hftptypes.h"

#include "downloadfilemetadata.h"
#include "error.h"

namespace Hftp {

void register_worker_metatypes()
{
    // A static local's initialiser runs once; concurrent first callers wait until it has finished.
    static const bool registered = [] {
        qRegisterMetaType<Hftp::hftp_worker_id>("Hftp::hftp_worker_id");
        qRegisterMetaType<Hftp::QStringHash>("Hftp::QStringHash");
        qRegisterMetaType<Hftp::DownloadFileMetadata>("Hftp::DownloadFileMetadata");
        Error::registerMetaType();
        return true;
    }();
    Q_UNUSED(registered)
}

} // namespace Hftp
