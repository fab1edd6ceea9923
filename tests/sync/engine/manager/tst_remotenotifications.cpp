/*
 * Starts a real HSyncManager against a local push service, with scripted queues and a fake share
 * registry, and passes notifications straight to its two entry points, one for paths and one for
 * shares. The checks look at what was queued, at the id of the last accepted notification, at busy
 * marks and stored versions, and at the notices shown to the user. init() waits until an event is
 * running, so whatever a test adds afterwards stays waiting where it can be merged, batched and
 * inspected.
 */
#include "manager/hsyncmanager.h"
#include "remotescripted.h"

#include "db/hsyncdatabase.h"
#include "eventapi/shareregistry.h"
#include "fakeuuid.h"
#include "filters/hignorelist.h"
#include "filters/uploadedversions.h"
#include "push/hnote.h"
#include "push/hnotification.h"
#include "push/pushfixture.h"
#include "session/hsynccontext.h"
#include "sessionfixture.h"
#include "transforms/remotetransformer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using HSync::HSyncManager;
using HSync::SyncEvent;
using N = HNote::HNotification;

namespace {
const QString kRoot = QStringLiteral("/anna/Harvo/Sync");
} // namespace

class tst_RemoteNotifications : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void pathNotifications_data();
    void pathNotifications();
    void anotherUsersNotificationIsDropped();
    void repeatedNotificationQueuesOnce();
    void ownUploadEchoesEndInOneEmptyEvent();
    void reportDuringOwnUpload_data();
    void reportDuringOwnUpload();
    void reportForAFileTheRunningWorkTakes();
    void ownUploadIsHeardOnce();
    void arrivingFilesBatchIntoTheLastDownload();
    void nameFixIsAskedOnceForARedelivery();
    void shareNotifications_data();
    void shareNotifications();
    void shareNotificationWithoutUuidChangesNothing();

private:
    // Default arguments are evaluated at each call, so two notes made without an id get different
    // ones. To repeat a notification a test has to pass the same object twice.
    HNote::HNotification note(const QString &kind, int subtype, const QString &from,
        const QString &to = QString(), const QJsonObject &extra = {},
        const QString &user = QStringLiteral("anna"), const QString &actor = QStringLiteral("anna"),
        const QUuid &uuid = FakeUuid::next());
    // What was queued after the subscription's confirmation.
    QStringList queuedAfterConfirm() const;

    SyncPushFixture m_fixture;
    std::shared_ptr<RemoteFactory> m_factory;
    std::unique_ptr<SessionFixture> m_session;
    std::unique_ptr<HSyncManager> m_manager;
    std::shared_ptr<FakeShares> m_shares;
    // Kind and both texts of each notice raised, filled by the notifier set in initTestCase().
    QList<QPair<int, QString>> m_notices;
};

void tst_RemoteNotifications::initTestCase()
{
    QVERIFY(m_fixture.start());
    // The notifier is static and captures this test object, so cleanupTestCase() has to take it
    // out again before the object is destroyed.
    HSyncManager::setShareNotifier([this](int kind, const QString &first, const QString &second) {
        m_notices << qMakePair(kind, first + '|' + second);
    });
}

void tst_RemoteNotifications::cleanupTestCase()
{
    HSyncManager::setShareNotifier({});
}

void tst_RemoteNotifications::init()
{
    m_factory = std::make_shared<RemoteFactory>();
    // Installed before the manager starts, so that the manager's remote queue comes from this
    // factory; the check of m_factory->remote below confirms that it did.
    HSync::SyncEventFactory::install(m_factory);
    m_session = std::make_unique<SessionFixture>(true, QStringLiteral("anna"));
    QVERIFY(m_session->loaded);
    // The fixture is wanted for its folders and its config only. Its own context is closed and
    // released first, so the manager does not open a second one on the same config beside it.
    m_session->context->close();
    m_session->context.reset();
    m_manager = std::make_unique<HSyncManager>(
        m_fixture.service->baseUrl().toString(), QString(), QStringLiteral("web"));
    QCOMPARE(m_manager->start(m_session->config).code(), Error::NoError);
    QVERIFY(m_factory->remote);
    // Waits up to ten seconds for the first event to run. Without a running event the next one
    // would start at once, and the tests on merging and batching would find nothing waiting.
    QTRY_VERIFY_WITH_TIMEOUT(m_factory->remote->current() != nullptr, 10000);
    m_shares = std::make_shared<FakeShares>();
    // Replaced only after the start, because the context belongs to the manager and does not exist
    // earlier.
    m_manager->sessionContext()->share_registry = m_shares;
    m_notices.clear();
}

