#pragma once

#include <QMap>
#include <QMutex>
#include <QObject>

class QTimer;

namespace Hftp {
class UploadDevice;
}

// The process-wide upload limiter: a byte budget per tick shared by every
// upload device; devices refused several times in a row may run a little
// over (charged to the next tick), grants shrink while ticks keep running
// over, and every tick wakes the devices so refused readers try again.
//
//   disabled (rate 0: grants pass through) --changeRate(r>0)--> enabled
//   enabled --changeRate(0)--> disabled (the timer keeps waking devices)
//   per tick: spent = overflow, load counter +1 when it ran over, else -1 (0..200)
class RateController : public QObject
{
    Q_OBJECT

public:
    static constexpr int TickMs = 200;

    // The first call makes the instance, later calls keep it and ignore their arguments.
    static RateController *create(int maxUploads, qint64 rate);
    static RateController *instance();

    // A private limiter (tests); tickMs shortens the tick, the budget follows it.
    RateController(int maxUploads, qint64 rate, int tickMs = TickMs);
    ~RateController() override;

    int maxUploads() const;
    int registerDevice(Hftp::UploadDevice *device);
    // Bytes the device may read now; 0 for none.
    qint64 grant(int id, qint64 wanted);
    qint64 allowance(int id, qint64 wanted) { return grant(id, wanted); }

    qint64 rate() const;
    qint64 budget() const;
    int loadCounter() const;
    int denials(int id) const;
    bool isStarved(int id) const;
    bool isRegistered(int id) const;
    // n scaled down by the load counter c: c < 6 n, 6..10 n/2, 11..50 n/4, 51..100 n/8, else n/12.
    static qint64 loadScaled(qint64 n, int c);

signals:
    void maxUploadsChanged(int uploads);

public slots:
    void changeMaxUploads(int uploads);
    void changeRate(qlonglong newrate);
    void rateChanged(qlonglong newrate);
    void starvedNotification(Hftp::UploadDevice *obj);
    void usedNotification(Hftp::UploadDevice *obj);
    void removeStarved(int id);
    void tick();

private:
    void setRateLocked(qint64 rate);

    mutable QMutex m_mutex;
    qint64 m_idCounter = 1;
    bool m_enabled = false;
    int m_load = 0;
    QTimer *m_timer = nullptr;
    int m_tickMs = TickMs;
    qint64 m_budget = 0;
    qint64 m_rate = 0;
    qint64 m_spent = 0;
    qint64 m_overflow = 0;
    int m_maxUploads = 0;
    QMap<int, Hftp::UploadDevice *> m_starved;
    QMap<int, Hftp::UploadDevice *> m_used;
    QMap<int, Hftp::UploadDevice *> m_devices;
    QMap<int, int> m_denials;
};
