/*
 * Lets the API client draw its tokens from the sign-in store: the installed factory makes a source
 * with its own store, and answer() adapts the callbacks.
 */
#include "tokens/storetokensource.h"

#include "tokens/store.h"

namespace hauth {

storetokensource::storetokensource()
    : m_store(store::create())
{
}

storetokensource::~storetokensource() = default;

namespace {

store::token_callback answer(Hftp::TokenSource::Callback done)
{
    return [done](std::shared_ptr<token> t, std::shared_ptr<error> e) {
        // Success needs both an error object that says ok and a valid token. Anything else gives
        // an empty string and an AuthenticationError, with a default text if there is none.
        if (e && e->ok() && t && t->is_valid()) {
            done(t->access_token, Error());
            return;
        }
        const QString text = e && !e->text().isEmpty() ? e->text() : QStringLiteral("Not signed in");
        done(QString(), Error(Error::AuthenticationError, text));
    };
}

} // namespace

void storetokensource::get(Callback done)
{
    m_store->get(answer(std::move(done)));
}

void storetokensource::renew(const QString &refused, bool afterRenewal, Callback done)
{
    m_store->renew(refused, afterRenewal, answer(std::move(done)));
}

QString storetokensource::username() const
{
    return m_store->username();
}

void install_token_source()
{
    Hftp::set_token_source_factory([] { return std::make_unique<storetokensource>(); });
}

} // namespace hauth