void tst_RemoteNotifications::cleanup()
{
    // init() can fail half way, leaving no manager or one without a context; stop() is called only
    // when there is something to stop.
    if (m_manager && !m_manager->isStopping() && m_manager->sessionContext())
        (void)m_manager->stop({}); // not stopping yet: not refused
    // The manager works on the session's config and folders, so it has to go first; the factory is
    // uninstalled when nothing can ask it for events any more.
    m_manager.reset();
    m_session.reset();
    HSync::SyncEventFactory::install({});
}

HNote::HNotification tst_RemoteNotifications::note(const QString &kind, int subtype, const QString &from,
    const QString &to, const QJsonObject &extra, const QString &user, const QString &actor, const QUuid &uuid)
{
    return makeNote(kind, subtype, from, to, extra, user, actor, uuid);
}

QStringList tst_RemoteNotifications::queuedAfterConfirm() const
{
    // Works on a copy, so it may be called repeatedly within a test. The confirmation is dropped
    // only from the first place, where it stands if it was recorded at all.
    QStringList added = m_factory->remote->added;
    if (!added.isEmpty() && added.first().startsWith(QLatin1String("confirm")))
        added.removeFirst();
    return added;
}

void tst_RemoteNotifications::pathNotifications_data()
{
    QTest::addColumn<int>("subtype");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QStringList>("queued");
    const QString in = kRoot + QStringLiteral("/a.txt");
    const QString in2 = kRoot + QStringLiteral("/b.txt");
    const QString other = QStringLiteral("/anna/Harvo/Other/a.txt");
    const QStringList empty { QStringLiteral("empty") };

    QTest::newRow("upload inside") << int(N::Upload) << in << QString() << QStringList { "download " + in };
    // As plain text this path starts with the root, but it resolves to "/anna/etc/passwd". It has
    // to be judged after resolving, or a notification could write outside the synced folder.
    QTest::newRow("upload through ..") << int(N::Upload) << kRoot + "/../../etc/passwd" << QString() << empty;
    // "/anna/Harvo/Sync2" starts with the same characters as the root, so the comparison must end
    // at a path separator.
    QTest::newRow("upload into a sibling root")
        << int(N::Upload) << "/anna/Harvo/Sync2/x" << QString() << empty;
    QTest::newRow("upload into another user's root")
        << int(N::Upload) << "/bob/Harvo/Sync/x" << QString() << empty;
    QTest::newRow("path shorter than the root") << int(N::Upload) << "/anna/Harvo" << QString() << empty;
    // Not even an empty event: the rows before this one name a Harvo folder, this one lies beside
    // it and is left out completely.
    QTest::newRow("backup folder of the account")
        << int(N::Upload) << "/anna/Backup/x" << QString() << QStringList();
    QTest::newRow("delete inside") << int(N::Delete) << in << QString()
                                   << QStringList { "remotedelete " + in };
    QTest::newRow("delete of a sibling") << int(N::Delete) << "/anna/Harvo/Sync2/x" << QString() << empty;
    QTest::newRow("folder created") << int(N::Folder) << kRoot + "/d" << QString()
                                    << QStringList { "remotefolder " + kRoot + "/d" };
    QTest::newRow("folder restored") << int(N::RestoreDir) << kRoot + "/d" << QString()
                                     << QStringList { "restore " + kRoot + "/d" };
    QTest::newRow("move inside") << int(N::MoveFileEvent) << in << in2
                                 << QStringList { QStringLiteral("remotemove %1 %2").arg(in, in2) };
    // Nothing local exists for the source, so only the target counts and the move acts like an
    // upload.
    QTest::newRow("move in from another folder")
        << int(N::MoveFileEvent) << other << in << QStringList { "download " + in };
    QTest::newRow("folder moved in") << int(N::MoveDir) << "/anna/Harvo/Other/d" << kRoot + "/d"
                                     << QStringList { "restore " + kRoot + "/d" };
    QTest::newRow("move out to another folder")
        << int(N::MoveFileEvent) << in << other << QStringList { "remotedelete " + in };
    // The target resolves to "/anna/x", outside the Harvo area. Where a move to a plain neighbour
    // folder deletes the local file, this one leaves it alone.
    QTest::newRow("move out through ..") << int(N::MoveFileEvent) << in << kRoot + "/../../x" << empty;
    QTest::newRow("move to another user's root")
        << int(N::MoveFileEvent) << in << "/bob/Harvo/Sync/a.txt" << empty;
    QTest::newRow("move from a sibling root")
        << int(N::MoveFileEvent) << "/anna/Harvo/Sync2/a" << in << QStringList { "download " + in };
    // The copied file is downloaded at its new path; the source stays as it is and gets no event.
    QTest::newRow("copy inside") << int(N::Copy) << in << in2 << QStringList { "download " + in2 };
    QTest::newRow("copy to a sibling root") << int(N::Copy) << in << "/anna/Harvo/Sync2/b" << empty;
    QTest::newRow("folder copied inside")
        << int(N::CopyDir) << kRoot + "/d" << kRoot + "/e" << QStringList { "restore " + kRoot + "/e" };
    // Three steps up from "e" lead to "/anna", so the copy would land in "/anna/x" and is not
    // fetched.
    QTest::newRow("folder copied through ..")
        << int(N::CopyDir) << kRoot + "/d" << kRoot + "/e/../../../x" << empty;

    // Names this client refuses, and what lies in folders so named, never
    // arrive; a move to such a name leaves the local item where it is.
    const QStringList none;
    QTest::newRow("refused: tmp file uploaded") << int(N::Upload) << kRoot + "/H/x.tmp" << QString() << none;
    QTest::newRow("refused: file uploaded into a tmp folder")
        << int(N::Upload) << kRoot + "/tmpdir.tmp/inner.txt" << QString() << none;
    QTest::newRow("refused: tmp folder created")
        << int(N::Folder) << kRoot + "/tmpdir.tmp" << QString() << none;
    QTest::newRow("refused: folder restored inside a tmp folder")
        << int(N::RestoreDir) << kRoot + "/x.tmp/d" << QString() << none;
    QTest::newRow("refused: copied into a tmp folder")
        << int(N::Copy) << in << kRoot + "/x.tmp/b.txt" << none;
    QTest::newRow("refused: folder copied to a tmp name")
        << int(N::CopyDir) << kRoot + "/d" << kRoot + "/d.tmp" << none;
    QTest::newRow("refused: moved to a tmp name") << int(N::MoveFileEvent) << in << kRoot + "/a.tmp" << none;
    QTest::newRow("refused: moved into a tmp folder")
        << int(N::MoveFileEvent) << in << kRoot + "/tmpdir.tmp/a.txt" << none;
    // A colon separates drive and stream names on Windows, so it cannot be part of a file name
    // there.
    QTest::newRow("refused: moved to a name with a colon")
        << int(N::MoveFileEvent) << in << kRoot + "/a.txt:x" << none;
    QTest::newRow("refused: folder moved to a name with a colon")
        << int(N::MoveDir) << kRoot + "/B" << kRoot + "/B:x" << none;
    // "con" is a device name on Windows. It is refused as a parent folder too, although the last
    // part of the path, "B", is a fine name.
    QTest::newRow("refused: folder moved into a reserved folder")
        << int(N::MoveDir) << kRoot + "/B" << kRoot + "/con/B" << none;
    // A refused source never had a local counterpart, so the move counts as an arrival: a file is
    // downloaded, and in the next row a folder is restored.
    QTest::newRow("refused: moved from a tmp name")
        << int(N::MoveFileEvent) << kRoot + "/a.tmp" << in << QStringList { "download " + in };
    QTest::newRow("refused: folder moved from a tmp name")
        << int(N::MoveDir) << kRoot + "/d.tmp" << kRoot + "/d" << QStringList { "restore " + kRoot + "/d" };
    // The refusal concerns arrivals only. A delete passes even for such a name, since it creates
    // nothing.
    QTest::newRow("refused: tmp file deleted") << int(N::Delete) << kRoot + "/x.tmp" << QString()
                                               << QStringList { "remotedelete " + kRoot + "/x.tmp" };
}

