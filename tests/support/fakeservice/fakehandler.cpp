/*
 * Default hooks: read whole bodies and ignore news of their arrival.
 */
#include "fakehandler.h"

FakeHandler::~FakeHandler() = default;

qint64 FakeHandler::bodyLimit(const FakeRequest &)
{
    return -1;
}

void FakeHandler::bodyCut(const FakeRequest &) { }

void FakeHandler::bodyArriving(const FakeRequest &, qint64) { }
