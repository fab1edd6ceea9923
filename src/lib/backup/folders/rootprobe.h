#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <memory>

// Tests folder roots on a thread of its own, so that a test that never
// returns (a stat on a dead network mount) holds up nobody but that thread.
// Requests are served one after the other by one thread. A test still running
// after the timeout is given up: it is answered as absent at once (timedOut),
// the thread is left to it, and a new thread serves the requests behind it.
// When the given-up test returns after all, its answer follows (late) and its
// thread ends. Nothing here ever waits for a test: neither answers, nor the
// destructor.
//
//   request --submit--> queued --taken--> testing --done--> answered
//                                            | timeout
//                                            v
//                                         answered absent (timedOut) --done--> answered again (late)
class RootProbe
{
public:
    using Check = std::function<bool(const QString &path)>;

    struct Answer
    {
        quint64 token = 0;
        QString path;
        bool exists = false;
        // Of an existing path: where it leads, and its location (MountpointLocal
        // or MountpointRemote) from the mount table.
        QString canonical;
        int location = 0;
        // Given up after the timeout; a late answer of the same token follows
        // if the test ever returns.
        bool timedOut = false;
        bool late = false;
    };

    static constexpr int DefaultTimeoutMs = 5000;

    // An empty check tests with pathExists.
    explicit RootProbe(Check check = Check(), int timeoutMs = DefaultTimeoutMs);
    ~RootProbe();
    RootProbe(const RootProbe &) = delete;
    RootProbe &operator=(const RootProbe &) = delete;

    void setTimeout(int milliseconds);
    // Any thread. Returns the request's token (never 0).
    quint64 submit(const QString &path);
    // The answers that arrived and those given up since the last call, in that
    // order; never blocks.
    QList<Answer> take();
    // Threads made so far (one, plus one for every test given up); for tests.
    int threadsStarted() const;

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};