void tst_RemoteNotifications::pathNotifications()
{
    QFETCH(int, subtype);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QStringList, queued);
    HNote::HNotification n = note(QStringLiteral("PATH"), subtype, from, to);
    // Makes sure that the note carries the subtype of the row; otherwise a wrong result would be
    // blamed on the manager.
    QCOMPARE(n.subtype(), subtype);
    m_manager->add_remote_event(n);
    QCOMPARE(queuedAfterConfirm(), queued);
}

void tst_RemoteNotifications::anotherUsersNotificationIsDropped()
{
    HNote::HNotification n = note(QStringLiteral("PATH"), N::Upload, kRoot + QStringLiteral("/a.txt"),
        QString(), {}, QStringLiteral("bob"), QStringLiteral("bob"));
    m_manager->add_remote_event(n);
    QCOMPARE(queuedAfterConfirm(), QStringList());
    // A dropped notification must not become the last one seen, which is reserved for those of the
    // account itself.
    QVERIFY(m_manager->lastNoteUuid() != n.uuid());
}

void tst_RemoteNotifications::repeatedNotificationQueuesOnce()
{
    HNote::HNotification n = note(QStringLiteral("PATH"), N::Delete, kRoot + QStringLiteral("/a.txt"));
    m_manager->add_remote_event(n);
    // The same object and so the same id: a second delivery is recognised by it and queues
    // nothing.
    m_manager->add_remote_event(n);
    QCOMPARE(queuedAfterConfirm().size(), 1);
    QCOMPARE(m_manager->lastNoteUuid(), n.uuid());
}

