#include "networkthreads.h"
#include "threadnames.h"

#include <QElapsedTimer>

#include <chrono>
#include <thread>

namespace networkthreads {

namespace {

// The system's name of the thread Qt names "QNetworkAccessManager thread".
const QString ThreadName = QStringLiteral("QNetworkAccessM");

int stillAlive(const QList<qint64> &before)
{
    const QList<qint64> now = alive();
    int count = 0;
    for (qint64 id : before)
        count += now.contains(id) ? 1 : 0;
    return count;
}

} // namespace

QList<qint64> alive()
{
    return platform::threadsNamed(ThreadName);
}

bool removeAndWait(int managers, const std::function<void()> &remove, int limitMs)
{
    if (managers <= 0) {
        remove();
        return true;
    }
    const QList<qint64> before = alive();
    remove();
    // Each of those managers had one of these threads; other managers'
    // threads among them stay.
    const int left = qMax(0, before.size() - managers);
    QElapsedTimer waited;
    waited.start();
    while (stillAlive(before) > left) {
        if (waited.elapsed() >= limitMs)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace networkthreads
