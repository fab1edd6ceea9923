#pragma once

#include "hftpdevice.h"
#include "networkrequest.h"

namespace Hftp {

// Creates the computer's device on the service, or links to it when it exists:
// a form POST of client id, device type and display name to "/user/device".
class CreateDeviceTask : public NetworkRequest
{
    Q_OBJECT

public:
    CreateDeviceTask(const ServerPath &target, HNetworkAccessManager *access, QObject *parent = nullptr);

    QString description() const override;
    Error start() override;
    // The device of the last successful reply.
    Device result() const { return m_device; }

    // "cid=..&type=..&display_name=..", every value fully percent-encoded.
    static QByteArray form(const ServerPath &target);

protected:
    void parseData(QByteArray data) override;

private:
    Device m_device;
};

} // namespace Hftp
