#pragma once

#include "endpointresult.h"
#include "osversioninfo.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>

// Who this client is to the service: one process-wide record under a mutex.
// current() hands out copies; the setters replace fields of the shared record.
class clientcontext
{
public:
    static clientcontext current();
    // Stores the URL and takes the machine client id from the settings.
    static void setServerUrl(const QString &url);
    // Stores the three values and saves the SID and device name in the settings.
    static void setDevice(const QString &clientId, const QString &sid, const QString &deviceName);
    static void setLoggedIn(bool loggedIn);

    bool loggedIn() const { return m_loggedIn; }
    QString device() const { return m_device; }
    QString serverUrl() const { return m_serverUrl; }
    QString clientId() const { return m_clientId; }
    QString sid() const { return m_sid; }
    QByteArray userAgent() const { return m_userAgent; }

    // The identification headers of requests built by hand; always true.
    bool setRequestHeaders(QNetworkRequest &request) const;
    EndpointResult endpoints() const;
    // The upload allocation URL on the API host.
    QString allocateUrl() const;

    // A bare host as a base URL: https, or plain http for a loopback host
    // with a port (local services only); a value with a scheme is kept.
    static QString hostUrl(const QString &host);
    static QString osName();
    static QString windowsName(const OsVersionInfo &info);
    // "<name> <major.minor.build> <architecture>" with blanks in the name as "_".
    static QString describeOs(const OsVersionInfo &info);
    static QByteArray buildUserAgent(const QString &productName, const QString &version, const QString &os);

private:
    bool m_loggedIn = false;
    QString m_device;
    QString m_serverUrl;
    QString m_clientId;
    QString m_sid;
    QByteArray m_userAgent;
};
