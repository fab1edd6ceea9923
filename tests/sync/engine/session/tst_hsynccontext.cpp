/*
 * Tests what closing a session context lets go of, what it keeps, and how the process-wide
 * published context follows. The sessions come from SessionFixture, and context_instance is the
 * shared state: publish() sets it, get() reads it, and closing the published context empties it.
 */
#include "sessionfixture.h"

#include <QSqlDatabase>
#include <QtTest>

class TestHSyncContext : public QObject
{
    Q_OBJECT

private slots:
    void closeKeepsTheMappingAndWithdrawsThePublication()
    {
        SessionFixture s;
        QVERIFY(s.loaded);
        HSync::context_instance::publish(s.context);
        QCOMPARE(HSync::context_instance::get(), s.context);
        s.context->close();
        QVERIFY(!HSync::context_instance::get());
        QVERIFY(!s.context->database && !s.context->folder_cache && !s.context->ignore_list);
        // Both directions of the path mapping must still answer once the database, cache and
        // ignore list are gone.
        QCOMPARE(
            s.context->localPathFor(QStringLiteral("/u/Harvo/Sync/a/b")), s.local(QStringLiteral("a/b")));
        QCOMPARE(s.context->remotePathFor(s.local(QStringLiteral("a"))), QStringLiteral("/u/Harvo/Sync/a"));
    }

    void closeBreaksTheCycle()
    {
        // Declared outside the block, so it can tell after the fixture's end whether an owner is
        // left.
        std::weak_ptr<HSync::hsynccontext> weak;
        {
            SessionFixture s;
            QVERIFY(s.rooted);
            weak = s.context;
            // The folder cache holds the context; close lets both go.
        }
        QVERIFY(weak.expired());
        QVERIFY(QSqlDatabase::connectionNames().isEmpty());
    }

    void aNewSessionReplacesTheOld()
    {
        SessionFixture first;
        SessionFixture second;
        HSync::context_instance::publish(first.context);
        // Publishing another context changes what get() returns, not what an earlier caller holds.
        const std::shared_ptr<HSync::hsynccontext> heldByAnEvent = HSync::context_instance::get();
        HSync::context_instance::publish(second.context);
        QCOMPARE(HSync::context_instance::get(), second.context);
        QCOMPARE(heldByAnEvent, first.context);
        // Closing the old session leaves the new one published.
        first.context->close();
        QCOMPARE(HSync::context_instance::get(), second.context);
        second.context->close();
        QVERIFY(!HSync::context_instance::get());
    }
};

QTEST_GUILESS_MAIN(TestHSyncContext)
#include "tst_hsynccontext.moc"
