#pragma once

#include "error.h"

#include <QString>
#include <functional>
#include <memory>

namespace Hftp {

// Where a task gets the sign-in token. The sign-in subsystem installs a
// factory; every task makes its own source in its own thread, and the source
// answers on that thread. Destroying a source drops its pending answers.
class TokenSource
{
public:
    // The access token on success; an empty token and the reason otherwise.
    using Callback = std::function<void(const QString &accessToken, const Error &error)>;

    virtual ~TokenSource();
    virtual void get(Callback done) = 0;
    // A token in place of one the service refused: the current one when it
    // was renewed meanwhile, else a refreshed one. afterRenewal says the
    // refused token was itself such a replacement: the service refuses the
    // sign-in, and new credentials are asked for. By default, get().
    virtual void renew(const QString &refused, bool afterRenewal, Callback done);
    // The signed-in user's name, as the service paths need it.
    virtual QString username() const = 0;
};

using TokenSourceFactory = std::function<std::unique_ptr<TokenSource>()>;

// Replaces the process-wide factory; an empty one restores the default, which
// refuses every token request with NotSetup. Safe from any thread.
void set_token_source_factory(TokenSourceFactory factory);
std::unique_ptr<TokenSource> make_token_source();

} // namespace Hftp
