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
};
