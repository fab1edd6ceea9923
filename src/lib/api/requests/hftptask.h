#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <memory>

class HNetworkAccessManager;
class QIODevice;
class QNetworkReply;
class QTimer;

namespace Hftp {
class TokenSource;
}

namespace HFTP {

// Base of the older request tasks: started once, works asynchronously and
// ends with exactly one queued completed(); the outcome is then read from
// the task (succeeded, error text, HTTP status, result value).
//
//   created --start() true--> running --answer / failure--> completed
//      |                         |  (a sub-task may run in between, see startInternal)
//      +--start() false (failure already recorded; no completed())
class HftpTask : public QObject
{
    Q_OBJECT

public:
    HftpTask(HNetworkAccessManager *access, QObject *parent = nullptr);
    ~HftpTask() override;

    // false: the task did not start; its failure is already recorded.
    virtual bool start() = 0;
    virtual QString name() const = 0;
    virtual void abort();
    virtual bool acceptInternal(HftpTask *subTask);
    // An access manager is set and the family's base address is a valid URL.
    virtual bool canStart() const;

    bool isCompleted() const { return m_completed; }
    // Completed and succeeded.
    bool succeeded() const;
    // The error text once completed, else "Not completed yet".
    QString errorText() const;
    int httpStatus() const { return m_httpStatus; }
    QVariant result() const { return m_result; }
    bool isAborted() const { return m_aborted; }

    // The follow-up the chaining starts when this task, run as a sub-task, has finished.
    void setNextTask(HftpTask *next) { m_nextTask = next; }
    HftpTask *nextTask() const { return m_nextTask; }

    // Where the family's requests go; empty (no request can start) until configured.
    static void setBaseAddress(const QString &address);
    static QString baseAddress();
    static void setLockCheckPath(const QString &path);
    static QString lockCheckPath();
    static bool isValidUrl(const QString &text);

signals:
    void completed();

protected slots:
    void timeout_slot();
    void completedInternal();

protected:
    bool setFailed(const QString &text);
    void setSucceeded(const QVariant &value);
    void trackRequest(QNetworkReply *reply);
    void replyFinished(QNetworkReply *reply);
    bool parseErrorReply(QIODevice *reply);
    // Posts completed() once; later calls only warn.
    void postCompleted(const QString &source);
    // Runs a sub-task; its completed() (and that of its next tasks) ends this task.
    bool startInternal(HftpTask *subTask);
    // Arms a single-shot limit for each request; 0 means none.
    void setTimeout(int milliseconds);
    bool timedOut() const { return m_timedOut; }

    HNetworkAccessManager *accessManager() const { return m_access; }
    Hftp::TokenSource *tokenSource() const { return m_tokenSource.get(); }
    void setHttpStatus(int status) { m_httpStatus = status; }
    void setResult(const QVariant &value) { m_result = value; }
    bool completionAnnounced() const { return m_completionAnnounced; }

private:
    HftpTask *m_internalTask = nullptr;
    QNetworkReply *m_currentReply = nullptr;
    bool m_aborted = false;
    QTimer *m_timeoutTimer = nullptr;
    std::unique_ptr<Hftp::TokenSource> m_tokenSource;
    HNetworkAccessManager *m_access = nullptr;
    HftpTask *m_nextTask = nullptr;
    int m_httpStatus = 0;
    bool m_completed = false;
    bool m_succeeded = false;
    QString m_errorText;
    bool m_completionAnnounced = false;
    QVariant m_result;
    bool m_timedOut = false;
};

} // namespace HFTP
