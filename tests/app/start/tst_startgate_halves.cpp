// The two halves of the start gate, answered in every order: the gate opens
// when the second of them arrives, never before.
#include "start/startgate.h"

#include <QtTest>

class tst_StartGateHalves : public QObject
{
    Q_OBJECT
private slots:
    void opensOnTheSecondHalf_data();
    void opensOnTheSecondHalf();
    void onlyTheFirstUpdateAnswerCounts();
};

void tst_StartGateHalves::opensOnTheSecondHalf_data()
{
    // Steps: u = update passed, s = set-up passed, t / f = token loaded good / bad.
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("openAfter"); // 1 where the gate opened after that step
    QTest::addColumn<bool>("tokenOk");
    QTest::newRow("update, then token") << "ut"
                                        << "01" << true;
    QTest::newRow("token, then update") << "tu"
                                        << "01" << true;
    QTest::newRow("bad token, then update") << "fu"
                                            << "01" << false;
    QTest::newRow("update, then bad token") << "uf"
                                            << "01" << false;
    QTest::newRow("set-up, then token") << "st"
                                        << "01" << true;
    // The set-up signed in, but the token's load still has the last word.
    QTest::newRow("set-up, then bad token") << "sf"
                                            << "01" << false;
    QTest::newRow("bad token, then set-up") << "fs"
                                            << "01" << true;
    QTest::newRow("token alone") << "t"
                                 << "0" << true;
    QTest::newRow("update alone") << "u"
                                  << "0" << false;
}

void tst_StartGateHalves::opensOnTheSecondHalf()
{
    QFETCH(QString, steps);
    QFETCH(QString, openAfter);
    QFETCH(bool, tokenOk);
    int opened = 0;
    StartGate gate([&opened] { ++opened; });
    QString seen;
    for (const QChar step : steps) {
        const int before = opened;
        if (step == QLatin1Char('u'))
            gate.passUpdate();
        else if (step == QLatin1Char('s'))
            gate.passSetUp();
        else
            gate.tokenLoaded(step == QLatin1Char('t'));
        seen += opened > before ? QLatin1Char('1') : QLatin1Char('0');
    }
    QCOMPARE(seen, openAfter);
    QCOMPARE(gate.tokenOk(), tokenOk);
}

void tst_StartGateHalves::onlyTheFirstUpdateAnswerCounts()
{
    StartGate gate([] {});
    QVERIFY(gate.takeUpdateAnswer());
    QVERIFY(!gate.takeUpdateAnswer());
    QVERIFY(!gate.takeUpdateAnswer());
}

QTEST_GUILESS_MAIN(tst_StartGateHalves)

#include "tst_startgate_halves.moc"
