#include "ownedlist.h"

#include <QtTest>

namespace {

// Counts the live elements, so a test sees when the list frees one.
struct Tracked
{
    explicit Tracked(int v, int *alive)
        : value(v)
        , count(alive)
    {
        ++*count;
    }
    ~Tracked() { --*count; }
    int value;
    int *count;
};

QList<int> values(const OwnedList<Tracked> &list)
{
    QList<int> out;
    for (const Tracked *item : list)
        out.append(item->value);
    return out;
}

void fill(OwnedList<Tracked> &list, int n, int *alive)
{
    for (int i = 0; i < n; ++i)
        list.append(std::make_unique<Tracked>(i, alive));
}

} // namespace

class tst_OwnedList : public QObject
{
    Q_OBJECT

private slots:
    void moveAsQList_data();
    void moveAsQList();
    void takeAtHandsOverTheElement();
    void pointersStayValidAcrossInserts();
    void freesWhatItHolds();
};

void tst_OwnedList::moveAsQList_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::newRow("forward") << 1 << 3;
    QTest::newRow("backward") << 3 << 0;
    QTest::newRow("to the end") << 0 << 4;
    QTest::newRow("in place") << 2 << 2;
    QTest::newRow("neighbours") << 2 << 1;
}

void tst_OwnedList::moveAsQList()
{
    QFETCH(int, from);
    QFETCH(int, to);
    int alive = 0;
    OwnedList<Tracked> list;
    fill(list, 5, &alive);
    QList<int> expected { 0, 1, 2, 3, 4 };
    expected.move(from, to);
    list.move(from, to);
    QCOMPARE(values(list), expected);
    QCOMPARE(alive, 5);
}

void tst_OwnedList::takeAtHandsOverTheElement()
{
    int alive = 0;
    OwnedList<Tracked> list;
    fill(list, 3, &alive);
    Tracked *middle = list.at(1);
    {
        std::unique_ptr<Tracked> taken = list.takeAt(1);
        QCOMPARE(taken.get(), middle);
        QCOMPARE(values(list), QList<int>({ 0, 2 }));
        QCOMPARE(list.indexOf(middle), -1);
        QCOMPARE(alive, 3);
    }
    QCOMPARE(alive, 2);
}

void tst_OwnedList::pointersStayValidAcrossInserts()
{
    int alive = 0;
    OwnedList<Tracked> list;
    fill(list, 2, &alive);
    Tracked *first = list.at(0);
    for (int i = 0; i < 100; ++i)
        list.insert(0, std::make_unique<Tracked>(10 + i, &alive));
    QCOMPARE(first->value, 0);
    QCOMPARE(list.indexOf(first), 100);
    QCOMPARE(list.size(), 102);
}

void tst_OwnedList::freesWhatItHolds()
{
    int alive = 0;
    {
        OwnedList<Tracked> list;
        fill(list, 4, &alive);
        list.clear();
        QVERIFY(list.isEmpty());
        QCOMPARE(alive, 0);
        fill(list, 3, &alive);
    }
    QCOMPARE(alive, 0);
}

QTEST_GUILESS_MAIN(tst_OwnedList)
#include "tst_ownedlist.moc"
