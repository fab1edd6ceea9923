#pragma once

#include "abstractmanagerworker.h"
#include "accountdevice.h"

#include <QElapsedTimer>
#include <QPair>
#include <QString>
#include <QUrl>

#include <memory>

class HNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

// A worker base for the component that talks to the service. Besides the
// base's loop it checks changed account credentials against the service
// (an authenticated GET of the account document) and, after a failed check,
// waits out a quarantine before it probes again.
//
//   idle(0) --current != accepted--> pending(1) --reply ok--> succeeded(2)
//   pending --any error--> failed(3) --next step--> quarantined(4)
//   succeeded --next step--> idle, the current pair is now the accepted one
//   quarantined --quarantine interval passed--> idle
//
// All of it runs in the worker thread. A probe still pending when the thread
// ends is dropped and sent again after the next start.
class AbstractNetworkManagerWorker : public AbstractManagerWorker
{
    Q_OBJECT

public:
    enum CheckState {
        CheckIdle = 0,
        CheckPending = 1,
        CheckSucceeded = 2,
        CheckFailed = 3,
        CheckQuarantined = 4
    };
    using Credentials = QPair<QString, QString>; // user name, password

    static constexpr int DefaultQuarantineInterval = 60000;

    AbstractNetworkManagerWorker(
        const QString &userName, const QString &password, const Harvo::AccountDevice &device);
    ~AbstractNetworkManagerWorker() override;

    // The service's web host the probe goes to, e.g. "https://www.example.com";
    // process-wide, set by the application from the brand profile.
    static void setProbeBaseUrl(const QUrl &base);
    static QUrl probeBaseUrl();

    void setQuarantineInterval(int milliseconds) { m_quarantineInterval = milliseconds; }
    int checkState() const { return m_checkState; }
    Credentials acceptedCredentials() const { return m_accepted; }
    Credentials currentCredentials() const { return m_current; }
    const Harvo::AccountDevice &device() const { return m_device; }

    // The probe for a pair; the password only ever goes into its header.
    static QNetworkRequest probeRequest(const QUrl &base, const Credentials &credentials);

protected:
    // The subclass replaces the pair in use when the account's credentials change.
    void setCurrentCredentials(const Credentials &credentials) { m_current = credentials; }
    // Created on first use, in the worker thread.
    HNetworkAccessManager *network();
    // One step of the credential check; call it from every work step.
    void checkCredentials();
    void onThreadExit() override;

protected slots:
    void checkFinished();
    void unquarantineCheck();

private:
    std::unique_ptr<HNetworkAccessManager> m_network;
    Credentials m_accepted;
    Credentials m_current;
    Harvo::AccountDevice m_device;
    int m_checkState = CheckIdle;
    QNetworkReply *m_reply = nullptr;
    QElapsedTimer m_quarantine;
    int m_quarantineInterval = DefaultQuarantineInterval;
};
