#pragma once

#include "attributedata.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

namespace intercom {

class worker;

// A caller's short-lived handle on the attribute worker: each request goes
// to the worker's thread as a queued call carrying a copy of the record.
class pusher : public QObject
{
    Q_OBJECT

public:
    // A new handle on the running worker (none before worker::start).
    static std::shared_ptr<pusher> instance();

    void push(const intercom::data &data);
    void notify(const QString &key, const intercom::data &data);

private:
    QPointer<worker> m_worker;
};

} // namespace intercom
