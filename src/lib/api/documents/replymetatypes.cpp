/*
 * Gives Qt's type system a runtime name for the reply records, which a queued connection needs to
 * copy an argument into its event.
 */
#include "replymetatypes.h"

#include "channel.h"
#include "errorreply.h"
#include "filemetadata.h"
#include "harvolinks.h"
#include "hftpuser.h"
#include "modelistresult.h"
#include "modeliststreamresult.h"
#include "serverpath.h"
#include "sharedfolderentry.h"

namespace Hftp {

void register_reply_metatypes()
{
    // C++ initialises a function-local static once and makes other threads wait meanwhile, so the
    // types are registered whenever this function returns.
    static const bool registered = [] {
        qRegisterMetaType<Hftp::File>("Hftp::File");
        qRegisterMetaType<Hftp::Folder>("Hftp::Folder");
        qRegisterMetaType<Hftp::Mountpoint>("Hftp::Mountpoint");
        qRegisterMetaType<Hftp::Device>("Hftp::Device");
        qRegisterMetaType<Hftp::User>("Hftp::User");
        qRegisterMetaType<Hftp::SharedFolderEntry>("Hftp::SharedFolderEntry");
        qRegisterMetaType<Hftp::Channel>("Hftp::Channel");
        qRegisterMetaType<Hftp::FileMetaData>("Hftp::FileMetaData");
        qRegisterMetaType<ErrorReply>("ErrorReply");
        qRegisterMetaType<ServerPath>("ServerPath");
        qRegisterMetaType<HarvoLinks>("HarvoLinks");
        // Listings are registered as shared pointers, so a queued call copies a pointer and not
        // the whole list.
        qRegisterMetaType<std::shared_ptr<Hftp::ModeListResult>>("std::shared_ptr<Hftp::ModeListResult>");
        qRegisterMetaType<std::shared_ptr<Hftp::ModeListStreamResult>>(
            "std::shared_ptr<Hftp::ModeListStreamResult>");
        return true;
    }();
    Q_UNUSED(registered)
}

} // namespace Hftp
