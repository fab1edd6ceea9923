#pragma once

#include "../api/apitestsupport.h"
#include "error.h"
#include "fakecertificates.h"
#include "fakeservice.h"
#include "fakeuploadhandler.h"
#include "frontend/uploadstub.h"
#include "records/root.h"
#include "records/uploadrecord.h"
#include "timeutils.h"
#include "tlsconfig.h"
#include "tokensource.h"

#include <QAtomicInteger>
#include <QCryptographicHash>
#include <QFile>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>
#include <memory>

// Shared pieces of the uploader tests: a scripted sign-in token, trust in
// the fake's test CA, a clock the tests move, and the fake upload interface.
namespace uploadtest {

// The scripted sign-in token and the trust in the test CA of the API tests.
using apitest::ScriptedTokenSource;
using apitest::token;
using apitest::TokenMode;
using apitest::tokenMode;
using apitest::tokenRequests;
using apitest::trustTestCa;

// Milliseconds added to the system clock for the retry delays.
inline QAtomicInteger<qint64> &clockOffset()
{
    static QAtomicInteger<qint64> offset(0);
    return offset;
}

inline qint64 testNow()
{
    return currentTimeMs() + clockOffset().loadAcquire();
}

// Starts the process-wide uploader once, pointed at the given allocate URL.
inline Error startUploader(const QString &allocateUrl)
{
    Hftp::set_token_source_factory([] { return std::make_unique<ScriptedTokenSource>(); });
    hupl::uploadstub::Options options;
    options.clock = testNow;
    options.loopIntervalMs = 50;
    const Error error = hupl::uploadstub::initialize(allocateUrl, options);
    hupl::uploadstub::update_config({ QStringLiteral("Anna's PC"), QStringLiteral("Harvo/1.0 test") });
    return error;
}

// The fake upload interface on a started service, taking the scripted token.
inline std::shared_ptr<FakeUploadHandler> serveUploads(FakeService &service)
{
    auto handler = std::make_shared<FakeUploadHandler>(service.baseUrl());
    handler->setToken(token());
    service.addHandler(handler);
    return handler;
}

inline QString allocateUrl(const FakeService &service)
{
    return service.baseUrl().toString() + QStringLiteral("/files/v1/allocate");
}

inline QString md5(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

inline QByteArray content(int size, int seed = 0)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char('a' + (i * 7 + i / 13 + seed * 3) % 26);
    return data;
}

// One finished report as a front end passes it on.
struct Report
{
    hupl::uploadrequest_ptr request;
    Error error;
};

// Collects the reports of one front end.
class Collector : public QObject
{
public:
    explicit Collector(const hupl::uploadstub_ptr &stub)
    {
        connect(stub.get(), &hupl::uploadstub::finished, this,
            [this](const hupl::uploadrequest_ptr &req, const Error &error) {
                reports.append({ req, error });
            });
    }
    Report of(hupl::upload_id_t id) const
    {
        for (const Report &r : reports) {
            if (r.request->id == id)
                return r;
        }
        return {};
    }
    bool has(hupl::upload_id_t id) const { return bool(of(id).request); }

    QList<Report> reports;
};

} // namespace uploadtest
