/*
 * Provides the common send step for file and folder requests and the rule by which a failed
 * deletion still counts as done. Subclasses supply the remote path and the flag.
 */
#include "entryrequest.h"

#include "logger.h"
#include "taskpaths.h"
#include "textutils.h"

namespace Hftp {

EntryRequest::EntryRequest(const ServerPath &target, HNetworkAccessManager *access, QObject *parent)
    : NetworkRequest(target, access, parent, 0, nullptr)
{
}

Error EntryRequest::send(const QString &remote, const QString &flag)
{
    QString path;
    // The user path is built only for a target that passed; a refusal is stored and returned
    // without sending.
    Error error = taskpaths::checkTarget(target(), true);
    if (error.code() == Error::NoError)
        error = taskpaths::userPath(username(), remote, &path);
    if (error.code() != Error::NoError) {
        setError(error);
        return lastError();
    }
    return postFormWithToken(makeRequest(path, { { flag, QStringLiteral("true") } }, true), QByteArray());
}

void EntryRequest::acceptGoneEntry(const QString &remote)
{
    static const hlog::Logger &log = hlog::logger(QStringLiteral("HFTPR"));
    if (httpStatus() == 404) {
        setError(Error());
    } else if (httpStatus() == 400 && containsInvalidAscii(remote)) {
        // A 400 is forgiven only for a path with such characters; for an ordinary path it remains
        // an error.
        log.info(QStringLiteral("Assuming delete ok based on illegal ascii in uri[%1] @ idx[%2]")
                     .arg(remote)
                     .arg(invalidAsciiIndex(remote)));
        setError(Error());
    }
}

} // namespace Hftp
