/*
 * Turns the sign-in store's answer into a plain token string, or an empty one with a reason.
 */
#include "telemetrytoken.h"

#include "records/autherror.h"
#include "records/token.h"
#include "tokens/store.h"

#include <memory>

namespace telemetry {

TokenProvider signInTokens()
{
    // Copies of the provider share this cell, so the first request makes the store on its own
    // thread and later ones reuse it.
    auto store = std::make_shared<std::shared_ptr<hauth::store>>();
    return [store](TokenAnswer answer) {
        if (!*store)
            *store = hauth::store::create();
        (*store)->get([answer](std::shared_ptr<hauth::token> token, std::shared_ptr<hauth::error> error) {
            if (token && token->is_valid())
                answer(token->get_access_token(), QString());
            else
                answer(QString(), error ? error->text() : QStringLiteral("no token"));
        });
    };
}

} // namespace telemetry
