/*
 * Gives each kind of exception a class that fills in its type number, so handlers can choose by
 * type without casts. The authentication exception also allocates its data object, which the base
 * class deletes.
 */
#pragma once

// The exception objects the application's exception handlers take: a type
// and, for some types, data. Plain values, not QObjects.

class ExceptionData
{
public:
    enum Type { AuthData = 1, ServerConnectionData = 2 };
    explicit ExceptionData(int type)
        : type(type)
    {
    }
    // Virtual because Exception deletes its data through this base type.
    virtual ~ExceptionData();
    int type;
};

class AuthExceptionData : public ExceptionData
{
public:
    AuthExceptionData()
        : ExceptionData(AuthData)
    {
    }
};

class ServerConnectionExceptionData : public ExceptionData
{
public:
    ServerConnectionExceptionData()
        : ExceptionData(ServerConnectionData)
    {
    }
    bool value = false;
};

class Exception
{
public:
    enum Type { Generic = 0, Auth = 1, AccountLocked = 2, Server = 3, NetworkDown = 4 };
    explicit Exception(int type = Generic, ExceptionData *data = nullptr);
    virtual ~Exception();
    // Copying is barred because two copies would delete the same data.
    Exception(const Exception &) = delete;
    Exception &operator=(const Exception &) = delete;

    // Compared with the enum by the canHandle methods; Generic, 0, is claimed by none of the
    // handlers here.
    int type;
    ExceptionData *data; // owned
};

class AuthException : public Exception
{
public:
    AuthException()
        : Exception(Auth, new AuthExceptionData)
    {
    }
};

class AccountLockedException : public Exception
{
public:
    AccountLockedException()
        : Exception(AccountLocked)
    {
    }
};

class ServerException : public Exception
{
public:
    ServerException()
        : Exception(Server)
    {
    }
};

class NetworkDownException : public Exception
{
public:
    NetworkDownException()
        : Exception(NetworkDown)
    {
    }
};
