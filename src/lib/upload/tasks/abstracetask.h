#pragma once

#include "error.h"
#include "tasks/db.h"

#include <QList>
#include <functional>
#include <memory>

// Base of the tasks the service asks this device to run.
class abstracetask
{
public:
    virtual ~abstracetask();

    // Runs the start callback the first time only.
    virtual void start() = 0;
    virtual void set_error(const Error &error) = 0;

    // Opens every database in order; at a failure closes those opened before.
    Error open_databases();

    int type = 0;
    bool started = false;
    QList<std::shared_ptr<db>> databases;
    std::function<void(Error)> finished;
    std::function<bool()> cancelled = [] { return false; };
    Error error;
    std::function<void()> on_start;
};
