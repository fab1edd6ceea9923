/*
 * Checks that RsaCrypt turns a short text into one 256-byte block and back, and that it refuses
 * what it cannot handle. A block made by one object must open in another, so all objects have to
 * share the same key. Refusal shows as an empty result, which is also what an enciphered empty
 * text gives back.
 */
#include "rsacrypt.h"

#include <QtTest>

#include <openssl/evp.h>
#include <openssl/rsa.h>

class TestRsaCrypt : public QObject
{
    Q_OBJECT
private slots:
    void roundTrip_data();
    void roundTrip();
    void refusesTooLong();
    void stopsAtZeroByte();
    void paddingIsRandom();
    void rejectsBadBlocks_data();
    void rejectsBadBlocks();
    void rejectsOtherKey();
};

void TestRsaCrypt::roundTrip_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("ascii") << QByteArray("hunter2");
    QTest::newRow("utf8") << QString::fromUtf8("pässwörd ✓").toUtf8();
    // The padding takes 11 bytes and the text is stored with a closing zero byte: 244 + 1 + 11 =
    // 256.
    QTest::newRow("244 bytes fill the block") << QByteArray(244, 'x');
}

void TestRsaCrypt::roundTrip()
{
    QFETCH(QByteArray, text);
    RsaCrypt crypt;
    const QByteArray block = crypt.encrypt(text);
    QCOMPARE(block.size(), 256);
    // An empty array counts as contained in any block, so the empty row looks for four fixed bytes
    // instead.
    QVERIFY(!block.contains(text.isEmpty() ? QByteArray("\x01\x02\x03\x04") : text));
    // A fresh object, as every settings operation makes one.
    RsaCrypt other;
    QCOMPARE(other.decrypt(block), text);
}

void TestRsaCrypt::refusesTooLong()
{
    RsaCrypt crypt;
    // The length in the message includes the closing zero byte: 245 + 1 = 246.
    QTest::ignoreMessage(QtCriticalMsg, "Message too long 246 256");
    QVERIFY(crypt.encrypt(QByteArray(245, 'x')).isEmpty());
    QTest::ignoreMessage(QtCriticalMsg, "Message too long 301 256");
    QVERIFY(crypt.encrypt(QByteArray(300, 'x')).isEmpty());
}

void TestRsaCrypt::stopsAtZeroByte()
{
    RsaCrypt crypt;
    // Only the part before the zero byte counts, also for the length limit.
    const QByteArray text = QByteArray("abc") + '\0' + QByteArray(300, 'y');
    const QByteArray block = crypt.encrypt(text);
    QCOMPARE(block.size(), 256);
    QCOMPARE(crypt.decrypt(block), QByteArray("abc"));
}

void TestRsaCrypt::paddingIsRandom()
{
    RsaCrypt crypt;
    // Random padding makes equal texts give different blocks, so stored blocks do not show that
    // two passwords are equal.
    const QByteArray first = crypt.encrypt("same");
    const QByteArray second = crypt.encrypt("same");
    QVERIFY(first != second);
    QCOMPARE(crypt.decrypt(first), QByteArray("same"));
    QCOMPARE(crypt.decrypt(second), QByteArray("same"));
}

void TestRsaCrypt::rejectsBadBlocks_data()
{
    RsaCrypt crypt;
    const QByteArray good = crypt.encrypt("secret");
    QByteArray flipped = good;
    // XOR with a value other than zero is sure to change the byte.
    flipped[100] = static_cast<char>(flipped.at(100) ^ 0x5a);

    QTest::addColumn<QByteArray>("block");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("255 bytes") << good.left(255);
    QTest::newRow("257 bytes") << good + 'x';
    QTest::newRow("damaged") << flipped;
    QTest::newRow("zeros") << QByteArray(256, '\0');
    // Base64 turns 256 bytes into 344 characters; cut to 256 they have the right length, so the
    // length alone cannot reject them.
    QTest::newRow("not base64 decoded") << good.toBase64().left(256);
}

void TestRsaCrypt::rejectsBadBlocks()
{
    QFETCH(QByteArray, block);
    RsaCrypt crypt;
    QVERIFY(crypt.decrypt(block).isEmpty());
}

void TestRsaCrypt::rejectsOtherKey()
{
    EVP_PKEY *other = EVP_RSA_gen(2048);
    QVERIFY(other);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(other, nullptr);
    QVERIFY(EVP_PKEY_encrypt_init(ctx) > 0);
    QVERIFY(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0);
    // Seven bytes take in the closing zero, so the block is laid out as encrypt() would do it and
    // differs only in the key.
    const QByteArray text("secret", 7);
    QByteArray block(256, '\0');
    size_t len = 256;
    QVERIFY(EVP_PKEY_encrypt(ctx, reinterpret_cast<unsigned char *>(block.data()), &len,
                reinterpret_cast<const unsigned char *>(text.constData()), text.size())
        > 0);
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(other);

    RsaCrypt crypt;
    QVERIFY(crypt.decrypt(block).isEmpty());
}

QTEST_GUILESS_MAIN(TestRsaCrypt)
#include "tst_rsacrypt.moc"
