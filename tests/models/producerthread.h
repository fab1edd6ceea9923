#pragma once

#include <QObject>
#include <QThread>

#include <functional>

// A thread standing in for a model's producer (a manager in the backup
// thread, the uploader): what post() runs there emits across threads, so
// the model hears it through queued connections as it does in the program.
class ProducerThread
{
public:
    ProducerThread()
    {
        m_thread.start();
        m_context.moveToThread(&m_thread);
    }
    ~ProducerThread()
    {
        m_thread.quit();
        m_thread.wait();
    }

    void post(std::function<void()> fn)
    {
        QMetaObject::invokeMethod(&m_context, std::move(fn), Qt::QueuedConnection);
    }

private:
    QThread m_thread;
    QObject m_context;
};
