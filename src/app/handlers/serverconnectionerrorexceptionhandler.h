#pragma once

#include "exceptionhandler.h"

#include <memory>

// Registered for server connection errors but takes none: the engine
// recovers from those by itself.
class ServerConnectionErrorExceptionHandler : public ExceptionHandler
{
    Q_OBJECT
public:
    explicit ServerConnectionErrorExceptionHandler(QObject *parent = nullptr);
    ~ServerConnectionErrorExceptionHandler() override;

    bool canHandle(Exception *) override { return false; }
    void handle(Exception *exception) override;
    bool isHandling(int) override { return false; }

private:
    std::unique_ptr<Exception> m_last;
};
