/*
 * Sends a request whose reply body goes through parseData() to its own parser; result() hands out
 * what that parser holds, so read it after the request finished without error.
 */
#pragma once

#include "networkrequest.h"
#include "sharedfolderlistparser.h"

#include <memory>

namespace Hftp {

// Lists the account's folder shares.
class listFolderSharesTask : public NetworkRequest
{
    Q_OBJECT

public:
    explicit listFolderSharesTask(HNetworkAccessManager *access, QObject *parent = nullptr);

    QString description() const override;
    Error start() override;
    std::shared_ptr<SharedFolderList> result() const { return m_parser.result(); }

protected:
    void parseData(QByteArray data) override;

private:
    SharedFolderListParser m_parser;
};

} // namespace Hftp
