#pragma once

#include "exceptionhandler.h"

#include <memory>

class Exception;
namespace hauth {
class error;
class store;
} // namespace hauth

// Takes authentication exceptions once set-up has completed: a token that is
// still valid resolves it at once, else the user signs in again. Stays busy
// after the first one; a failed sign-in is not retried here.
class AuthErrorExceptionHandler : public ExceptionHandler
{
    Q_OBJECT
public:
    explicit AuthErrorExceptionHandler(QObject *parent = nullptr);
    ~AuthErrorExceptionHandler() override;

    bool canHandle(Exception *exception) override;
    void handle(Exception *exception) override;
    bool isHandling(int type) override;

private slots:
    void get_new_password(std::shared_ptr<hauth::error> err);

private:
    std::shared_ptr<hauth::store> m_store;
    std::unique_ptr<Exception> m_current;
    bool m_busy = false;
};
