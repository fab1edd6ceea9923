#pragma once

#include "fakehandler.h"
#include "fakehfsmodel.h"

#include <QMutex>
#include <memory>

// Answers the storage interface ("/hfs/<user>/..."), the share actions
// ("/rest/webrest/<user>/action/...") and the older token
// ("/rest/token/<user>/createToken") from a FakeHfsModel, in the service's
// XML. Requests of users the model does not know are left to other handlers.
// A user with an access token gets 401 for requests without that Bearer token;
// share changes also need the user's legacy token as "authToken".
class FakeHfsHandler : public FakeHandler
{
public:
    explicit FakeHfsHandler(std::shared_ptr<FakeHfsModel> model);

    bool handle(const FakeRequest &request, FakeReply *reply) override;

    std::shared_ptr<FakeHfsModel> model() const;
    // Swaps the model the handler answers from (a fresh account per test).
    void setModel(std::shared_ptr<FakeHfsModel> model);

    // The service's error element.
    static FakeReply errorReply(int status, int code, const QString &message);

private:
    FakeReply storage(
        FakeHfsModel &model, const FakeRequest &request, const QString &user, QStringList segments);
    FakeReply share(
        FakeHfsModel &model, const FakeRequest &request, const QString &user, const QString &action);
    FakeReply outcomeReply(
        FakeHfsModel &model, const FakeHfsModel::Outcome &outcome, const QString &user, const char *element);

    mutable QMutex m_mutex;
    std::shared_ptr<FakeHfsModel> m_model;
};
