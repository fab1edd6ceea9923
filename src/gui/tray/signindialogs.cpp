/*
 * Puts up two blocking message boxes and gives the caller the answer where there is one. Each box
 * runs its own event loop in exec(), so the caller waits while events are still handled.
 */
#include "signindialogs.h"

#include "whitelabel.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>

namespace {

// Looks the text up in the fixed context "login", so translations must be filed under that name
// and not under the class name.
QString loginText(const char *text)
{
    return QCoreApplication::translate("login", text);
}

} // namespace

bool SignInDialogs::askRestartAfterCrash()
{
    QMessageBox box;
    box.setWindowModality(Qt::ApplicationModal);
    const QPixmap icon(QStringLiteral(":/images/appicons/images/appicons/app-icon-80.png"));
    // A build without the brand's icon still shows that this is a question.
    if (icon.isNull())
        box.setIcon(QMessageBox::Question);
    else
        box.setIconPixmap(icon);
    box.setText(loginText("The setup wizard crashed"));
    box.setInformativeText(loginText("Do you want to restart it?"));
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    box.button(QMessageBox::Ok)->setText(loginText("Restart setup"));
    box.button(QMessageBox::Cancel)->setText(loginText("Quit %1").arg(WhiteLabel::instance()->productName()));
    box.setDefaultButton(QMessageBox::Ok);
    // Escape or the window's close button counts as Cancel, so only the restart button gives true.
    return box.exec() == QMessageBox::Ok;
}

void SignInDialogs::showAccountSwitchNotice()
{
    QMessageBox box;
    box.setWindowModality(Qt::ApplicationModal);
    box.setIcon(QMessageBox::Warning);
    box.setText(loginText("Error during authorization"));
    box.setInformativeText(loginText("You have logged into a different account and %1 was unable to "
                                     "reconfigure client. Setup will now restart")
                               .arg(WhiteLabel::instance()->productName()));
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}