void tst_RemoteNotifications::ownUploadEchoesEndInOneEmptyEvent()
{
    const auto ignore = m_manager->sessionContext()->ignore_list;
    // Both paths are marked as being uploaded by this client, which is what makes the two reports
    // below echoes and not news. They carry no checksum, so the mark alone decides.
    for (const QString name : { "a.txt", "b.txt" })
        ignore->addBusyPath(kRoot + '/' + name, HSync::BusyUpload);
    HNote::HNotification first = note(QStringLiteral("PATH"), N::Upload, kRoot + QStringLiteral("/a.txt"));
    HNote::HNotification second = note(QStringLiteral("PATH"), N::Upload, kRoot + QStringLiteral("/b.txt"));
    m_manager->add_remote_event(first);
    m_manager->add_remote_event(second);
    QCOMPARE(queuedAfterConfirm(), QStringList { QStringLiteral("empty") });
    auto *merged = static_cast<RemoteEvent *>(m_factory->remote->queuedEmptyEvent());
    // The first echo gives the event its id, the second is added to raised, so both notifications
    // are accounted for by a single event.
    QCOMPARE(merged->uuid(), HUuid(first.uuid()));
    QCOMPARE(merged->raised, QList<HUuid> { second.uuid() });
}

void tst_RemoteNotifications::reportDuringOwnUpload_data()
{
    QTest::addColumn<QString>("uploaded"); // what our finished upload left; empty while it runs
    QTest::addColumn<QString>("earlier"); // what an earlier upload of the path stored
    QTest::addColumn<QString>("reported");
    QTest::addColumn<QStringList>("queued");
    QTest::addColumn<bool>("busyAfter");
    // Three different checksums in the form of an MD5 in hex: that of the latest upload, that of
    // another device, and that of an earlier, shorter upload.
    const QString ours = QStringLiteral("0123456789abcdef0123456789abcdef");
    const QString theirs = QStringLiteral("fedcba9876543210fedcba9876543210");
    const QString shorter = QStringLiteral("00112233445566778899aabbccddeeff");
    // Ends in a space because the rows append the reported checksum, which the race event carries
    // along for its later decision.
    const QString race = QStringLiteral("uploadrace ") + kRoot + QStringLiteral("/big.bin ");
    const QStringList empty { QStringLiteral("empty") };
    QTest::newRow("another version while ours is sent")
        << QString() << QString() << theirs << QStringList { race + theirs } << true;
    // Our upload has ended with a known checksum and the report differs from it, so somebody else
    // stored a version in between. Our own echo is still to come, so the mark stays.
    QTest::newRow("another version before our echo")
        << ours << QString() << theirs << QStringList { race + theirs } << true;
    // Ours or not can only be told once our upload has ended.
    QTest::newRow("a report before our upload ended")
        << QString() << QString() << ours << QStringList { race + ours } << true;
    // The only row in which the checksums prove the last upload's own echo; the path is released
    // and nothing is left to decide.
    QTest::newRow("our own echo") << ours << QString() << ours << empty << false;
    // With nothing to compare, the report is taken for our echo, and the busy mark is used up by
    // it.
    QTest::newRow("a report without checksum") << QString() << QString() << QString() << empty << false;
    // A file still being written went up once shorter; that echo comes late.
    QTest::newRow("an earlier upload's echo while the next is sent")
        << QString() << shorter << shorter << empty << true;
    // The finished upload left another checksum, yet the report matches a version we stored
    // before. It is no race, and the mark waits on for the echo of the last upload.
    QTest::newRow("an earlier upload's echo after the last one ended")
        << ours << shorter << shorter << empty << true;
    // Knowing an earlier version excuses only a report of that very version; any other checksum
    // still leads to a race.
    QTest::newRow("another version beside an earlier upload")
        << QString() << shorter << theirs << QStringList { race + theirs } << true;
}

