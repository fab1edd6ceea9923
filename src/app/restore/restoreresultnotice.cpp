#include "restore/restoreresultnotice.h"

#include <QCoreApplication>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("RestoreResultNotice", text);
}

} // namespace

Harvo::TrayMessage restoreResultNotice(const RestoreJobResult &result)
{
    Harvo::TrayMessage message;
    switch (result.outcome()) {
    case RestoreJobResult::Done:
        message = Harvo::TrayMessage(
            tr("Download completed!"), tr("%1 was downloaded").arg(result.restored.toLogString()));
        message.fourthText = result.besideText();
        break;
    case RestoreJobResult::PartlyFailed:
        message = Harvo::TrayMessage(tr("Download completed!"),
            tr("%1 was downloaded, but there were errors. %2 errors")
                .arg(result.restored.toLogString(), result.failed.toLogString()),
            {}, Harvo::TrayMessage::Notice);
        message.fourthText = result.reason;
        break;
    case RestoreJobResult::Failed:
        message = Harvo::TrayMessage(tr("Restore failed"), result.text(), {}, Harvo::TrayMessage::Notice);
        message.fourthText = result.reason;
        break;
    case RestoreJobResult::Aborted:
        message = Harvo::TrayMessage(tr("Restore aborted"), result.text());
        break;
    }
    message.thirdText = result.folder;
    return message;
}
