#pragma once

#include "errors/errorhandler.h"

#include <functional>

namespace hupl {

// Retries time-outs and changed data after a wait that grows with the
// number of attempts; gives up after 50 attempts.
class delay_error_handler : public error_handler
{
public:
    using Clock = std::function<qint64()>; // milliseconds since 1970

    static constexpr int MaxAttempts = 50;

    // The system clock when empty.
    explicit delay_error_handler(Clock now = {});

    QPair<bool, Action> handle(uploadrequest_ptr request, Error error) override;
    QList<handled_error_ptr> take_due() override;
    bool drop(upload_id_t id) override;
    int drop_tag(tag_t tag) override;
    QString name() const override;

    int waiting_count() const { return m_waiting.size(); }

private:
    struct delayed
    {
        uploadrequest_ptr request;
        qint64 due = 0;
    };

    qint64 now() const;

    Clock m_now;
    QList<delayed> m_waiting;
    QList<handled_error_ptr> m_handedBack;
};

} // namespace hupl
