/*
 * Collects the text of each "checksum" element of the task host's reply, in reply order.
 */
#include "getreuploadlisttask.h"

namespace Hftp {

GetReuploadListTask::GetReuploadListTask(HNetworkAccessManager *access, QObject *parent)
    : InternalTaskRequest(access, parent, 1)
{
}

QString GetReuploadListTask::description() const
{
    return QStringLiteral("GRULT");
}

Error GetReuploadListTask::start()
{
    return getFromTaskHost(QStringLiteral("/opin/tasks/%1/UPLOAD_CHECKSUMS/getInfo"), { username() });
}

void GetReuploadListTask::parseData(QByteArray data)
{
    // The QStringRef is only a view of the reader's text, so toString() makes the copy that is
    // kept.
    readTexts(m_reader, data, QLatin1String("checksum"), QStringLiteral("checksum list"),
        [this](const QStringRef &text) { m_checksums.push_back(text.toString()); });
}

} // namespace Hftp
