#pragma once

#include "vss/copyrequest.h"

#include <QObject>
#include <QStringList>

#include <atomic>
#include <memory>

namespace zmq {
class context_t;
class socket_t;
} // namespace zmq

namespace HVss {

// The main program's end of the shadow-copy channel: finds the service on
// the port range, sends it one request and reads the answer. Lives on a
// thread of its own; one request at a time.
//
//   idle --startChecking--> discovering --answer--> working --reply/time-out--> finished
//                              |  ^                    |
//                              +--+ next port           +--> finished (send refused)
//                              +--> finished (no service on any port)
class Requester : public QObject
{
    Q_OBJECT
public:
    enum Result {
        NoResult = 0,
        Copied = 1,
        PartlyCopied = 2,
        NoService = 3,
        FolderRefused = 4,
        NoFileToCopy = 5,
        CopyFailed = 6,
        SendFailed = 7,
        SnapshotFailed = 8,
        NoAnswer = 9,
        BadAnswer = 10,
    };

    // The port range and the waits; tests shorten them.
    struct Settings
    {
        int firstPort;
        int portCount;
        int greetingWaitMs = 2000;
        int workWaitMs = 300000;
        Settings();
    };

    explicit Requester(QObject *parent = nullptr);
    ~Requester() override;

    void setSettings(const Settings &settings);

    // The request and outcome of the last exchange, valid after finished
    // until the next startChecking.
    std::shared_ptr<CopyRequest> current() const { return m_current; }
    // The same, handing the request over: the requester keeps no hold on
    // a finished copy.
    std::shared_ptr<CopyRequest> takeCurrent() { return std::move(m_current); }
    int result() const { return m_result; }
    int port() const { return m_port; }

    // Ends a running exchange soon, from any thread (shutdown).
    void abort() { m_aborted = true; }

signals:
    void finished();

public slots:
    void startChecking(std::shared_ptr<HVss::CopyRequest> req);

private slots:
    void startRequestPrivate();
    void startServiceDiscovery();

private:
    bool openSocket();
    void closeSocket();
    void end(int result);
    int readResponse(const QString &text);
    bool copyIsWhole() const;

    std::shared_ptr<CopyRequest> m_current;
    std::unique_ptr<zmq::context_t> m_context;
    std::unique_ptr<zmq::socket_t> m_socket;
    Settings m_settings;
    int m_port;
    int m_result = NoResult;
    std::atomic<bool> m_aborted { false };
};

} // namespace HVss
