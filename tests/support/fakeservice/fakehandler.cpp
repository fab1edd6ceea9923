#include "fakehandler.h"

FakeHandler::~FakeHandler() = default;
