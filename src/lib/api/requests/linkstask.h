#pragma once

#include "networkrequest.h"

namespace Hftp {

// What the two links requests share: a GET without the sign-in token of one
// name under a "/rest/info/" path, with the brand's links API key, that gives
// up after 60 silent seconds and takes only a well-formed document. It adds no
// meta-object: the brand task, which has none of its own, answers with that
// of NetworkRequest.
//
//   created --sendFor()--> sent --reply--> document checked --> finished
//      \--unsafe name: refused, nothing sent
class LinksTask : public NetworkRequest
{
protected:
    LinksTask(HNetworkAccessManager *access, QObject *parent);

    // Sends the GET of pathFormat with name for %1; refusal is the error text
    // for a name that would address another resource.
    Error sendFor(const QString &pathFormat, const QString &name, const QString &refusal);
    // True when data is a well-formed document; records XmlError otherwise.
    bool acceptDocument(const QByteArray &data);
};

} // namespace Hftp
