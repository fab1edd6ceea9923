/*
 * Counts starts and stops, and keeps each callback until completeStart or completeStop runs it
 * with a default Error. Both run inside start and stop themselves unless a test clears
 * startCompletes or stopCompletes to look at the engine in between. While a stop is held back,
 * isRunning is already false and isStopping is true.
 */
#pragma once

#include "harvoclient.h"

#include <functional>

namespace shelltest {

// An engine whose start and stop complete at once, or when the test says so.
class ScriptedEngine : public HarvoClient::Engine
{
public:
    bool isRunning() const override { return running; }
    bool isStopping() const override { return stopping; }
    void start(std::function<void(Error)> done) override
    {
        ++starts;
        pendingStart = std::move(done);
        if (startCompletes)
            completeStart();
    }
    void stop(std::function<void(Error)> done) override
    {
        ++stops;
        running = false;
        stopping = true;
        pendingStop = std::move(done);
        if (stopCompletes)
            completeStop();
    }
    void setHardStop(bool hard) override { hardStop = hard; }
    void completeStart()
    {
        running = true;
        // Moved out first, so a callback that calls start again does not replace itself while it
        // runs.
        if (auto done = std::move(pendingStart))
            done(Error());
    }
    void completeStop()
    {
        stopping = false;
        if (auto done = std::move(pendingStop))
            done(Error());
    }

    bool running = false;
    bool stopping = false;
    bool startCompletes = true;
    bool stopCompletes = true;
    bool hardStop = false;
    int starts = 0;
    int stops = 0;
    std::function<void(Error)> pendingStart;
    std::function<void(Error)> pendingStop;
};

} // namespace shelltest
