/*
 * Checks what callers can observe of Error: fallback messages, type names, lock classification,
 * JSON conversion, reset and delivery through a queued signal. Most tests come as a pair: a slot
 * ending in _data fills a table, and Qt Test runs the slot of the same name once per row, which
 * fetches the columns by name. Codes travel through the tables as plain int and are cast to
 * Error::ErrorType, so rows can also hold numbers without an enumerator. The fixture has no data
 * members, so no test depends on values left by another.
 */
#include "error.h"

#include <QtTest>

class TestError : public QObject
{
    Q_OBJECT

private slots:
    void defaults();
    void messages_data();
    void messages();
    void names_data();
    void names();
    void locks_data();
    void locks();
    void jsonRoundTrip_data();
    void jsonRoundTrip();
    void jsonReadsBadInputSafely_data();
    void jsonReadsBadInputSafely();
    void clearResetsBothFields();
    void travelsThroughQueuedSignal();
};

void TestError::defaults()
{
    const Error none;
    QCOMPARE(none.code(), Error::NoError);
    QCOMPARE(none.message(), QStringLiteral("Great success?"));
    QCOMPARE(none.toJson().value("message").toString(), QStringLiteral("Great success?"));
    QCOMPARE(none.toJson().value("type").toInt(), 0);

    // Giving only a text selects UnkownError, not NoError, so an error built from a bare string
    // does not pass for success.
    const Error bare(QStringLiteral("disk on fire"));
    QCOMPARE(bare.code(), Error::UnkownError);
    QCOMPARE(bare.message(), QStringLiteral("disk on fire"));
}

void TestError::messages_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    // A null QString stands for "no text given" and makes message() derive its result from the
    // code.
    QTest::newRow("success") << 0 << QString() << "Great success?";
    QTest::newRow("text wins on success") << 0 << "fine" << "fine";
    QTest::newRow("exists") << 8 << QString() << "Already exists";
    QTest::newRow("missing") << 9 << QString() << "Does not exist";
    QTest::newRow("cancelled") << 14 << QString() << "Cancelled";
    QTest::newRow("timeout falls back to name") << 31 << QString() << "Error::Timeout";
    // Codes 30 and 31 both fall back to a name, but 30 comes without the "Error::" prefix here,
    // while names_data() expects "Error::NotAvailiable" for the same code.
    QTest::newRow("not available has no prefix") << 30 << QString() << "NotAvailiable";
    QTest::newRow("smiley") << 41 << QString() << "Error::NotReallyAnError ;)";
    // 53 directly follows 52, which still has a name in names_data(), so this row and the -1 row
    // probe both outer edges of the lookup.
    QTest::newRow("unknown high") << 53 << QString() << "Unknown error 53";
    QTest::newRow("unknown negative") << -1 << QString() << "Unknown error -1";
    QTest::newRow("text wins on unknown") << 99 << "odd" << "odd";
}

void TestError::messages()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    QFETCH(QString, message);
    QCOMPARE(Error(static_cast<Error::ErrorType>(code), text).message(), message);
}

void TestError::names_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("name");
    QTest::newRow("0") << 0 << "Error::NoError";
    QTest::newRow("3") << 3 << "Error::UnkownError";
    // Names are compared character by character, so their spelling is part of the expectation.
    QTest::newRow("28") << 28 << "Error::UploadRootDissappearedDuringUploadError";
    QTest::newRow("30") << 30 << "Error::NotAvailiable";
    QTest::newRow("49") << 49 << "Error::ReadBrechLock";
    QTest::newRow("52") << 52 << "Error::Locked";
    QTest::newRow("53") << 53 << "Unknown error 53";
    QTest::newRow("-1") << -1 << "Unknown error -1";
}

void TestError::names()
{
    QFETCH(int, code);
    QFETCH(QString, name);
    QCOMPARE(errorTypeName(static_cast<Error::ErrorType>(code)), name);
}

