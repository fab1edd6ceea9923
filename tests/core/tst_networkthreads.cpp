#include "networkthreads.h"

#include <QtTest>

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// A thread with the system's name of Qt's network thread whose exit, once
// told, takes a while: as a real one frees its state after its loop ended.
class SlowEndingThread
{
public:
    explicit SlowEndingThread(int endMs)
    {
        m_thread = std::thread([this, endMs] {
            pthread_setname_np(pthread_self(), "QNetworkAccessM");
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_named = true;
                m_changed.notify_all();
                m_changed.wait(lock, [this] { return m_told; });
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(endMs));
        });
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_named; });
    }
    ~SlowEndingThread()
    {
        tell();
        m_thread.join();
    }
    // Ends its loop, as deleting the manager does; the thread goes on ending.
    void tell()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_told = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_named = false;
    bool m_told = false;
    std::thread m_thread;
};

} // namespace

class tst_NetworkThreads : public QObject
{
    Q_OBJECT

private slots:
    void waitsForTheThreadsOfRemovedManagers_data();
    void waitsForTheThreadsOfRemovedManagers();
};

void tst_NetworkThreads::waitsForTheThreadsOfRemovedManagers_data()
{
    QTest::addColumn<int>("removed"); // managers with a thread the removal deletes
    QTest::addColumn<int>("ending"); // of the two threads, those told to end
    QTest::addColumn<int>("limitMs");
    QTest::addColumn<bool>("ended");
    QTest::newRow("one of two") << 1 << 1 << 60000 << true;
    QTest::newRow("both") << 2 << 2 << 60000 << true;
    // One of them had no thread after all: the wait gives up at its limit.
    QTest::newRow("more managers than ending threads") << 2 << 1 << 300 << false;
}

void tst_NetworkThreads::waitsForTheThreadsOfRemovedManagers()
{
    QFETCH(int, removed);
    QFETCH(int, ending);
    QFETCH(int, limitMs);
    QFETCH(bool, ended);
    const int before = networkthreads::alive().size();
    SlowEndingThread first(400);
    SlowEndingThread second(400);
    QCOMPARE(networkthreads::alive().size(), before + 2);
    const bool done = networkthreads::removeAndWait(
        removed,
        [&] {
            first.tell();
            if (ending > 1)
                second.tell();
        },
        limitMs);
    QCOMPARE(done, ended);
    if (ended)
        QCOMPARE(networkthreads::alive().size(), before + 2 - ending);
}

QTEST_GUILESS_MAIN(tst_NetworkThreads)
#include "tst_networkthreads.moc"
