#pragma once

#include "downloadthrottle.h"

#include <QSet>

class QTimer;

namespace Hftp {

// Limits how fast the chunked replies of one thread are read: a budget of
// rate × period is handed out per period, and every period starts by waking
// all readers so those that got nothing read again. Rate 0 never limits.
//
//   disabled (rate 0) --changeRate(r>0)--> limiting --changeRate(0)--> disabled
//   limiting: used 0 --grants, charges--> used >= budget (refusals) --newSecond()--> used - budget (never <
//   0)
class DownloadRateController : public DownloadThrottle
{
    Q_OBJECT

public:
    // Short periods keep the burst a transfer gets when it starts mid-period small.
    static constexpr int DefaultPeriodMs = 100;

    explicit DownloadRateController(QObject *parent = nullptr);

    // Creates the period timer once and starts it; the budget is rate × period.
    void start_period_timer(qint64 rate, int periodMs = DefaultPeriodMs);
    qint64 allowance(qint64 requested, qlonglong id);
    void addStarved(qlonglong id);
    void removeStarved(qlonglong id);
    void endRateControllerForId(qlonglong id);
    // Counts bytes read without a grant (what a finished reply still held);
    // the next periods pay them off.
    void charge(qint64 bytes) override;

    // Bytes per period; never 0 while limiting, so a tiny rate slows but never stalls.
    qint64 budget() const;
    qint64 used() const { return m_used; }
    bool isStarved(qlonglong id) const { return m_starved.contains(id); }
    int periodMs() const { return m_periodMs; }

    qint64 grant(int requestId, qint64 wanted) override { return allowance(wanted, requestId); }
    void registerStarved(int requestId) override { addStarved(requestId); }
    void finishRequest(int requestId) override { endRateControllerForId(requestId); }
    qint64 rate() const override { return m_rate; }

public slots:
    void changeRate(qlonglong rate);
    void newSecond();

private:
    QSet<qlonglong> m_starved;
    bool m_enabled = false;
    qint64 m_rate = 0;
    qint64 m_used = 0;
    int m_periodMs = DefaultPeriodMs;
    QTimer *m_timer = nullptr;
};

} // namespace Hftp