void tst_RemoteNotifications::reportDuringOwnUpload()
{
    QFETCH(QString, uploaded);
    QFETCH(QString, earlier);
    QFETCH(QString, reported);
    QFETCH(QStringList, queued);
    QFETCH(bool, busyAfter);
    const QString path = kRoot + QStringLiteral("/big.bin");
    const auto ignore = m_manager->sessionContext()->ignore_list;
    const auto versions = m_manager->sessionContext()->uploaded_versions;
    QVERIFY(versions);
    // Follows the course of an upload: the path is marked first, and only a finished upload leaves
    // its checksum, both on the mark and in the list of stored versions. A row with an empty
    // "uploaded" stops before that and so stands for an upload still running.
    ignore->addBusyPath(path, HSync::BusyUpload);
    if (!earlier.isEmpty())
        versions->add(path, earlier);
    if (!uploaded.isEmpty()) {
        ignore->setUploadedChecksum(path, uploaded);
        versions->add(path, uploaded);
    }
    QJsonObject data;
    // The key is left out altogether for an empty value, so that row tests a report without
    // checksum, not one with an empty checksum.
    if (!reported.isEmpty())
        data.insert(QStringLiteral("md5"), reported);
    HNote::HNotification n = note(QStringLiteral("PATH"), N::Upload, path, QString(), data);
    m_manager->add_remote_event(n);
    QCOMPARE(queuedAfterConfirm(), queued);
    // Only the echo of the last upload consumes the registration; the race
    // event decides later.
    QCOMPARE(ignore->isBusy(path, HSync::BusyUpload), busyAfter);
}

