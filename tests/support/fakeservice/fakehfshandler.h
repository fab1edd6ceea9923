#pragma once

#include "fakehandler.h"
#include "fakehfsmodel.h"

#include <QFlags>
#include <QMutex>
#include <memory>

// Answers the storage interface ("/hfs/<user>/..."), the share actions
// ("/rest/webrest/<user>/action/...") and the older token
// ("/rest/token/<user>/createToken") from a FakeHfsModel, in the service's
// XML. Requests of users the model does not know are left to other handlers.
// A user with an access token gets 401 for requests without that Bearer token;
// share changes also need the user's legacy token as "authToken".
// Like the service it refuses, with 400, requests that lack the headers
// every storage call carries, form POSTs without their content type, query
// fields an operation does not take, and devices without their form fields.
class FakeHfsHandler : public FakeHandler
{
public:
    // What the handler checks before it answers; a test that sends something
    // odd on purpose turns one check off.
    enum Check {
        ClientHeaders = 0x1, // User-Agent, x-hftp-version, X-ID, X-Hfs-DeviceName-Base64
        FormContentType = 0x2, // POST bodies are application/x-www-form-urlencoded
        KnownQueryFields = 0x4, // no query field the operation does not take
        AllChecks = 0x7,
    };
    Q_DECLARE_FLAGS(Checks, Check)

    explicit FakeHfsHandler(std::shared_ptr<FakeHfsModel> model);

    void setChecks(Checks checks);
    Checks checks() const;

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
    // GET of a path without mode: a backup folder, folder or file with what it holds.
    static FakeReply entryReply(FakeHfsModel &model, const QString &user, const QString &device,
        const QString &mountpoint, const QString &path);
    // GET /hfs/<user>?search=&first=&max=&asc=: the matching files.
    static FakeReply searchReply(FakeHfsModel &model, const FakeRequest &request, const QString &user);
    // The account document of GET /hfs/<user>: unlimited capacity, the devices.
    static FakeReply accountDocument(FakeHfsModel &model, const QString &user);

    bool refuse(const FakeRequest &request, bool taskHeaders, FakeReply *reply) const;

    mutable QMutex m_mutex;
    std::shared_ptr<FakeHfsModel> m_model;
    Checks m_checks = AllChecks;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(FakeHfsHandler::Checks)
