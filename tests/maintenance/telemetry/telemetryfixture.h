#pragma once

#include "fakecertificates.h"
#include "fakeservice.h"
#include "faketelemetryhandler.h"
#include "telemetry/telemetrytoken.h"
#include "tlsconfig.h"

#include <QAtomicInt>
#include <QFile>
#include <QTimer>

#include <memory>

// The telemetry endpoints on the fake service and a token provider the
// test switches between "signed in" and "no token".
struct TelemetryFixture
{
    static QString token() { return QStringLiteral("tok-5ecret-42"); }
    static QByteArray metricsKey() { return QByteArrayLiteral("Hb4tQxLm8ZsPe2WvKd7N"); }

    FakeService service;
    std::shared_ptr<FakeTelemetryHandler> endpoints
        = std::make_shared<FakeTelemetryHandler>(token(), metricsKey());
    std::shared_ptr<QAtomicInt> signedIn = std::make_shared<QAtomicInt>(1);
    // Answers given without a token.
    std::shared_ptr<QAtomicInt> refusedAsks = std::make_shared<QAtomicInt>(0);

    bool start()
    {
        QFile ca(FakeCertificates::caCertificatePath());
        if (!ca.open(QIODevice::ReadOnly))
            return false;
        static TLSConfig config(ca.readAll());
        if (!config.load() || !service.start())
            return false;
        service.addHandler(endpoints);
        return true;
    }

    QString baseUrl() const { return service.baseUrl().toString(QUrl::StripTrailingSlash); }

    // Answers later, on the asking thread, as the sign-in store does.
    telemetry::TokenProvider tokens() const
    {
        const std::shared_ptr<QAtomicInt> flag = signedIn;
        const std::shared_ptr<QAtomicInt> refused = refusedAsks;
        return [flag, refused](telemetry::TokenAnswer answer) {
            QTimer::singleShot(0, [flag, refused, answer] {
                if (flag->loadAcquire()) {
                    answer(token(), QString());
                } else {
                    answer(QString(), QStringLiteral("not signed in"));
                    refused->fetchAndAddOrdered(1);
                }
            });
        };
    }
};
