#pragma once

#include <QString>

#include <functional>

// Where the telemetry senders take the signed-in user's access token from.
// A provider answers once, on the thread that asked: a token, or an empty
// token and the reason.
namespace telemetry {

using TokenAnswer = std::function<void(QString accessToken, QString error)>;
using TokenProvider = std::function<void(TokenAnswer answer)>;

// The sign-in component's token store, made on first use in the thread that
// asks (that thread must run an event loop).
TokenProvider signInTokens();

} // namespace telemetry
