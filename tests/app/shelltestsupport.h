#pragma once

#include "fakecertificates.h"
#include "fakehfshandler.h"
#include "fakehfsmodel.h"
#include "fakeservice.h"
#include "harvoclient.h"
#include "hcsettings.h"
#include "records/token.h"
#include "setup/appstorage.h"
#include "tlsconfig.h"
#include "tokens/manager.h"
#include "tokensource.h"
#include "whitelabel.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QSettings>
#include <QTimer>

#include <memory>

// Shared pieces of the application-object tests: a signed-in token, and
// settings of a computer whose set-up has completed.
namespace shelltest {

inline const QString token()
{
    return QStringLiteral("shell-t0ken");
}

class FixedTokenSource : public Hftp::TokenSource
{
public:
    FixedTokenSource()
        : m_alive(std::make_shared<bool>(true))
    {
    }
    ~FixedTokenSource() override { *m_alive = false; }
    void get(Callback done) override
    {
        std::weak_ptr<bool> alive = m_alive;
        QTimer::singleShot(0, [alive, done] {
            if (alive.lock())
                done(token(), Error());
        });
    }
    QString username() const override { return QStringLiteral("alice"); }

private:
    std::shared_ptr<bool> m_alive;
};

inline void installToken()
{
    Hftp::set_token_source_factory([] { return std::make_unique<FixedTokenSource>(); });
}

// Writes the settings file the program will read, before anything reads it.
inline void seedSetUpComputer(const QString &user, const QString &device)
{
    WhiteLabel *brand = WhiteLabel::instance();
    QCoreApplication::setOrganizationName(brand->orgName());
    QCoreApplication::setApplicationName(brand->appName());
    QSettings ini(HCSettings::settingsFilePath(brand->orgName(), brand->appName()), QSettings::IniFormat);
    ini.setValue(QStringLiteral("setup/completed"), true);
    ini.setValue(QStringLiteral("locale/uname"), user);
    ini.setValue(QStringLiteral("locale/devname"), device);
    ini.setValue(QStringLiteral("locale/language"), QStringLiteral("en"));
    ini.sync();
}

// A stored sign-in whose access token is token(), good for an hour.
inline void seedSignIn()
{
    hauth::token t;
    t.access_token = token();
    t.refresh_token = QStringLiteral("shell-refresh");
    t.id_token = QStringLiteral("shell-id");
    t.token_type = QStringLiteral("Bearer");
    t.created_at = QDateTime::currentSecsSinceEpoch();
    t.expires_in = 3600;
    t.expires_at = t.created_at + t.expires_in;
    hauth::application_callbacks().write(QLatin1String(hauth::manager::TokenKey), t.to_json());
}

// The fake service (plain HTTP) with alice's account and her computer PC1,
// the client pointed at it, and this computer set up and signed in for it.
inline bool serveSetUpComputer(FakeService &service, const std::shared_ptr<FakeHfsModel> &model)
{
    if (!service.start(FakeService::Scheme::Http))
        return false;
    model->addUser(QStringLiteral("alice"), token());
    model->addDevice(QStringLiteral("alice"), QStringLiteral("PC1"));
    service.addHandler(std::make_shared<FakeHfsHandler>(model));
    service.route("POST", "/usersessions/v1/sessions", FakeReply::json("{}"));
    qputenv("HARVO_SERVICE_HOST", QByteArray("127.0.0.1:") + QByteArray::number(service.baseUrl().port()));
    seedSetUpComputer(QStringLiteral("alice"), QStringLiteral("PC1"));
    seedSignIn();
    return true;
}

// The client pointed at the fake service over TLS, trusting its test CA,
// with this computer set up and signed in for the user's device.
inline void useTlsService(const FakeService &service, const QString &user, const QString &device)
{
    qputenv("HARVO_SERVICE_HOST", QByteArray("127.0.0.1:") + QByteArray::number(service.baseUrl().port()));
    qputenv(TLSConfig::ExtraCaVariable, FakeCertificates::caCertificatePath().toLocal8Bit());
    seedSetUpComputer(user, device);
    seedSignIn();
}

// Stops the client as quitting from the tray does, so that its engines'
// threads have ended before the test object goes; false when the quit it
// asks for does not come within the time.
inline bool stopClient(HarvoClient &client, int timeoutMs = 20000)
{
    QEventLoop loop;
    QTimer::singleShot(timeoutMs, &loop, [&loop] { loop.exit(99); });
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &loop, [&loop] { loop.exit(0); });
    QTimer::singleShot(0, &client, [&client] { client.stop(); });
    return loop.exec() == 0;
}

// The shown top-level window of that kind, or null.
template <class Window> Window *shownWindow()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *window = qobject_cast<Window *>(widget); window && window->isVisible())
            return window;
    }
    return nullptr;
}

} // namespace shelltest