void tst_RemoteNotifications::reportForAFileTheRunningWorkTakes()
{
    // The running work takes the file as it stands here, its upload not yet
    // begun: another device's version reported now is settled after it.
    const QString path = kRoot + QStringLiteral("/taken.bin");
    const QString theirs = QStringLiteral("fedcba9876543210fedcba9876543210");
    ScriptedEvent *running = m_factory->remote->current();
    QVERIFY(running);
    // The running event lists local paths, so the remote path is translated first. There is no
    // busy mark and no stored version here: the list of the running work is the only hint that an
    // upload is about to come.
    running->paths << m_manager->sessionContext()->localPathFor(path);
    QJsonObject data { { QStringLiteral("md5"), theirs } };
    HNote::HNotification n = note(QStringLiteral("PATH"), N::Upload, path, QString(), data);
    m_manager->add_remote_event(n);
    QCOMPARE(queuedAfterConfirm(), QStringList { QStringLiteral("uploadrace %1 %2").arg(path, theirs) });
}

void tst_RemoteNotifications::ownUploadIsHeardOnce()
{
    // Long after our upload's busy mark: its echo is still ours, but the
    // same bytes stored there again are another device's doing.
    const QString path = kRoot + QStringLiteral("/rec.bin");
    const QString stored = QStringLiteral("00112233445566778899aabbccddeeff");
    // Only the stored version is recorded, without a busy mark, so the echo has to be recognised
    // by its checksum alone.
    m_manager->sessionContext()->uploaded_versions->add(path, stored);
    // The row of what went up knows the revision it came from, not yet the new one.
    const auto db = m_manager->sessionContext()->database;
    const QString local = m_manager->sessionContext()->localPathFor(path);
    HSyncFile row { QFileInfo(local) };
    row.setRemotePath(path);
    row.setChecksum(stored);
    // Revision 4 is what the row held before the upload; the echo reports 7, and the row must move
    // on to it.
    row.setRevision(4);
    row.setState(UpdatedFileState);
    QVERIFY(db->insertFile(row));
    QJsonObject data { { QStringLiteral("md5"), stored },
        { QStringLiteral("revision"), QStringLiteral("7") } };
    HNote::HNotification echo = note(QStringLiteral("PATH"), N::Upload, path, QString(), data);
    m_manager->add_remote_event(echo);
    QCOMPARE(queuedAfterConfirm(), QStringList { QStringLiteral("empty") });
    // The echo queues no work but is not without effect: the revision goes from 4 to 7 in the
    // database, so the row matches what the service now holds.
    QCOMPARE(db->getFileByLocalPath(local).revision(), 7);
    // Same path, checksum and revision but a new id, so it is not dropped as a redelivery. The
    // first echo has used up the stored version, which leaves a download as the answer.
    HNote::HNotification again = note(QStringLiteral("PATH"), N::Upload, path, QString(), data);
    m_manager->add_remote_event(again);
    // The extra parentheses are needed because the preprocessor would split the macro's argument
    // at the comma inside the braces.
    QCOMPARE(queuedAfterConfirm(), (QStringList { QStringLiteral("empty"), "download " + path }));
}

void tst_RemoteNotifications::arrivingFilesBatchIntoTheLastDownload()
{
    // All three arrive while another event runs, so the download of "a" is still waiting when the
    // others come in.
    for (const QString name : { "a", "b", "c" }) {
        HNote::HNotification n = note(QStringLiteral("PATH"), N::Upload, kRoot + '/' + name);
        m_manager->add_remote_event(n);
    }
    QCOMPARE(queuedAfterConfirm(), QStringList { "download " + kRoot + "/a" });
    // "b" and "c" add no events of their own; they are held by the waiting download in the order
    // in which they arrived.
    QCOMPARE(static_cast<RemoteEvent *>(m_factory->remote->lastQueuedEvent())->held,
        (QStringList { kRoot + "/b", kRoot + "/c" }));
}

