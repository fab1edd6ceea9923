#pragma once

#include "error.h"
#include "transforms/transform.h"

#include <QBasicTimer>
#include <QList>
#include <QMutex>
#include <QObject>
#include <functional>
#include <memory>

namespace Hftp {
class stub;
}

namespace transforms {

// Asks the service to rename stored entries whose names need a transform.
// Requests are batched and sent on a timer; a taken name is retried under
// the next conflict name, an unknown entry up to three answers.
//
//   add --> pending --push--> sent --ok / other error / 3rd "does not exist"--> answered
//                               +--"Constraint violation" / 1st, 2nd "does not exist"--> pending
class remotetransformer : public QObject
{
    Q_OBJECT

public:
    using Callback = std::function<void(Error)>;

    struct todo
    {
        transform_ptr transform;
        Callback callback;
        int attempts = 0;
    };

    static constexpr int MaxNotFoundAnswers = 3;
    // A name the service keeps refusing is given up after this many answers.
    static constexpr int MaxConflictAnswers = 100;

    // The process-wide renamer, made in the calling thread on first use.
    static std::shared_ptr<remotetransformer> instance();

    remotetransformer(std::shared_ptr<Hftp::stub> stub, int intervalMs = 30000);
    ~remotetransformer() override;

    // Safe from any thread.
    void add(const transform_ptr &t, Callback callback);
    int pending_count() const;

public slots:
    void push();

protected:
    void timerEvent(QTimerEvent *event) override;

private slots:
    void startTimerHere();

private:
    void queue(const std::shared_ptr<todo> &request);
    void completed(const std::shared_ptr<todo> &request, const Error &error);

    std::shared_ptr<Hftp::stub> m_stub;
    QBasicTimer m_timer;
    bool m_timerRequested = false;
    int m_intervalMs;
    mutable QMutex m_lock;
    QList<std::shared_ptr<todo>> m_pending;
};

void request_remote_transform(const transform_ptr &t, remotetransformer::Callback callback);

} // namespace transforms
