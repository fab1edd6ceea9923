/*
 * Asks the task host for waiting tasks and keeps them as codes in m_tasks, which tasks() turns
 * back into fixed names.
 */
#include "getmaintanancetasktask.h"

namespace Hftp {

GetMaintananceTaskTask::GetMaintananceTaskTask(HNetworkAccessManager *access, QObject *parent)
    : InternalTaskRequest(access, parent, 0)
{
}

QString GetMaintananceTaskTask::description() const
{
    return QStringLiteral("GetMaintanceTodoListTask");
}

Error GetMaintananceTaskTask::start()
{
    return getFromTaskHost(QStringLiteral("/opin/tasks/%1/getTasks"), { username() });
}

void GetMaintananceTaskTask::parseData(QByteArray data)
{
    readTexts(m_reader, data, QLatin1String("clientTask"), QStringLiteral("task list"),
        [this](const QStringRef &text) {
            // The whole text must match, in either case: "device_check" counts, an unknown text is
            // dropped, and a repeated one is kept twice.
            if (text.compare(QLatin1String("UPLOAD_CHECKSUMS"), Qt::CaseInsensitive) == 0)
                m_tasks.push_back(UploadChecksums);
            else if (text.compare(QLatin1String("DEVICE_CHECK"), Qt::CaseInsensitive) == 0)
                m_tasks.push_back(DeviceCheck);
        });
}

QStringList GetMaintananceTaskTask::tasks() const
{
    QStringList names;
    // Just two codes are ever pushed, so the else value means DeviceCheck; a third code needs its
    // own branch here.
    for (int code : m_tasks)
        names.append(
            code == UploadChecksums ? QStringLiteral("UPLOAD_CHECKSUMS") : QStringLiteral("DEVICE_CHECK"));
    return names;
}

} // namespace Hftp
