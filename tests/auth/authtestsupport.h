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

#include "records/identityobj.h"
#include "records/openidcconfig.h"
#include "records/token.h"
#include "tokens/manager.h"

#include <QHash>
#include <QMutex>

namespace authtest {

// The sign-in records kept in memory, as the storage callbacks see them.
struct MemoryStorage
{
    QMutex mutex;
    QHash<QString, QByteArray> values;
    QList<QByteArray> scriptedReads; // answered first, one per read
    bool corruptWrites = false;
    int writes = 0;

    QByteArray read(const QString &key)
    {
        QMutexLocker lock(&mutex);
        if (!scriptedReads.isEmpty())
            return scriptedReads.takeFirst();
        return values.value(key);
    }
    void write(const QString &key, const QByteArray &bytes)
    {
        QMutexLocker lock(&mutex);
        ++writes;
        values.insert(key, corruptWrites ? bytes.left(bytes.size() / 2) : bytes);
    }
    QByteArray value(const QString &key)
    {
        QMutexLocker lock(&mutex);
        return values.value(key);
    }
};

// A stored token of the provider for the user, as a finished sign-in leaves it.
inline hauth::token providerToken(Provider &p, const QString &user, bool withIdToken = true)
{
    hauth::token t(p.oidc->mintToken(user, withIdToken));
    if (withIdToken) {
        t.identityobj = std::make_shared<hauth::identityobj>();
        t.identityobj->issuer = p.oidc->issuer();
        t.identityobj->token_endpoint = p.base() + p.oidc->tokenPath();
        t.identityobj->end_session_endpoint
            = p.oidc->issuer() + QStringLiteral("/protocol/openid-connect/logout");
        t.openidcfg = std::make_shared<hauth::openidcconfig>(
            p.oidc->issuer() + QStringLiteral("/.well-known/openid-configuration"),
            QStringLiteral("/callback"), QStringLiteral("desktop"));
    }
    t.mUsername = user;
    return t;
}

} // namespace authtest
