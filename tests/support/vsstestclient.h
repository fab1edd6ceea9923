#pragma once

#include "vss/client.h"
#include "vss/requester.h"

#include <memory>

// A shadow-copy client for tests: copies below the folder, the service looked
// for on the given ports, short waits.
inline std::shared_ptr<HVss::Client> testVssClient(const QString &copies, int firstPort, int portCount = 1)
{
    auto client = std::make_shared<HVss::Client>();
    client->setCopyRoots({ copies });
    client->setRetryDelay(20);
    HVss::Requester::Settings settings;
    settings.firstPort = firstPort;
    settings.portCount = portCount;
    settings.greetingWaitMs = 300;
    settings.workWaitMs = 30000;
    client->requester()->setSettings(settings);
    return client;
}
