// The question for another backup folder name accepts only a name the
// service can take and that differs from the refused one.
#include "main/newnamedialog.h"

#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

class tst_NewNameDialog : public QObject
{
    Q_OBJECT
private slots:
    void onlyAUsableOtherNameCanBeAdded_data();
    void onlyAUsableOtherNameCanBeAdded();
};

// Each row gives the typed text, whether the add button should be enabled, and what name() should
// return. That name is trimmed even when it is refused: "  photos " comes back as "photos", and
// three blanks come back as an empty string.
void tst_NewNameDialog::onlyAUsableOtherNameCanBeAdded_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("addable");
    QTest::addColumn<QString>("name");
    QTest::newRow("the refused name") << "Photos" << false << "Photos";
    // The dialog is built with the refused name "photos" in lower case, so this row and the first
    // one both need a comparison that ignores case.
    QTest::newRow("the refused name in other letters") << "PHOTOS" << false << "PHOTOS";
    QTest::newRow("the refused name with blanks") << "  photos " << false << "photos";
    QTest::newRow("empty") << "" << false << "";
    QTest::newRow("blanks only") << "   " << false << "";
    // Both kinds of separator are refused on every platform, and the name comes back with the
    // separator still in it.
    QTest::newRow("a path") << "My/Photos" << false << "My/Photos";
    QTest::newRow("a windows path") << "My\\Photos" << false << "My\\Photos";
    QTest::newRow("another name") << "Photos 2" << true << "Photos 2";
    QTest::newRow("another name with blanks") << " Holiday " << true << "Holiday";
}

void tst_NewNameDialog::onlyAUsableOtherNameCanBeAdded()
{
    QFETCH(QString, typed);
    QFETCH(bool, addable);
    QFETCH(QString, name);
    NewNameDialog dialog(QStringLiteral("/home/anna/Pictures/photos"), QStringLiteral("photos"),
        QStringLiteral("The name we attempted to use was 'photos', but this name was already taken"));
    // Checked before any text is set, so the dialog cannot be confirmed with what it shows at
    // first.
    QVERIFY(!dialog.addButton()->isEnabled());
    dialog.nameEdit()->setText(typed);
    QCOMPARE(dialog.addButton()->isEnabled(), addable);
    QCOMPARE(dialog.name(), name);
    QCOMPARE(dialog.path(), QStringLiteral("/home/anna/Pictures/photos"));
}

QTEST_MAIN(tst_NewNameDialog)
#include "tst_newnamedialog.moc"
