#pragma once

#include <QMetaType>
#include <QString>

#include <functional>

namespace Harvo {

// A notification for the tray, posted through the state hub from any thread.
class TrayMessage
{
public:
    // Transfer notices follow the user's "notify on completed transfer"
    // choice; other notices (update required, account full, shares) are
    // always shown.
    enum Kind { TransferNotice, Notice };

    TrayMessage() = default;
    // Takes the next id of a process-wide counter that starts at 12345.
    TrayMessage(const QString &title, const QString &message, std::function<void()> action = {},
        Kind kind = TransferNotice);

    QString title;
    QString message;
    QString thirdText;
    QString fourthText;
    QString id;
    std::function<void()> action;
    Kind kind = TransferNotice;
};

} // namespace Harvo

Q_DECLARE_METATYPE(Harvo::TrayMessage)
