#include "downloadratecontroller.h"

#include <QTimer>

namespace Hftp {

namespace {
// The smallest grant: tiny grants would cost a read call per few bytes.
constexpr qint64 MinimumGrant = 512;
} // namespace

DownloadRateController::DownloadRateController(QObject *parent)
    : DownloadThrottle(parent)
{
}

void DownloadRateController::start_period_timer(qint64 rate, int periodMs)
{
    if (!m_timer) {
        m_periodMs = qMax(1, periodMs);
        m_timer = new QTimer(this);
        m_timer->setInterval(m_periodMs);
        connect(m_timer, &QTimer::timeout, this, &DownloadRateController::newSecond);
    }
    m_timer->start();
    changeRate(rate);
}

void DownloadRateController::changeRate(qlonglong rate)
{
    m_rate = rate;
    m_enabled = rate != 0;
    // A debt run up under a higher rate (or none) must not stall the new one.
    m_used = qMin(m_used, budget());
}

void DownloadRateController::charge(qint64 bytes)
{
    if (m_enabled && bytes > 0)
        m_used += bytes;
}

qint64 DownloadRateController::budget() const
{
    if (!m_enabled)
        return 0;
    return qMax<qint64>(1, qint64(double(m_rate) * m_periodMs / 1000.0));
}

qint64 DownloadRateController::allowance(qint64 requested, qlonglong id)
{
    Q_UNUSED(id)
    if (requested <= 0)
        return 0;
    if (!m_enabled) {
        m_used += requested;
        return requested;
    }
    const qint64 remaining = budget() - m_used;
    if (remaining <= 0)
        return 0;
    if (requested <= remaining) {
        m_used += requested;
        return requested;
    }
    const qint64 granted = qMax(remaining, MinimumGrant);
    m_used += granted;
    return granted;
}

void DownloadRateController::addStarved(qlonglong id)
{
    m_starved.insert(id);
}

void DownloadRateController::removeStarved(qlonglong id)
{
    m_starved.remove(id);
}

void DownloadRateController::endRateControllerForId(qlonglong id)
{
    m_starved.remove(id);
}

void DownloadRateController::newSecond()
{
    // What went beyond the budget (a minimum grant, bytes charged) is owed by the
    // next periods, so the limit holds on average: low rates do not become 512
    // bytes per period, and the tail a finished reply brings no longer adds up.
    m_used = m_enabled ? qMax<qint64>(0, m_used - budget()) : 0;
    emit starvedDownloadsGogo();
    emit otherDownloadsGogo();
}

} // namespace Hftp
