#pragma once

#include "fakereply.h"
#include "fakerequest.h"

// A piece of the service's behaviour behind the routes: an account model, an
// upload endpoint, sign-in. The service asks its handlers in the order they
// were added, after the test's own routes; the first that takes a request
// answers it.
class FakeHandler
{
public:
    virtual ~FakeHandler();
    // True when this handler answers the request; *reply is then sent.
    virtual bool handle(const FakeRequest &request, FakeReply *reply) = 0;
    // Asked when a request's head has arrived: the body bytes to take before
    // the connection is reset, or -1 to read the whole body.
    virtual qint64 bodyLimit(const FakeRequest &head);
    // A Content-Length body that ended early (limit reached, peer gone);
    // the request holds what arrived.
    virtual void bodyCut(const FakeRequest &partial);
    // Body bytes of a request as they arrive, before the request is whole.
    virtual void bodyArriving(const FakeRequest &head, qint64 bytes);
};
