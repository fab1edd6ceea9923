#pragma once

#include "fakehandler.h"

#include <QByteArray>
#include <QHash>
#include <QString>

// Accounts that answer "GET /hfs/<user>" with Basic authorisation: 200 and
// the account's document for the right password, 401 for anything else.
// Other requests (a Bearer token, other paths) are left to other handlers.
class FakeCredentialHandler : public FakeHandler
{
public:
    void addUser(const QString &user, const QString &password, const QByteArray &document = "<user/>");
    bool handle(const FakeRequest &request, FakeReply *reply) override;

private:
    struct Account
    {
        QString password;
        QByteArray document;
    };
    QHash<QString, Account> m_accounts;
};
