#pragma once

#include <QHash>
#include <QString>

class Exception;
class ExceptionHandler;

// The process-wide table of exception handlers by name, with an optional
// default handler under the name "default".
class ExceptionHandlerRegistry
{
public:
    static ExceptionHandlerRegistry &instance();

    // A later registration under the same name replaces the earlier one.
    void add(const QString &name, ExceptionHandler *handler);
    ExceptionHandler *handler(const QString &name) const { return m_handlers.value(name); }
    // Gives exception to the first handler that takes it, else to the
    // default one; answers false (and deletes it) when none does.
    bool dispatch(Exception *exception);

private:
    QHash<QString, ExceptionHandler *> m_handlers;
    ExceptionHandler *m_default = nullptr;
};
