/*
 * Checks that OwnedList orders its elements like a QList while owning them. Each Tracked element
 * raises a counter when made and lowers it when destroyed, so the tests compare both the order,
 * through values(), and the number of live elements after moving, taking out, inserting and
 * clearing.
 */
#include "ownedlist.h"

#include <QtTest>

namespace {

// Counts the live elements, so a test sees when the list frees one.
struct Tracked
{
    // The counter is borrowed and must outlive the element. A copied Tracked would lower it
    // without having raised it, so elements are handled by pointer.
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

// A list of n elements valued 0 to n - 1; the list goes before its count.
struct Filled
{
    explicit Filled(int n)
    {
        for (int i = 0; i < n; ++i)
            list.append(std::make_unique<Tracked>(i, &alive));
    }
    // Members are destroyed in reverse order, so the counter has to be declared before the list
    // whose elements write to it.
    int alive = 0;
    OwnedList<Tracked> list;
};

} // namespace

class tst_OwnedList : public QObject
{
    Q_OBJECT

private slots:
    void moveAsQList_data();
    void moveAsQList();
    void takingOut();
    void pointersStayValidAcrossInserts();
    void freesWhatItHolds();
};

void tst_OwnedList::moveAsQList_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    // QList itself supplies the expected order: moving 1 to 3 gives 0, 2, 3, 1, 4, and moving 3 to
    // 0 gives 3, 0, 1, 2, 4.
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
    Filled f(5);
    QList<int> expected { 0, 1, 2, 3, 4 };
    expected.move(from, to);
    f.list.move(from, to);
    QCOMPARE(values(f.list), expected);
    QCOMPARE(f.alive, 5);
}

void tst_OwnedList::takingOut()
{
    Filled f(3);
    Tracked *middle = f.list.at(1);
    {
        std::unique_ptr<Tracked> taken = f.list.takeAt(1);
        QCOMPARE(taken.get(), middle);
        QCOMPARE(values(f.list), QList<int>({ 0, 2 }));
        QCOMPARE(f.list.indexOf(middle), -1);
        // The element has left the list but lives on in taken, so the count drops to 2 only when
        // the block ends.
        QCOMPARE(f.alive, 3);
    }
    QCOMPARE(f.alive, 2);
    QVERIFY(f.list.removeOne(f.list.at(0)));
    int others = 0;
    // The stranger has a counter of its own, so it does not disturb f.alive.
    const Tracked stranger(9, &others);
    QVERIFY(!f.list.removeOne(&stranger));
    QCOMPARE(values(f.list), QList<int>({ 2 }));
    QCOMPARE(f.alive, 1);
}

void tst_OwnedList::pointersStayValidAcrossInserts()
{
    Filled f(2);
    Tracked *first = f.list.at(0);
    // Each insert at the front pushes the first element back by one, so it ends at index 100 of
    // 102 while its address stays the same.
    for (int i = 0; i < 100; ++i)
        f.list.insert(0, std::make_unique<Tracked>(10 + i, &f.alive));
    QCOMPARE(first->value, 0);
    QCOMPARE(f.list.indexOf(first), 100);
    QCOMPARE(f.list.size(), 102);
}

void tst_OwnedList::freesWhatItHolds()
{
    Filled f(4);
    f.list.clear();
    QVERIFY(f.list.isEmpty());
    QCOMPARE(f.alive, 0);
    int alive = 0;
    {
        OwnedList<Tracked> list;
        list.append(std::make_unique<Tracked>(1, &alive));
        list.insert(0, std::make_unique<Tracked>(0, &alive));
        QCOMPARE(alive, 2);
    }
    QCOMPARE(alive, 0);
}

QTEST_GUILESS_MAIN(tst_OwnedList)
#include "tst_ownedlist.moc"
