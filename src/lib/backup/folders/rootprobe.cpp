/*
 * Tests paths on detached threads that share one mutex-guarded state with the probe. submit queues
 * a request and wakes the serving thread, which runs the test with the mutex released and then
 * stores the answer. take hands the stored answers over and is also the only place where the
 * timeout is checked, so an overdue test is given up only when the owner calls it; polling has to
 * go on.
 */
#include "rootprobe.h"

#include "filesystem.h"

#include <QFileInfo>
#include <QMutex>
#include <QWaitCondition>

#include <chrono>
#include <deque>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

struct Request
{
    quint64 token = 0;
    QString path;
};

// One thread serving the queue; all fields under the shared mutex.
struct Runner
{
    bool busy = false;
    bool abandoned = false;
    Request current;
    Clock::time_point started;
};

// Runs without the mutex, because the test and the lookups after it can all block on a dead mount;
// the timeout covers them together.
RootProbe::Answer inspect(const RootProbe::Check &check, const Request &request)
{
    RootProbe::Answer answer;
    answer.token = request.token;
    answer.path = request.path;
    answer.exists = check ? check(request.path) : pathExists(request.path);
    if (answer.exists) {
        answer.canonical = QFileInfo(request.path).canonicalFilePath();
        // The canonical path is empty when the path vanished after the test, so the location then
        // comes from the path as requested.
        answer.location = mountpointTypeForPath(answer.canonical.isEmpty() ? request.path : answer.canonical);
    }
    return answer;
}

} // namespace

struct RootProbe::Shared
{
    QMutex mutex;
    QWaitCondition wake;
    std::deque<Request> queue;
    QList<Answer> answers;
    Check check;
    int timeoutMs = DefaultTimeoutMs;
    bool stopping = false;
    quint64 nextToken = 1;
    int threads = 0;
    // The runner that takes requests; a given-up one is replaced.
    std::shared_ptr<Runner> serving;

    // Under the mutex.
    void startRunner(const std::shared_ptr<Shared> &self)
    {
        auto runner = std::make_shared<Runner>();
        serving = runner;
        ++threads;
        // Detached: a test that never returns keeps its thread, and nothing
        // waits for it. The thread holds the shared state, not the probe.
        std::thread([self, runner] { serve(self, runner); }).detach();
    }

    static void serve(const std::shared_ptr<Shared> &self, const std::shared_ptr<Runner> &runner)
    {
        QMutexLocker lock(&self->mutex);
        for (;;) {
            // wakeAll reaches every waiting thread and wakeups can be spurious, so the condition
            // is tested again each time.
            while (!self->stopping && !runner->abandoned
                && !(self->serving == runner && !self->queue.empty()))
                self->wake.wait(&self->mutex);
            if (self->stopping || runner->abandoned)
                return;
            runner->current = self->queue.front();
            self->queue.pop_front();
            runner->busy = true;
            runner->started = Clock::now();
            // Copied under the mutex, so the test touches no shared field while it is unlocked.
            const Check check = self->check;
            const Request request = runner->current;
            lock.unlock();
            Answer answer = inspect(check, request);
            lock.relock();
            runner->busy = false;
            if (runner->abandoned) {
                // Given up on meanwhile: the answer comes late, and another
                // thread serves the queue now.
                answer.late = true;
                if (!self->stopping)
                    self->answers.append(answer);
                return;
            }
            self->answers.append(answer);
        }
    }
};

RootProbe::RootProbe(Check check, int timeoutMs)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->check = std::move(check);
    m_shared->timeoutMs = timeoutMs;
}

RootProbe::~RootProbe()
{
    // Does not join: a running thread keeps the shared state alive through its own pointer and
    // leaves once its test returns.
    QMutexLocker lock(&m_shared->mutex);
    m_shared->stopping = true;
    m_shared->queue.clear();
    m_shared->wake.wakeAll();
}

void RootProbe::setTimeout(int milliseconds)
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->timeoutMs = milliseconds;
}

quint64 RootProbe::submit(const QString &path)
{
    QMutexLocker lock(&m_shared->mutex);
    const quint64 token = m_shared->nextToken++;
    m_shared->queue.push_back({ token, path });
    // The first request starts the thread; later ones find it set, since take replaces it but
    // never clears it.
    if (!m_shared->serving)
        m_shared->startRunner(m_shared);
    m_shared->wake.wakeAll();
    return token;
}

QList<RootProbe::Answer> RootProbe::take()
{
    QMutexLocker lock(&m_shared->mutex);
    QList<Answer> answers;
    answers.swap(m_shared->answers);
    const std::shared_ptr<Runner> serving = m_shared->serving;
    // Time counts from the start of the test, not from submit. With 5000 ms and two hanging
    // requests, the second is given up after 10000 ms at the earliest.
    if (serving && serving->busy
        && Clock::now() - serving->started >= std::chrono::milliseconds(m_shared->timeoutMs)) {
        // Still busy under the mutex means its answer is not stored yet, so the thread will see
        // this flag and mark it late.
        serving->abandoned = true;
        Answer given;
        given.token = serving->current.token;
        given.path = serving->current.path;
        given.timedOut = true;
        answers.append(given);
        m_shared->startRunner(m_shared);
        m_shared->wake.wakeAll();
    }
    return answers;
}

int RootProbe::threadsStarted() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->threads;
}
