#pragma once

#include "vss/copyrequest.h"

#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QThread>

#include <memory>
#include <vector>

namespace HVss {

class Requester;

// Keeps the copy requests of uploads whose files were locked, hands them to
// the requester one at a time, newest first, and tries each up to four
// times before giving it up.
//
//   queued --start--> active --copied--> finished (requestCompleted, no error)
//     ^                  |
//     +-- 1 s later -----+ failed, attempts left
//                        +--> finished (requestCompleted with the error) on the fourth failure
//
// addRequest may be called from any thread; everything else runs on the
// thread that made the client.
class Client : public QObject
{
    Q_OBJECT
public:
    explicit Client(QObject *parent = nullptr);
    ~Client() override;

    // Ends the requester's thread (a running exchange is cut short); the
    // client takes no copies after it. Safe to call twice.
    void stop();

    // Queues a copy of the file. AlreadyExists when a request for the same
    // path is not finished yet; the new request's id goes to id.
    Error addRequest(const QFileInfo &file, int *id = nullptr);

    // Folders below which each request gets a folder of its own, in the
    // order they are tried; by default a private folder in the temporary
    // folder, then one in the data folder.
    void setCopyRoots(const QStringList &roots) { m_roots = roots; }
    QStringList copyRoots() const { return m_roots; }
    void setRetryDelay(int milliseconds) { m_retryDelayMs = milliseconds; }
    Requester *requester() const { return m_requester; }

    // Space a copy needs beyond the file's size.
    static constexpr qint64 spareSpace = 268435456;

signals:
    void requestCompleted(std::shared_ptr<HVss::CopyRequest> req);

private slots:
    void processRequests();
    void finished();
    void finishRequest(std::shared_ptr<HVss::CopyRequest> req, Error err);

private:
    void start(const std::shared_ptr<CopyRequest> &req);
    QString chooseFolder(qint64 size) const;
    void removeByPath(const QString &path);

    int m_nextId = 1;
    QThread m_thread;
    Requester *m_requester;
    mutable QMutex m_mutex; // guards the three lists and the counter
    std::vector<std::shared_ptr<CopyRequest>> m_queue;
    std::vector<std::shared_ptr<CopyRequest>> m_active;
    QHash<QString, std::shared_ptr<CopyRequest>> m_byPath;
    QStringList m_roots;
    int m_retryDelayMs = 1000;
};

} // namespace HVss
