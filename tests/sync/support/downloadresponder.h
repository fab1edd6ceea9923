#pragma once

#include "downloadtask.h"
#include "error.h"
#include "hnetworkaccessmanager.h"
#include "manager/hsyncmanager.h"
#include "syncmanagermessage.h"

#include <QFile>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

// Stands where the download queue is for a download event: takes the sync
// manager's download_please, fetches the file from the fake service with the
// API's download transfer (size and MD5 checked, written to the temporary
// name it was given) and answers download_completed. A test may instead
// script the answer of a path (an error, with or without bytes left in the
// temporary file), or hold answers back to release them later.
namespace synctest {

class DownloadResponder : public QObject
{
public:
    struct Scripted
    {
        Error error;
        bool writeBytes = false;
        QByteArray bytes;
    };

    explicit DownloadResponder(HSync::HSyncManager *manager)
        : m_manager(manager)
        , m_access(std::make_unique<HNetworkAccessManager>())
    {
        connect(manager, &HSync::HSyncManager::download_please, this,
            [this](SyncManagerMessage::SyncFile file) { requested(file); });
    }
    ~DownloadResponder() override
    {
        for (const QPointer<Hftp::DownloadTask> &task : qAsConst(m_tasks))
            delete task.data();
    }

    // Local path without the temporary suffix -> answer.
    QHash<QString, Scripted> scripted;
    // Called with each request before it is served (the test changes the disk meanwhile).
    std::function<void(const SyncManagerMessage::SyncFile &)> onRequest;
    bool holding = false;

    QList<SyncManagerMessage::SyncFile> requests;
    int answered = 0;

    void releaseHeld()
    {
        const QList<SyncManagerMessage::SyncFile> held = m_held;
        m_held.clear();
        for (const SyncManagerMessage::SyncFile &file : held)
            serve(file);
    }
    void answer(const SyncManagerMessage::SyncFile &file, const Error &error)
    {
        ++answered;
        emit m_manager->download_completed(file, error);
    }

private:
    void requested(const SyncManagerMessage::SyncFile &file)
    {
        requests.append(file);
        if (onRequest)
            onRequest(file);
        if (holding)
            m_held.append(file);
        else
            serve(file);
    }

    void serve(const SyncManagerMessage::SyncFile &file)
    {
        QString local = file.localPath;
        local.chop(Hftp::DownloadTask::TemporarySuffix.size());
        const auto script = scripted.constFind(local);
        if (script != scripted.constEnd()) {
            if (script->writeBytes) {
                QFile out(file.localPath);
                if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
                    out.write(script->bytes);
            }
            const Error error = script->error;
            QMetaObject::invokeMethod(
                this, [this, file, error] { answer(file, error); }, Qt::QueuedConnection);
            return;
        }
        Hftp::FileMetaData meta;
        meta.localPath = file.localPath;
        meta.size = file.size;
        meta.checksum = file.checksum;
        meta.revision = file.revision;
        meta.modified = file.modified;
        meta.created = file.created;
        auto *task = new Hftp::DownloadTask(file.remotePath, meta, 0, ServerPath(), m_access.get());
        m_tasks.append(task);
        connect(task, &Hftp::NetworkRequest::finished, this, [this, task, file](int) {
            const Error error = task->lastError();
            m_tasks.removeAll(task);
            task->deleteLater();
            answer(file, error);
        });
        const Error started = task->start();
        if (started.code() != Error::NoError && !task->isFinished())
            task->finish();
    }

    HSync::HSyncManager *m_manager;
    std::unique_ptr<HNetworkAccessManager> m_access;
    QList<QPointer<Hftp::DownloadTask>> m_tasks;
    QList<SyncManagerMessage::SyncFile> m_held;
};

} // namespace synctest
