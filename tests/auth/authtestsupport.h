#pragma once

#include "fakecertificates.h"
#include "fakeoidchandler.h"
#include "fakeservice.h"
#include "oidc/openidcconfigmaintainer.h"
#include "records/hauthconfig.h"
#include "tlsconfig.h"

#include <QFile>
#include <QtTest>

#include <memory>

// Shared pieces of the sign-in tests: the fake service with its OpenID
// provider on loopback TLS, and the client's configuration pointed at it.
namespace authtest {

inline bool trustTestCa()
{
    QFile ca(FakeCertificates::caCertificatePath());
    if (!ca.open(QIODevice::ReadOnly))
        return false;
    static TLSConfig config(ca.readAll());
    return config.load();
}

struct Provider
{
    FakeService service;
    std::shared_ptr<FakeOidcHandler> oidc;

    bool start()
    {
        if (!trustTestCa() || !service.start())
            return false;
        oidc = std::make_shared<FakeOidcHandler>(service.baseUrl());
        oidc->addAccount(QStringLiteral("alice"), QStringLiteral("pa55-w0rd"));
        service.addHandler(oidc);
        return true;
    }
    QString base() const { return service.baseUrl().toString(QUrl::StripTrailingSlash); }

    // A fresh process-wide maintainer (every row unloaded) on this service.
    void installMaintainer()
    {
        hauth::openidcconfigmaintainer::set_instance(
            std::make_shared<hauth::openidcconfigmaintainer>(base(), base()));
    }
    hauth::hauthconfig config() const
    {
        hauth::hauthconfig c("HarvoTest/1.0", base(), true);
        c.brand = QStringLiteral("MARVOLA");
        return c;
    }
    int requestsTo(const QString &path) const
    {
        int n = 0;
        for (const FakeRequest &r : service.requests())
            n += r.path == path;
        return n;
    }
};

} // namespace authtest