void TestError::locks_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("lock");
    QTest::addColumn<bool>("read");
    QTest::addColumn<bool>("write");
    QTest::addColumn<bool>("breach");
    QTest::newRow("41") << 41 << false << false << false << false;
    QTest::newRow("42 write payment") << 42 << true << false << true << false;
    QTest::newRow("44 write business") << 44 << true << false << true << false;
    // Breach comes on top of the direction: 45 is a write lock and a breach, 49 a read lock and a
    // breach.
    QTest::newRow("45 write breach") << 45 << true << false << true << true;
    QTest::newRow("46 read payment") << 46 << true << true << false << false;
    QTest::newRow("49 read breach") << 49 << true << true << false << true;
    // Read and write do not exclude each other; 50 and 51 report both.
    QTest::newRow("50 termination") << 50 << true << true << true << false;
    QTest::newRow("51 termination") << 51 << true << true << true << false;
    // Despite its name, Error::Locked (52) is outside the lock group, just as 41 is on the lower
    // side.
    QTest::newRow("52 locked") << 52 << false << false << false << false;
}

void TestError::locks()
{
    QFETCH(int, code);
    // The text is filled in to show that classification rests on the code alone.
    const Error error(static_cast<Error::ErrorType>(code), QStringLiteral("text is ignored"));
    QTEST(error.isLock(), "lock");
    QTEST(error.isReadLock(), "read");
    QTEST(error.isWriteLock(), "write");
    QTEST(error.isBreachLock(), "breach");
}

void TestError::jsonRoundTrip_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("readBack");
    // toJson() writes the result of message(), so an empty text does not come back empty: code 14
    // goes out with "Cancelled" and is read back with that as its text.
    QTest::newRow("empty text becomes default") << 14 << QString() << "Cancelled";
    QTest::newRow("empty text becomes name") << 31 << QString() << "Error::Timeout";
    QTest::newRow("text kept") << 11 << "token expired" << "token expired";
    QTest::newRow("non-latin text kept") << 6 << QString::fromUtf8("Zugriff verweigert: ä/ö/日本") << QString::fromUtf8("Zugriff verweigert: ä/ö/日本");
    QTest::newRow("unknown code kept") << 77 << QString() << "Unknown error 77";
}

void TestError::jsonRoundTrip()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    QFETCH(QString, readBack);
    const Error original(static_cast<Error::ErrorType>(code), text);
    const Error back = Error::fromJson(original.toJson());
    QCOMPARE(static_cast<int>(back.code()), code);
    QCOMPARE(back.message(), readBack);
}

void TestError::jsonReadsBadInputSafely_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty object") << QByteArray("{}") << 0 << "Great success?";
    // A quoted number is not converted: "9" reads as code 0, yet the valid message beside it is
    // kept.
    QTest::newRow("type as text") << QByteArray(R"({"type":"9","message":"x"})") << 0 << "x";
    // A message that is not a string counts as absent, so the fallback for code 9 appears.
    QTest::newRow("message as number") << QByteArray(R"({"type":9,"message":5})") << 9 << "Does not exist";
    QTest::newRow("unknown code") << QByteArray(R"({"type":1000})") << 1000 << "Unknown error 1000";
}

void TestError::jsonReadsBadInputSafely()
{
    QFETCH(QByteArray, json);
    const Error error = Error::fromJson(QJsonDocument::fromJson(json).object());
    QTEST(static_cast<int>(error.code()), "code");
    QTEST(error.message(), "message");
}

void TestError::clearResetsBothFields()
{
    // Both fields start away from their defaults, since a field already at its default could not
    // show whether clear() touched it.
    Error error(Error::DatabaseError, QStringLiteral("locked"));
    error.clear();
    QCOMPARE(error, Error());
}

class ErrorSender : public QObject
{
    Q_OBJECT
signals:
    void failed(const Error &error);
};

void TestError::travelsThroughQueuedSignal()
{
    // A queued connection has to copy its argument into an event, which needs the type known to
    // the meta-object system. The second call checks that registering again does no harm.
    Error::registerMetaType();
    Error::registerMetaType();
    ErrorSender sender;
    Error received;
    // Sender and receiver share a thread, so the connection type must be explicit; the automatic
    // choice would call the lambda directly and bypass the queue.
    connect(&sender, &ErrorSender::failed, this, [&](const Error &e) { received = e; }, Qt::QueuedConnection);
    emit sender.failed(Error(Error::Timeout, QStringLiteral("slow")));
    // Nothing has arrived yet at this point; the macro runs the event loop until the values match
    // or its timeout ends.
    QTRY_COMPARE(received, Error(Error::Timeout, QStringLiteral("slow")));
}

QTEST_GUILESS_MAIN(TestError)
#include "tst_error.moc"