void tst_RemoteNotifications::nameFixIsAskedOnceForARedelivery()
{
    const auto renamer = transforms::remotetransformer::instance();
    // The renamer is shared by the whole process and may hold requests from elsewhere, so the test
    // compares with the count before and not with zero.
    const int before = renamer->pending_count();
    // A decomposed name: the service is asked for its composed form.
    const QString decomposed = QString::fromUtf8("/e\xcc\x81.txt");
    HNote::HNotification n = note(QStringLiteral("PATH"), N::Upload, kRoot + decomposed);
    m_manager->add_remote_event(n);
    m_manager->add_remote_event(n);
    // Two deliveries, one request: the second is recognised by its id. Nothing is queued for the
    // file under its decomposed name.
    QCOMPARE(renamer->pending_count(), before + 1);
    QCOMPARE(queuedAfterConfirm(), QStringList());
    // Outside the root the service is asked for nothing.
    HNote::HNotification outside
        = note(QStringLiteral("PATH"), N::Upload, QStringLiteral("/anna/Harvo/Sync2") + decomposed);
    m_manager->add_remote_event(outside);
    QCOMPARE(renamer->pending_count(), before + 1);
}

// "shared" tells whether the registry knows the share beforehand, "owner" who owns it, and
// "notice" the kind of message expected, 0 for none. In "calls" a %1 stands for the local folder
// of the share.
void tst_RemoteNotifications::shareNotifications_data()
{
    QTest::addColumn<int>("subtype");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("actor");
    QTest::addColumn<bool>("shared");
    QTest::addColumn<QString>("owner");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QStringList>("queued");
    QTest::addColumn<int>("notice");
    const QString docs = kRoot + QStringLiteral("/Docs");
    const QStringList none;

    // The member list sent along is not used for a share that has just started; it is registered
    // with no members and no files are fetched, as they are the account's own.
    QTest::newRow("share started elsewhere")
        << int(N::ShareInitiated) << docs << "anna" << false << "anna"
        << QStringList { "add id-7 " + QStringLiteral("%1 ") + docs + " anna []" } << none << 0;
    // Here the member list counts: "bob,,dora," becomes [bob,dora], with the empty parts dropped.
    // The files belong to someone else, so the folder is also fetched.
    QTest::newRow("invitation accepted by me")
        << int(N::ShareInviteAccepted) << docs << "anna" << false << "carl"
        << QStringList { "add id-7 " + QStringLiteral("%1 ") + docs + " carl [bob,dora]" }
        << QStringList { "restore " + docs } << 6;
    QTest::newRow("invitation of a share not mine")
        << int(N::ShareInviteAccepted) << docs << "bob" << false << "carl" << none << none << 0;
    // Only the one who accepted is added. The list in the notification also names dora, but the
    // call shows just [bob].
    QTest::newRow("member joined my share") << int(N::ShareInviteAccepted) << docs << "bob" << true << "anna"
                                            << QStringList { "update " + docs + " [bob]" } << none << 2;
    // For a member the end of the share also takes the files away, hence the remote delete. In the
    // next row the owner loses only the registration and keeps the files.
    QTest::newRow("unshared, I am a member")
        << int(N::ShareUnshared) << docs << "carl" << true << "carl" << QStringList { "clear " + docs }
        << QStringList { "remotedelete " + docs } << 7;
    QTest::newRow("unshared, I own it") << int(N::ShareUnshared) << docs << "anna" << true << "anna"
                                        << QStringList { "clear " + docs } << none << 4;
    QTest::newRow("I left") << int(N::ShareUserLeft) << docs << "anna" << true << "carl"
                            << QStringList { "remove " + docs } << QStringList { "remotedelete " + docs }
                            << 7;
    // Same notification as in the row before, but the share is no longer registered, so the leave
    // has been dealt with already and nothing is done twice.
    QTest::newRow("my leave confirmed")
        << int(N::ShareUserLeft) << docs << "anna" << false << "carl" << none << none << 0;
    QTest::newRow("member left my share") << int(N::ShareUserLeft) << docs << "bob" << true << "anna"
                                          << QStringList { "update " + docs + " []" } << none << 3;
    QTest::newRow("I was removed") << int(N::ShareUserRemoved) << docs << "anna" << true << "carl"
                                   << QStringList { "remove " + docs }
                                   << QStringList { "remotedelete " + docs } << 7;
    // The path resolves to "/anna/Harvo/Docs". The share is registered under exactly the reported
    // path, so a lookup would find it; being outside the root is what stops the call.
    QTest::newRow("share outside the root through ..") << int(N::ShareUnshared) << kRoot + "/../Docs"
                                                       << "carl" << true << "carl" << none << none << 0;
    QTest::newRow("share in another user's root") << int(N::ShareInviteAccepted) << "/bob/Harvo/Sync/Docs"
                                                  << "anna" << false << "bob" << none << none << 0;
    QTest::newRow("share in a sibling root") << int(N::ShareUserRemoved) << "/anna/Harvo/Sync2/Docs"
                                             << "anna" << true << "bob" << none << none << 0;
}

