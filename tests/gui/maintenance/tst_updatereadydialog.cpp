// The update-ready dialog: its texts, every way out answering once, and the
// two values the shell reads. A picture of it is saved beside the test.
#include "maintenance/updatereadydialog.h"

#include <QLabel>
#include <QPushButton>
#include <QtTest>

// The first two tests create the dialog with new and never delete it: it has to delete itself
// after closing, which a QPointer turning null shows.
class TestUpdateReadyDialog : public QObject
{
    Q_OBJECT

private slots:
    void showsTheVersion();
    void everyWayOutAnswersOnce_data();
    void everyWayOutAnswersOnce();
    void releaseNotesOnlyForTheirProduct_data();
    void releaseNotesOnlyForTheirProduct();
};

void TestUpdateReadyDialog::showsTheVersion()
{
    auto *dialog
        = new UpdateReadyDialog(ClientVersion(3, 2, 91, 5), QStringLiteral("Marvola Zoziz"), [](bool) {});
    QPointer<UpdateReadyDialog> guard(dialog);
    dialog->show();
    // Visibility is checked further down, and a child of a window that is not shown counts as
    // hidden anyway, so the window has to be up first.
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QVERIFY(UpdateReadyDialog::isDialogOpen());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Marvola Zoziz - New version"));
    const auto *label = dialog->findChild<QLabel *>(QStringLiteral("superlabel"));
    QVERIFY(label);
    QVERIFY(label->text().contains(QStringLiteral("Marvola Zoziz version 3.2.91.5 is available")));
    QVERIFY(label->text().contains(QStringLiteral("The new version is downloaded and ready to install")));
    QCOMPARE(dialog->findChild<QPushButton *>(QStringLiteral("updateButton"))->text(),
        QStringLiteral("Restart Marvola Zoziz"));
    QCOMPARE(
        dialog->findChild<QPushButton *>(QStringLiteral("cancelButton"))->text(), QStringLiteral("Not now"));
    QVERIFY(!dialog->findChild<QWidget *>(QStringLiteral("countDownWidget"))->isVisible());
    // Equal minimum and maximum sizes mean that the user cannot resize the dialog.
    QCOMPARE(dialog->minimumSize(), dialog->maximumSize());
    QVERIFY(dialog->grab().save(
        QCoreApplication::applicationDirPath() + QStringLiteral("/update-ready-dialog.png")));
    dialog->close();
    QTRY_VERIFY(guard.isNull());
}

void TestUpdateReadyDialog::everyWayOutAnswersOnce_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<bool>("restart");
    // Enter has to act like the restart button; each way of leaving without choosing counts as
    // "not now".
    QTest::newRow("Restart") << "restart" << true;
    QTest::newRow("Enter") << "enter" << true;
    QTest::newRow("Not now") << "notnow" << false;
    QTest::newRow("close box") << "close" << false;
    QTest::newRow("Escape") << "escape" << false;
}

void TestUpdateReadyDialog::everyWayOutAnswersOnce()
{
    QFETCH(QString, way);
    QFETCH(bool, restart);
    QList<bool> answers;
    // The callback writes into a local list, so the list has to outlive the dialog.
    auto *dialog = new UpdateReadyDialog(ClientVersion(4, 0, 0, 1), QStringLiteral("Marvola Zoziz"),
        [&answers](bool now) { answers.append(now); });
    QPointer<UpdateReadyDialog> guard(dialog);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    if (way == QLatin1String("restart"))
        dialog->findChild<QPushButton *>(QStringLiteral("updateButton"))->click();
    else if (way == QLatin1String("notnow"))
        dialog->findChild<QPushButton *>(QStringLiteral("cancelButton"))->click();
    else if (way == QLatin1String("enter"))
        QTest::keyClick(dialog, Qt::Key_Return);
    else if (way == QLatin1String("escape"))
        QTest::keyClick(dialog, Qt::Key_Escape);
    else
        dialog->close();
    // Checked before any waiting: the answer must be there when the click, key or close returns,
    // not after a later turn of the event loop.
    QCOMPARE(answers, QList<bool>({ restart }));
    // Counted in whole seconds, so a dialog time stamped later within the same second still
    // passes.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    QTRY_VERIFY(guard.isNull());
    // Counted again once the dialog is gone, because closing and destruction must not add a second
    // answer.
    QCOMPARE(answers.size(), 1);
    QVERIFY(!UpdateReadyDialog::isDialogOpen());
    QVERIFY(UpdateReadyDialog::dialogTime() >= before);
}

void TestUpdateReadyDialog::releaseNotesOnlyForTheirProduct_data()
{
    QTest::addColumn<QString>("product");
    QTest::addColumn<bool>("link");
    // The name is matched exactly, including case: "harvobox" gets the link while "Harvobox" does
    // not.
    QTest::newRow("harvobox") << "harvobox" << true;
    QTest::newRow("other product") << "Marvola Zoziz" << false;
    QTest::newRow("other case") << "Harvobox" << false;
}

void TestUpdateReadyDialog::releaseNotesOnlyForTheirProduct()
{
    QFETCH(QString, product);
    QFETCH(bool, link);
    // Never shown, so it can live on the stack: the text is already complete after construction.
    UpdateReadyDialog dialog(ClientVersion(4, 0, 0, 1), product, [](bool) {});
    const QString text = dialog.findChild<QLabel *>(QStringLiteral("superlabel"))->text();
    // The words and the anchor are checked separately, so neither can appear without the other.
    QCOMPARE(text.contains(QStringLiteral("Release notes")), link);
    QCOMPARE(text.contains(QStringLiteral("<a href=")), link);
}

QTEST_MAIN(TestUpdateReadyDialog)
#include "tst_updatereadydialog.moc"
