#pragma once

namespace HNote {

// The intervals of the push connection; tests compress them where a timer is
// what they test.
struct pushtiming
{
    int pingTickMs = 1000;
    int pingIntervalMs = 10000;
    int pongTimeoutMs = 30000;
    int retryMs = 10000;
    int setupRetryMs = 5000;
    int credentialsWatchdogMs = 30000;
};

} // namespace HNote
