/*
 * Checks folder counting, the rows that show its result, the list that holds rows, and the helpers
 * for brand styles and font sizes. Counting is tested directly through count_folder_tree and then
 * through a row, which starts a count on construction and reports through counted() when its label
 * has the size. Tests that need files build them in a temporary tree of their own. The style and
 * font helpers are compared with tables of fixed values. Widgets need a QApplication, hence
 * QTEST_MAIN at the end.
 */
#include "defaultfolderwidget.h"
#include "resizeablelistwidget.h"
#include "setupcss.h"
#include "sizeutils.h"
#include "temptree.h"

#include <QCheckBox>
#include <QFile>
#include <QListWidgetItem>
#include <QtTest>

class TestFolderRows : public QObject
{
    Q_OBJECT

private slots:
    void countsWhatIsShown();
    void rowText();
    void destroyedRowStopsItsCount();
    void listFitsItsRows();
    void brandStyles_data();
    void brandStyles();
    void fontSizes_data();
    void fontSizes();
};

void TestFolderRows::countsWhatIsShown()
{
    TempTree tree;
    tree.write(QStringLiteral("a.txt"), QByteArray(10, 'a'));
    tree.write(QStringLiteral("sub/b.txt"), QByteArray(20, 'b'));
    tree.write(QStringLiteral("sub/deeper/c.txt"), QByteArray(30, 'c'));
    tree.write(QStringLiteral(".hidden"), QByteArray(1000, 'h'));
    tree.write(QStringLiteral(".cache/d.txt"), QByteArray(1000, 'd'));
    // Both links point at things already in the tree. Following them would count sub again, adding
    // 50 bytes, and a.txt again, adding 10.
    QVERIFY(QFile::link(tree.root() + QStringLiteral("/sub"), tree.root() + QStringLiteral("/loop")));
    QVERIFY(QFile::link(tree.root() + QStringLiteral("/a.txt"), tree.root() + QStringLiteral("/a-link")));
    // The flag stops the count when it is true: false here lets it run to the end, and the last
    // check passes true and gets 0 files.
    const std::atomic_bool running { false };
    const auto result = defaultfolderwidget::count_folder_tree(tree.root(), running);
    // 10 + 20 + 30 bytes in three files. The hidden file and the file in the hidden folder, 1000
    // bytes each, are left out, as are the links.
    QCOMPARE(result.files, qint64(3));
    QCOMPARE(result.bytes, qint64(60));
    const auto missing
        = defaultfolderwidget::count_folder_tree(tree.root() + QStringLiteral("/none"), running);
    QCOMPARE(missing.files, qint64(0));
    QCOMPARE(missing.bytes, qint64(0));
    const std::atomic_bool cancelled { true };
    QCOMPARE(defaultfolderwidget::count_folder_tree(tree.root(), cancelled).files, qint64(0));
}

void TestFolderRows::rowText()
{
    TempTree tree;
    tree.write(QStringLiteral("x"), QByteArray(2048, 'x'));
    defaultfolderwidget row(QStringLiteral("Documents"), tree.root());
    QVERIFY(row.isChecked());
    QCOMPARE(row.checkBox()->styleSheet(), setup_css::folder_row_css());
    // Turned off while counting, it stays off.
    row.checkBox()->setChecked(false);
    // QTRY_VERIFY runs the event loop while it waits, so the row can take in the result of its
    // count.
    QTRY_VERIFY(row.counted());
    QCOMPARE(row.checkBox()->text(), QStringLiteral("Documents - ") + formatBytes(2048));
    QVERIFY(!row.isChecked());
    QCOMPARE(row.height(), 32);

    TempTree empty;
    defaultfolderwidget emptyRow(QStringLiteral("Pictures"), empty.root());
    // An empty folder also has to finish and show a size of zero, not stay at the calculating
    // text.
    QTRY_VERIFY(emptyRow.counted());
    QCOMPARE(emptyRow.checkBox()->text(), QStringLiteral("Pictures - ") + formatBytes(0));
}

