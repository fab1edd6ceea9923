#pragma once

#include "apitestsupport.h"
#include "fakehfshandler.h"
#include "fakehfsmodel.h"
#include "hnetworkaccessmanager.h"
#include "serverpath.h"

#include <QtTest>
#include <memory>

// The fake service with its account model for the storage request tests:
// alice (signed in with apitest's token) owns device PC1 with the backup
// folder Docs that mirrors /home/alice/Docs.
namespace hfstest {

inline QString localRoot()
{
    return QStringLiteral("/home/alice/Docs");
}

inline ServerPath docs()
{
    return ServerPath(QStringLiteral("PC1"), QStringLiteral("Docs"), localRoot());
}

struct Fixture
{
    FakeService service;
    std::shared_ptr<FakeHfsModel> model;
    std::shared_ptr<FakeHfsHandler> handler = std::make_shared<FakeHfsHandler>(nullptr);
    std::unique_ptr<HNetworkAccessManager> access;

    bool start()
    {
        if (!apitest::trustTestCa() || !service.start())
            return false;
        apitest::installTokenSource();
        Hftp::set_user_agent("Desktop_Harvo 1.0");
        Hftp::set_device_name("PC1");
        // Real seconds: a test of a timeout compresses them (apitest::CompressedSeconds).
        Hftp::NetworkRequest::setSecondLength(1000);
        service.addHandler(handler);
        return true;
    }

    // A fresh account and record before each test.
    void reset()
    {
        apitest::pointRootsAt(service.baseUrl());
        apitest::tokenMode().storeRelease(int(apitest::TokenMode::Answer));
        service.clearRoutes();
        service.clearRequests();
        model = std::make_shared<FakeHfsModel>();
        model->addUser(apitest::user(), apitest::token());
        model->addDevice(apitest::user(), QStringLiteral("PC1"));
        model->addMountpoint(apitest::user(), QStringLiteral("PC1"), QStringLiteral("Docs"));
        handler->setModel(model);
        access = std::make_unique<HNetworkAccessManager>();
    }

    QStringList docsTree(bool withDeleted = false) const
    {
        return model->tree(apitest::user(), QStringLiteral("PC1"), QStringLiteral("Docs"), withDeleted);
    }
};

// The form fields of a request body, decoded.
inline QList<QPair<QString, QString>> formFields(const QByteArray &body)
{
    return QUrlQuery(QString::fromUtf8(body)).queryItems(QUrl::FullyDecoded);
}

} // namespace hfstest
