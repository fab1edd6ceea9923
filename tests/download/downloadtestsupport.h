#pragma once

#include "apitestsupport.h"
#include "clientcontext.h"
#include "jobs/downloadjobdescription.h"

// The fake service started and the API client pointed at it, as the
// download tests all need them.
namespace downloadtest {

inline bool startService(FakeService &service)
{
    if (!apitest::trustTestCa() || !service.start())
        return false;
    apitest::installTokenSource();
    Hftp::set_user_agent("Desktop_Harvo 1.0 TestOS");
    Hftp::set_device_name("My PC");
    // Real seconds: only a test of a timeout compresses them.
    Hftp::NetworkRequest::setSecondLength(1000);
    DownloadJobDescription::registerMetaTypes();
    return true;
}

} // namespace downloadtest