void tst_RemoteNotifications::shareNotifications()
{
    QFETCH(int, subtype);
    QFETCH(QString, path);
    QFETCH(QString, actor);
    QFETCH(bool, shared);
    QFETCH(QString, owner);
    QFETCH(QStringList, calls);
    QFETCH(QStringList, queued);
    QFETCH(int, notice);
    // Written straight into the registry's map, keyed by the remote path, so that the preparation
    // leaves no entry in calls.
    if (shared) {
        m_shares->shares.insert(path,
            HSync::SharedFolder(QStringLiteral("id-7"), m_session->local(QStringLiteral("Docs")), path, owner,
                subtype == N::ShareUserLeft && actor == QLatin1String("bob") ? QStringList { "bob" }
                                                                             : QStringList()));
    }
    // One set of details serves every row. The doubled and the trailing comma are there to check
    // that empty member names are skipped.
    const QJsonObject meta { { QStringLiteral("shareId"), QStringLiteral("id-7") },
        { QStringLiteral("owner"), owner }, { QStringLiteral("members"), QStringLiteral("bob,,dora,") } };
    HNote::HNotification n
        = note(QStringLiteral("META"), subtype, path, QString(), meta, QStringLiteral("anna"), actor);
    m_manager->add_meta_event(n);
    // Entries without a %1 come back unchanged; Qt merely logs a warning for them.
    for (QString &call : calls)
        call = call.arg(m_session->local(QStringLiteral("Docs")));
    QCOMPARE(m_shares->calls, calls);
    QCOMPARE(queuedAfterConfirm(), queued);
    // At most one notice for each notification, and only its kind is compared below, not its
    // texts.
    QCOMPARE(m_notices.size(), notice ? 1 : 0);
    if (notice)
        QCOMPARE(m_notices.first().first, notice);
}

void tst_RemoteNotifications::shareNotificationWithoutUuidChangesNothing()
{
    // The null id has to be passed explicitly, with all arguments before it, because the default
    // would supply a valid one.
    HNote::HNotification n = note(QStringLiteral("META"), N::ShareInitiated, kRoot + QStringLiteral("/Docs"),
        QString(), {}, QStringLiteral("anna"), QStringLiteral("anna"), QUuid());
    const HUuid before = m_manager->lastNoteUuid();
    m_manager->add_meta_event(n);
    // A null id must not replace the last one seen, or the manager would lose its place in the
    // sequence of notifications.
    QCOMPARE(m_manager->lastNoteUuid(), before);
    QVERIFY(m_shares->calls.isEmpty());
    // The id is valid this time but the notification is addressed to bob, so share events are
    // dropped for other users just as path events are.
    HNote::HNotification other = note(QStringLiteral("META"), N::ShareInitiated,
        kRoot + QStringLiteral("/Docs"), QString(), {}, QStringLiteral("bob"), QStringLiteral("bob"));
    m_manager->add_meta_event(other);
    QVERIFY(m_shares->calls.isEmpty());
}

QTEST_GUILESS_MAIN(tst_RemoteNotifications)
#include "tst_remotenotifications.moc"
