/*
 * Frees a bus message together with its payload and maps message type codes to log names. The
 * destructor lives here because deleting the payload needs its complete class, which message.h
 * only forward-declares.
 */
#include "message.h"

#include "messagecontent.h"

Message::~Message()
{
    // Content may still be null from the default constructor; delete accepts that.
    delete content;
}

QString managerMessageTypeName(Message::Type type)
{
    switch (type) {
    case Message::MountpointMessage:
        return QStringLiteral("Message::MountpointMessage");
    case Message::ScanManager:
        return QStringLiteral("Message::ScanManager");
    case Message::Downloader:
        return QStringLiteral("Message::Downloader");
    case Message::NetworkManager:
        return QStringLiteral("Message::NetworkManager");
    case Message::SyncManager:
        return QStringLiteral("Message::SyncManager");
    case Message::Task:
        return QStringLiteral("Message::Task");
    case Message::ExceptionManager:
        return QStringLiteral("Message::ExceptionManager");
    case Message::UploadError:
        return QStringLiteral("Message::UploadError");
    case Message::ShellManager:
        return QStringLiteral("Message::ShellManager");
    case Message::JobManager:
        return QStringLiteral("Message::JobManager");
    default:
        // Also reached by None itself and by any code without a case above.
        return QStringLiteral("Message::None");
    }
}
