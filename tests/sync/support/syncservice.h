#pragma once

#include "../../upload/uploadtestsupport.h"
#include "fakepushserver.h"
#include "operations/hftpworker.h"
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

    FakeService service;
    std::shared_ptr<FakeUploadHandler> uploads;
    std::unique_ptr<FakePushServer> push;
};

} // namespace synctest
