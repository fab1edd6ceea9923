#pragma once

#include "../../upload/uploadtestsupport.h"
#include "fakehfshandler.h"
#include "fakehfsmodel.h"
#include "fakepushserver.h"
#include "operations/hftpworker.h"
#include "requestsettings.h"
#include "synctestcontext.h"

#include <memory>

// The fake service as a running sync meets it: the API (through the API
// worker), the upload interface (through the process-wide uploader) and the
// push server, all on 127.0.0.1. One per test program: start it in
// initTestCase and stop it in cleanupTestCase.
namespace synctest {

class SyncService
{
public:
    bool start()
    {
        if (!uploadtest::trustTestCa() || !service.start())
            return false;
        apitest::installTokenSource();
        apitest::pointRootsAt(service.baseUrl());
        Hftp::start_worker();
        uploads = uploadtest::serveUploads(service);
        push = std::make_unique<FakePushServer>(&service);
        return uploadtest::startUploader(uploadtest::allocateUrl(service)).code() == Error::NoError;
    }

    void stop()
    {
        hupl::uploadstub::shutdown();
        Hftp::stop_worker();
        Hftp::wait_worker(5000);
        push.reset();
        service.stop();
    }

    // Between tests: no routes, requests, stored files or hooks left over.
    void reset()
    {
        service.clearRoutes();
        service.clearRequests();
        uploads->onStored({});
        uploads->reset();
    }

    // The storage interface (folders, deletes, moves, listings) answered
    // from a fresh account: the test token's user with the device Harvo and
    // its backup folder Sync, whose remote root is storageRoot().
    std::shared_ptr<FakeHfsModel> serveStorage()
    {
        if (!storage) {
            storage = std::make_shared<FakeHfsHandler>(nullptr);
            service.addHandler(storage);
        }
        Hftp::set_user_agent("Desktop_Harvo 1.0");
        Hftp::set_device_name("Harvo");
        auto model = std::make_shared<FakeHfsModel>();
        model->addUser(apitest::user(), apitest::token());
        model->addDevice(apitest::user(), QStringLiteral("Harvo"));
        model->addMountpoint(apitest::user(), QStringLiteral("Harvo"), QStringLiteral("Sync"));
        storage->setModel(model);
        return model;
    }
    static QString storageRoot()
    {
        return QLatin1Char('/') + apitest::user() + QStringLiteral("/Harvo/Sync");
    }
    // The account's entries of the backup folder Sync ("D /a", "F /a/b.txt <md5>").
    QStringList storageTree() const
    {
        return storage && storage->model()
            ? storage->model()->tree(apitest::user(), QStringLiteral("Harvo"), QStringLiteral("Sync"))
            : QStringList();
    }

    FakeService service;
    std::shared_ptr<FakeUploadHandler> uploads;
    std::shared_ptr<FakeHfsHandler> storage;
    std::unique_ptr<FakePushServer> push;
};

} // namespace synctest
