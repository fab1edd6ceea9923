// A first start whose sign-in program crashes: the user is asked whether to
// restart it, a restart starts it again, and quitting ends the application.
#include "fakeoidchandler.h"
#include "fakeservice.h"
#include "harvoclient.h"
#include "login/login.h"
#include "messageboxanswer.h"
#include "whitelabel.h"

#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Puts a crashing shell script in place of the sign-in program and follows a HarvoClient through
// two crashes, answering the first question with a restart and the second with quit. The script
// runs in its own process, so it reports its starts through a file in m_dir, which wizardStarts()
// counts. The client runs inside a local event loop whose exit code tells a normal quit from a
// timeout.
class tst_StartSetupCrash : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void crashedWizardIsRestartedOrQuitOnRequest();

private:
    int wizardStarts() const;

    FakeService m_service;
    QTemporaryDir m_dir;
};

void tst_StartSetupCrash::initTestCase()
{
    QVERIFY(m_service.start(FakeService::Scheme::Http));
    m_service.addHandler(std::make_shared<FakeOidcHandler>(
        QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_service.baseUrl().port()))));
    qputenv("HARVO_SERVICE_HOST", QByteArray("127.0.0.1:") + QByteArray::number(m_service.baseUrl().port()));
    // A sign-in program that crashes as soon as it runs, counting its starts.
    QFile wizard(m_dir.filePath(QStringLiteral("entryway")));
    QVERIFY(wizard.open(QIODevice::WriteOnly));
    // The line is appended before the signal ends the script, so crashed runs count too: two runs
    // leave two lines and wizardStarts() returns 2.
    wizard.write("#!/bin/sh\necho started >> \"$WIZARD_STARTS\"\nkill -SEGV $$\n");
    // Flushes the script and gives up the write handle; Linux refuses to execute a file that is
    // still open for writing.
    wizard.close();
    QVERIFY(wizard.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("WIZARD_STARTS"), m_dir.filePath(QStringLiteral("starts")));
    hauth::login::instance()->set_program(wizard.fileName());
    hauth::login::instance()->set_program_environment(env);
}

int tst_StartSetupCrash::wizardStarts() const
{
    QFile starts(m_dir.filePath(QStringLiteral("starts")));
    // No file means the program never ran.
    return starts.open(QIODevice::ReadOnly) ? starts.readAll().count('\n') : 0;
}

void tst_StartSetupCrash::crashedWizardIsRestartedOrQuitOnRequest()
{
    HarvoClient client;
    MessageBoxAnswer first;
    MessageBoxAnswer second;
    first.answerNext(QStringLiteral("Restart setup"), QStringLiteral("setup-crash-question.png"));
    QEventLoop loop;
    // A quit of the application ends this loop with 0, so 99 can only mean that time ran out.
    QTimer::singleShot(30000, &loop, [&loop] { loop.exit(99); });
    // Deferred until the loop runs, because a quit issued before exec() would not end it.
    QTimer::singleShot(0, &client, [&client] { client.start(); });
    // The second question comes only after the restarted program crashed too.
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        if (!first.shown)
            return;
        // Stopped first so that the second answer is set up just once.
        poll.stop();
        second.answerNext(QStringLiteral("Quit %1").arg(WhiteLabel::instance()->productName()),
            QStringLiteral("setup-crash-question-2.png"));
    });
    poll.start(20);
    QCOMPARE(loop.exec(), 0);
    QVERIFY(first.shown);
    QVERIFY(second.shown);
    QCOMPARE(first.text, QStringLiteral("The setup wizard crashed"));
    // The first run and the restart; quitting must not add a third.
    QCOMPARE(wizardStarts(), 2);
    QVERIFY(!hauth::login::isRunning());
}

QTEST_MAIN(tst_StartSetupCrash)
#include "tst_startsetupcrash.moc"
