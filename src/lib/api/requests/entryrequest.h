#pragma once

#include "networkrequest.h"

namespace Hftp {

// What the file and folder requests of a backup folder share: a form POST with
// an empty body to "/user" + the entry's remote path with one query flag.
//
//   created --start()--> waiting for token --> sent --reply--> entry read and
//                                                       checked --> finished
class EntryRequest : public NetworkRequest
{
    Q_OBJECT

protected:
    EntryRequest(const ServerPath &target, HNetworkAccessManager *access, QObject *parent);

    // Sends the POST for remote (the part after the user name) with flag=true.
    Error send(const QString &remote, const QString &flag);
    // After a deletion: the entry being gone already (404), or refused for
    // characters a request path cannot carry (400), leaves nothing to delete.
    void acceptGoneEntry(const QString &remote);
};

} // namespace Hftp
