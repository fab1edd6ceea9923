#pragma once

// A wizard as the link makes it, with its completion recorded and the
// system browser replaced by a list of the addresses it was asked to open
// (BrowserStandIn, which each test file defines: it needs its moc).
#include "authorizationrequest.h"
#include "httpserver.h"
#include "records/identityobj.h"
#include "records/openidcconfig.h"
#include "setupdialog.h"

#include <QDir>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

struct Outcome
{
    int calls = 0;
    Error error;
};

inline std::shared_ptr<login_ipc::app_settings> wizardSettings(bool initialSetup, const QString &dataFolder)
{
    auto s = std::make_shared<login_ipc::app_settings>();
    s->whitelabel_shortname = QStringLiteral("Harvobox");
    s->whitelabel_syncfolder_name = QStringLiteral("Harvobox");
    s->whitelabel_link_color = QStringLiteral("#0000ff");
    s->settings_language = QStringLiteral("en");
    s->settings_sync_folder_location = QDir::homePath() + QStringLiteral("/Harvobox");
    s->settings_local_device_name = QStringLiteral("test-pc");
    s->appdatadir = dataFolder;
    s->settings_initialsetup = initialSetup;
    return s;
}

inline std::shared_ptr<hauth::openidcconfig> wizardConfig(const QString &endpoint)
{
    auto cfg = std::make_shared<hauth::openidcconfig>(QStringLiteral("https://id.example/realms/r"),
        QStringLiteral("/callback"), QStringLiteral("desktop"));
    cfg->ptr = std::make_shared<hauth::identityobj>();
    cfg->ptr->authorization_endpoint = endpoint;
    cfg->ptr->response_types_supported = QStringList { QStringLiteral("code") };
    cfg->ptr->scopes_supported = QStringList { QStringLiteral("openid") };
    return cfg;
}

// What a browser does once the provider sends it back: the callback.
inline QByteArray sendCallback(int port, const QString &query)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    if (!socket.waitForConnected(5000))
        return QByteArray();
    socket.write("GET /callback?" + query.toUtf8()
        + " HTTP/1.1\r\nHost: localhost:" + QByteArray::number(port) + "\r\n\r\n");
    QByteArray answer;
    (void)QTest::qWaitFor(
        [&] {
            answer += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        10000);
    return answer + socket.readAll();
}
