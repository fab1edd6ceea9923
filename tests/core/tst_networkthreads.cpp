#include "networkthreads.h"

#include <QMutex>
#include <QWaitCondition>
#include <QtTest>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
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
                QMutexLocker lock(&m_mutex);
                m_id = syscall(SYS_gettid);
                m_named = true;
                m_changed.wakeAll();
                while (!m_told)
                    m_changed.wait(&m_mutex);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(endMs));
        });
        QMutexLocker lock(&m_mutex);
        while (!m_named)
            m_changed.wait(&m_mutex);
    }
    ~SlowEndingThread()
    {
        tell();
        m_thread.join();
        // The system lists a joined thread until its exit is through; the
        // next row must not count it.
        QElapsedTimer waited;
        waited.start();
        while (networkthreads::alive().contains(m_id) && waited.elapsed() < 10000)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    qint64 id() const { return m_id; }
    // Ends its loop, as deleting the manager does; the thread goes on ending.
    void tell()
    {
        QMutexLocker lock(&m_mutex);
        m_told = true;
        m_changed.wakeAll();
    }

private:
    QMutex m_mutex;
    QWaitCondition m_changed;
    bool m_named = false;
    bool m_told = false;
    qint64 m_id = 0;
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
    SlowEndingThread first(400);
    SlowEndingThread second(400);
    const QList<qint64> started = networkthreads::alive();
    QVERIFY(started.contains(first.id()));
    QVERIFY(started.contains(second.id()));
    const bool done = networkthreads::removeAndWait(
        removed,
        [&] {
            first.tell();
            if (ending > 1)
                second.tell();
        },
        limitMs);
    QCOMPARE(done, ended);
    if (ended) {
        const QList<qint64> left = networkthreads::alive();
        QVERIFY(!left.contains(first.id()));
        QCOMPARE(left.contains(second.id()), ending < 2);
    }
}

QTEST_GUILESS_MAIN(tst_NetworkThreads)
#include "tst_networkthreads.moc"
