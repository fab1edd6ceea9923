/*
 * Sends simulated mouse events to an HLabelButton and counts its signals: left and middle clicks
 * count as clicks, a right click asks for the context menu instead, and a double click is reported
 * once.
 */
#include "main/hlabelbutton.h"

#include <QSignalSpy>
#include <QtTest>

// The label that acts as a button.
class TestHLabelButton : public QObject
{
    Q_OBJECT

private slots:
    void buttons_data();
    void buttons();
    void doubleClick();
};

void TestHLabelButton::buttons_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("clicks");
    QTest::addColumn<int>("menus");
    QTest::newRow("left") << int(Qt::LeftButton) << 1 << 0;
    QTest::newRow("middle") << int(Qt::MiddleButton) << 1 << 0;
    QTest::newRow("right") << int(Qt::RightButton) << 0 << 1;
}

void TestHLabelButton::buttons()
{
    QFETCH(int, button);
    QFETCH(int, clicks);
    QFETCH(int, menus);
    HLabelButton label;
    label.resize(100, 50);
    // Away from the screen's corner, the point (10, 20) in the label lies near (210, 120) on the
    // screen, plus any window frame. At the corner the two could be equal, and the position check
    // would pass for either.
    label.move(200, 100);
    label.show();
    QVERIFY(QTest::qWaitForWindowExposed(&label));
    QSignalSpy clicked(&label, &HLabelButton::clicked);
    QSignalSpy menu(&label, &QWidget::customContextMenuRequested);
    QTest::mouseClick(&label, Qt::MouseButton(button), Qt::NoModifier, QPoint(10, 20));
    QCOMPARE(clicked.count(), clicks);
    QCOMPARE(menu.count(), menus);
    // The menu's position is on the screen, not in the label.
    if (menus)
        QCOMPARE(menu.at(0).at(0).toPoint(), label.mapToGlobal(QPoint(10, 20)));
}

void TestHLabelButton::doubleClick()
{
    HLabelButton label;
    label.show();
    QSignalSpy twice(&label, &HLabelButton::doubleClicked);
    QTest::mouseDClick(&label, Qt::LeftButton);
    QCOMPARE(twice.count(), 1);
}

QTEST_MAIN(TestHLabelButton)
#include "tst_hlabelbutton.moc"