void TestFolderRows::destroyedRowStopsItsCount()
{
    // Declared outside the inner block, so the folder still exists while a count could be walking
    // it after the row is gone.
    TempTree tree;
    for (int i = 0; i < 200; ++i)
        tree.write(QStringLiteral("d%1/e/f.txt").arg(i), "x");
    {
        defaultfolderwidget row(QStringLiteral("Big"), tree.root());
        // Shows that the row is destroyed before its label has received a result.
        QVERIFY(row.checkBox()->text().endsWith(QStringLiteral("calculating size")));
    }
    // The pool is free again soon: nothing waits for a whole tree at exit.
    QVERIFY(QThreadPool::globalInstance()->waitForDone(10000));
}

void TestFolderRows::listFitsItsRows()
{
    ResizeableListWidget list;
    const QSize empty = list.sizeHint();
    // The qualified call skips the override and asks the base class: without rows the list falls
    // back to the ordinary hint.
    QCOMPARE(empty, static_cast<QListWidget &>(list).QListWidget::sizeHint());
    for (int i = 0; i < 3; ++i) {
        // Passing the list as parent adds the item to it and gives it ownership.
        auto *item = new QListWidgetItem(QStringLiteral("row %1").arg(i), &list);
        item->setSizeHint(QSize(200, 32));
    }
    // Three rows of 32 make 96, with nothing added for a frame.
    QCOMPARE(list.sizeHint().height(), 96);
    QCOMPARE(list.sizeHint().width(), list.sizeHintForColumn(0));
}

void TestFolderRows::brandStyles_data()
{
    QTest::addColumn<QString>("brand");
    QTest::addColumn<QString>("background");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("title");
    QTest::newRow("Harvobox") << "Harvobox"
                              << "rgb(69, 170, 60)"
                              << "#ffffff"
                              << "rgb(74,74,74)";
    QTest::newRow("Wendra Sky") << "Wendra Sky"
                                << "#FFE64B"
                                << "#000000"
                                << "rgb(74,74,74)";
    QTest::newRow("Velmora Zoziz") << "Velmora Zoziz"
                                   << "#1789E6"
                                   << "#ffffff"
                                   << "#18344B";
    // A name that is not known gets the same colours as Harvobox.
    QTest::newRow("unknown brand") << "Nobody"
                                   << "rgb(69, 170, 60)"
                                   << "#ffffff"
                                   << "rgb(74,74,74)";
}

void TestFolderRows::brandStyles()
{
    QFETCH(QString, brand);
    QFETCH(QString, background);
    QFETCH(QString, text);
    QFETCH(QString, title);
    const QString button = setup_css::button_css(brand);
    // The spaces inside the text are part of the comparison, so changing the layout of the
    // generated style sheet fails this check too.
    QVERIFY(button.startsWith(QStringLiteral("QPushButton:hover{        background-color: ") + background
        + QStringLiteral(";        color: ") + text + QLatin1Char(';')));
    QVERIFY(button.contains(QStringLiteral("background: transparent ") + background));
    QVERIFY(setup_css::title_css(brand).startsWith(QStringLiteral("color:") + title + QLatin1Char(';')));
}

void TestFolderRows::fontSizes_data()
{
    QTest::addColumn<double>("ratio");
    QTest::addColumn<int>("title");
    QTest::addColumn<int>("subtitle");
    QTest::addColumn<int>("boxLabel");
    // The ratio is the screen's dpi divided by 96. Up to 1.0 sizes stay as they are; the rows
    // above it shrink 30 to 16, 12 to 9 and 11 to 8, the same at 1.25 as at 2.0, so the result
    // does not follow the ratio in proportion.
    QTest::newRow("72 dpi") << 0.75 << 30 << 12 << 11;
    QTest::newRow("96 dpi") << 1.0 << 30 << 12 << 11;
    QTest::newRow("120 dpi") << 1.25 << 16 << 9 << 8;
    QTest::newRow("192 dpi") << 2.0 << 16 << 9 << 8;
}

void TestFolderRows::fontSizes()
{
    QFETCH(double, ratio);
    QTEST(scaledFontSize(30, ratio), "title");
    QTEST(scaledFontSize(12, ratio), "subtitle");
    QTEST(scaledFontSize(11, ratio), "boxLabel");
}

QTEST_MAIN(TestFolderRows)
#include "tst_folderrows.moc"
