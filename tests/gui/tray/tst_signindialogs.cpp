// The sign-in session's two questions, answered as a user would, offscreen.
// Each box is saved as a PNG beside the test for a look at it.
#include "messageboxanswer.h"
#include "tray/signindialogs.h"
#include "whitelabel.h"

#include <QtTest>

// Checks the text, the buttons and the result of the two sign-in boxes. A MessageBoxAnswer is
// armed before each call, and afterwards it holds what the box displayed. Expected texts take the
// product name from WhiteLabel, so they follow the brand in use.
class tst_SignInDialogs : public QObject
{
    Q_OBJECT
private slots:
    void crashQuestion_data();
    void crashQuestion();
    void accountSwitchNotice();
};

void tst_SignInDialogs::crashQuestion_data()
{
    const QString quit = QStringLiteral("Quit %1").arg(WhiteLabel::instance()->productName());
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("restart");
    QTest::newRow("restart setup") << "Restart setup" << true;
    QTest::newRow("quit") << quit << false;
    // An empty answer names no button and stands for the escape key. Dismissing the question must
    // count as quitting, so the wizard restarts only on an explicit choice.
    QTest::newRow("escape") << QString() << false;
}

void tst_SignInDialogs::crashQuestion()
{
    QFETCH(QString, answer);
    QFETCH(bool, restart);
    MessageBoxAnswer seen;
    // The answer has to be arranged first, because the call below does not return until the box is
    // closed.
    seen.answerNext(answer, QStringLiteral("signin-crash-question.png"));
    QCOMPARE(SignInDialogs::askRestartAfterCrash(), restart);
    // Without this check, a false result could also come from a box that did not appear.
    QVERIFY(seen.shown);
    QCOMPARE(seen.text, QStringLiteral("The setup wizard crashed"));
    QCOMPARE(seen.informative, QStringLiteral("Do you want to restart it?"));
    QCOMPARE(seen.buttons.size(), 2);
    QVERIFY(seen.buttons.contains(QStringLiteral("Restart setup")));
    QVERIFY(seen.buttons.contains(QStringLiteral("Quit %1").arg(WhiteLabel::instance()->productName())));
}

void tst_SignInDialogs::accountSwitchNotice()
{
    MessageBoxAnswer seen;
    // The notice returns nothing, so there is no choice to make and an empty answer is enough to
    // close it.
    seen.answerNext(QString(), QStringLiteral("signin-account-switch.png"));
    SignInDialogs::showAccountSwitchNotice();
    QVERIFY(seen.shown);
    QCOMPARE(seen.text, QStringLiteral("Error during authorization"));
    QCOMPARE(seen.informative,
        QStringLiteral("You have logged into a different account and %1 was unable to reconfigure client. "
                       "Setup will now restart")
            .arg(WhiteLabel::instance()->productName()));
}

QTEST_MAIN(tst_SignInDialogs)
#include "tst_signindialogs.moc"
