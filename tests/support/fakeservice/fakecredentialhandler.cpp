/*
 * Signs users in by Basic authorisation. The checks go from route to client headers to password: a
 * request that is not for this handler is left alone, and from there on each outcome is an answer.
 */
#include "fakecredentialhandler.h"

void FakeCredentialHandler::addUser(const QString &user, const QString &password, const QByteArray &document)
{
    // The lower-case key makes the account name case-insensitive; adding "Ann" after "ann"
    // replaces the first.
    m_accounts.insert(user.toLower(), Account { password, document });
}

bool FakeCredentialHandler::handle(const FakeRequest &request, FakeReply *reply)
{
    static const QString prefix = QStringLiteral("/hfs/");
    if (request.method != "GET" || !request.path.startsWith(prefix)
        || !request.header("Authorization").startsWith("Basic "))
        return false;
    const QString account = request.path.mid(prefix.size());
    if (account.isEmpty() || account.contains(QLatin1Char('/')))
        return false;

    // The service answers only clients that name themselves and take XML.
    if (!request.header("User-Agent").startsWith("Desktop_")) {
        *reply = FakeReply::withStatus(400);
        return true;
    }
    if (!request.header("Accept").contains("application/xml")) {
        *reply = FakeReply::withStatus(406);
        return true;
    }
    QString user;
    QString password;
    // An unknown account and a wrong password both end in the same 401. The iterator is compared
    // with cend() before it->password is read.
    const auto it = m_accounts.constFind(account.toLower());
    if (request.basicAuth(&user, &password) && it != m_accounts.cend()
        && user.compare(account, Qt::CaseInsensitive) == 0 && password == it->password) {
        *reply = FakeReply::xml(it->document);
        return true;
    }
    *reply = FakeReply::withStatus(401).header("WWW-Authenticate", "Basic realm=\"hfs\"");
    return true;
}
