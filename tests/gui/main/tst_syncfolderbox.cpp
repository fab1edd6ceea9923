// The sync folder's controls on the settings page: the folder chooser starts
// at home, each request holds the controls until its answer, and a failure
// is told with the reason and where the folder is.
#include "folderdialogprobe.h"
#include "hcsettings.h"
#include "main/settingspage.h"
#include "main/syncfolderbox.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

class tst_SyncFolderBox : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void theChooserStartsAtHome();
    void aRequestWaitsForItsAnswer_data();
    void aRequestWaitsForItsAnswer();
    void screenshot();
};

// HCSettings is one shared instance, so these values are the starting point of every test here and
// have to be in place before the first box or page is built.
void tst_SyncFolderBox::initTestCase()
{
    HCSettings *settings = HCSettings::instance();
    settings->setSyncSetup(true);
    settings->setSyncEnabled(true);
    settings->setSyncFolderLocation(QDir::homePath() + QStringLiteral("/Harvo Sync"));
}

void tst_SyncFolderBox::theChooserStartsAtHome()
{
    // The current folder is moved away from home, otherwise a chooser that merely starts in the
    // current folder would pass as well.
    QTemporaryDir elsewhere;
    const QString started = QDir::currentPath();
    QVERIFY(QDir::setCurrent(elsewhere.path()));
    SyncFolderBox box;
    box.show();
    QSignalSpy moves(&box, &SyncFolderBox::moveSyncTo);
    const QString startFolder = folderDialogStart(box.moveButton());
    // The old folder is restored before the checks because a failing QVERIFY leaves the function
    // at once. It also takes the process out of the temporary folder before that is removed.
    QDir::setCurrent(started);
    QVERIFY2(!startFolder.isEmpty(), "no folder dialog showed");
    QCOMPARE(startFolder, QDir::homePath());
    // Cancelled: nothing asked, nothing held.
    QCOMPARE(moves.size(), 0);
    QVERIFY(!box.isWaiting() && box.moveButton()->isEnabled());
}

void tst_SyncFolderBox::aRequestWaitsForItsAnswer_data()
{
    QTest::addColumn<bool>("move"); // else sync is turned off
    // The error code travels as an int and is turned back into Error::ErrorType when the result is
    // built. Zero is used as success, which then carries no reason text.
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("told"); // start of the title, empty: nothing told
    QTest::newRow("move done") << true << int(Error::NoError) << QString();
    QTest::newRow("move refused") << true << int(Error::AlreadyExists) << "The sync folder was not moved";
    QTest::newRow("off done") << false << int(Error::NoError) << QString();
    QTest::newRow("off failed") << false << int(Error::InvalidState) << "Sync was not turned off";
}

void tst_SyncFolderBox::aRequestWaitsForItsAnswer()
{
    QFETCH(bool, move);
    QFETCH(int, answer);
    QFETCH(QString, told);
    // The "off done" row leaves sync disabled in the shared settings, so each row switches it on
    // again before its box is built.
    HCSettings::instance()->setSyncEnabled(true);
    SyncFolderBox box;
    QStringList messages;
    // Messages and the folder choice go through these replacements, so a click returns without a
    // dialog that waits for a user. Title and text are joined with a bar to be checked as one
    // string.
    box.setTell([&messages](const QString &title, const QString &text) { messages << title + "|" + text; });
    box.setChooser([] { return QStringLiteral("/elsewhere"); });
    QSignalSpy moves(&box, &SyncFolderBox::moveSyncTo);
    QSignalSpy toggles(&box, &SyncFolderBox::syncToggled);
    if (move)
        box.moveButton()->click();
    else
        box.enabledBox()->click();
    // Exactly one of the two signals may fire: a move must not toggle sync, and a toggle must not
    // move the folder.
    QCOMPARE(moves.size(), move ? 1 : 0);
    QCOMPARE(toggles.size(), move ? 0 : 1);
    if (move)
        QCOMPARE(moves.first().first().toString(), QStringLiteral("/elsewhere"));
    else
        QCOMPARE(toggles.first().first().toBool(), false);
    // A second request cannot overtake the first.
    QVERIFY(box.isWaiting());
    // Both controls are held whichever of them made the request, so a move cannot start while a
    // toggle is pending, nor the reverse.
    QVERIFY(!box.moveButton()->isEnabled() && !box.enabledBox()->isEnabled());

    const Error err(Error::ErrorType(answer), answer ? QStringLiteral("The reason") : QString());
    if (move) {
        box.syncMoveResult(err);
    } else {
        // On success the setting changes before the result is handed over. On failure it stays
        // true, so the box that the click unticked must be ticked again to pass the comparison
        // with the setting below.
        if (answer == int(Error::NoError))
            HCSettings::instance()->setSyncEnabled(false);
        box.syncToggleResult(err);
    }
    QVERIFY(!box.isWaiting());
    QVERIFY(box.moveButton()->isEnabled() && box.enabledBox()->isEnabled());
    QCOMPARE(box.enabledBox()->isChecked(), HCSettings::instance()->isSyncEnabled());
    if (told.isEmpty()) {
        QVERIFY2(messages.isEmpty(), qPrintable(messages.join('\n')));
        return;
    }
    QCOMPARE(messages.size(), 1);
    // The bar fixes where the title ends, so a match needs the whole title and a text that begins
    // with the reason, as in "Sync was not turned off|The reason".
    QVERIFY2(messages.first().startsWith(told + "|The reason"), qPrintable(messages.first()));
    // A refused move also has to name the folder still in use, written with the platform's own
    // separators.
    if (move)
        QVERIFY(messages.first().contains(
            QDir::toNativeSeparators(HCSettings::instance()->syncFolderLocation())));
}

void tst_SyncFolderBox::screenshot()
{
    HCSettings::instance()->setSyncEnabled(true);
    SettingsPage page;
    page.resize(640, 520);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QVERIFY(page.grab().save(QCoreApplication::applicationDirPath() + QStringLiteral("/syncfolderbox.png")));
    // No result is handed back after this click, so the second picture is taken while the move
    // request is waiting.
    page.syncFolderBox()->setChooser([] { return QStringLiteral("/elsewhere"); });
    page.syncFolderBox()->moveButton()->click();
    QVERIFY(page.grab().save(
        QCoreApplication::applicationDirPath() + QStringLiteral("/syncfolderbox-moving.png")));
}

QTEST_MAIN(tst_SyncFolderBox)
#include "tst_syncfolderbox.moc"
