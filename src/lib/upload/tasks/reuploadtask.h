#pragma once

#include "tasks/abstracetask.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class HNetworkAccessManager;
class QNetworkReply;

namespace Hftp {
class TokenSource;
}

// The service's "UPLOAD_CHECKSUMS" task: finds a local file for each
// checksum, first among the backup files, then among the sync files, and
// reports how many it found to the service's task statistics.
//
//   created --check--> looking up --done--> checked (results out) --> reporting --> finished
//   reporting: token, then POST; both within the report time-out, else finished anyway
class reuploadtask : public abstracetask
{
public:
    struct result
    {
        QString checksum;
        QString kind; // "scan" or "sync"
        QString path;
    };

    reuploadtask(const QString &scanDatabase, const QString &syncDatabase);
    ~reuploadtask() override;

    void start() override;
    void set_error(const Error &e) override;

    // Runs on the calling thread; the statistics reply arrives on its event loop.
    void check(const std::vector<QString> &list);
    QList<result> results() const { return m_results; }

    // The pause after each checksum, so a long list does not hog the disk.
    static void set_pause_ms(int ms);
    // How long the statistics report may take, token included.
    static void set_report_timeout_ms(int ms);
    // Checks of a non-empty list begun in this process, for callers that act
    // while one runs.
    static int checks_begun();

    // Called once the lookups are done, before the report: what was found
    // does not wait for the service to take the statistics.
    std::function<void(const QList<result> &)> checked;

    // "stats=" and the indented JSON the service takes.
    static QByteArray statsBody(int found, int lookedFor, qint64 durationMs);

private:
    void report(int found, int lookedFor, qint64 durationMs);
    void finish();

    std::vector<QString> m_checksums;
    QList<result> m_results;
    std::shared_ptr<HNetworkAccessManager> m_network;
    std::shared_ptr<Hftp::TokenSource> m_store;
    std::unique_ptr<QObject> m_deadline; // on the thread of the report
    QPointer<QNetworkReply> m_reply;
    bool m_done = false;
    std::shared_ptr<bool> m_alive;
};
