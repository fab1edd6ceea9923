#pragma once

#include "tokensource.h"

#include <memory>

namespace hauth {

class store;

// The API client's token source over the sign-in token store: each task's
// source has its own store in the task's thread.
class storetokensource : public Hftp::TokenSource
{
public:
    storetokensource();
    ~storetokensource() override;

    void get(Callback done) override;
    void renew(const QString &refused, bool afterRenewal, Callback done) override;
    QString username() const override;

private:
    std::shared_ptr<store> m_store;
};

// Makes every API task take its token from the sign-in component.
void install_token_source();

} // namespace hauth
