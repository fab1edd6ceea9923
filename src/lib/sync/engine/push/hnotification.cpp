/*
 * Turns one push frame into a notification record and answers questions about it. fromText first
 * tries FrameReader, which fills one EventMembers for the "EVENT" object and one for its "D" in a
 * single pass. When that gives up, the QByteArray constructor checks for repeated keys and fills
 * the same structures through Qt's JSON reader and membersOf. Both ways meet in
 * HNotification::read, which converts the texts and makes the one payload that fits the type.
 * Views in EventMembers may point into the frame, so the frame must outlive that call.
 */
#include "push/hnotification.h"

#include "push/jsonkeys.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QVarLengthArray>
#include <QtAlgorithms>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <iterator>
#include <list>
#include <vector>

namespace HNote {

namespace {

// Ties a subtype code to the name subtypeName returns and to the wire texts subtypeOf looks for. A
// row without texts is never found from a wire text: "RESTORE", for instance, belongs to code 3
// and not to code 4.
struct SubtypeRow
{
    int code;
    const char *name;
    // Wire texts; compared without regard to case unless exact.
    QList<const char *> texts;
    bool exact;
};

const QList<SubtypeRow> &subtypeTable()
{
    // Built on the first call and shared from then on; the language makes that first construction
    // thread-safe, and nothing changes the table afterwards.
    static const QList<SubtypeRow> table = {
        { 0, "UnsupportedSubEventType", {}, false },
        { 1, "Delete", { "DELETE", "DELETE_DIR" }, false },
        { 2, "HardDelete", { "HARD_DELETE_DIR", "HARD_DELETE_FILE" }, false },
        { 3, "Upload", { "NEW_UPLOAD", "RESTORE", "PARTIAL_UPLOAD" }, false },
        { 4, "Restore", {}, false },
        { 5, "Copy", { "INTERN_COPY", "COPY" }, false },
        { 6, "CopyDir", { "COPY_DIR" }, false },
        { 7, "MoveDir", { "MOVE_DIR" }, false },
        { 8, "MoveFileEvent", { "MOVE_FILE" }, false },
        { 9, "Folder", { "CREATE_DIR" }, false },
        { 10, "RestoreDir", { "RESTORE_DIR" }, false },
        { 11, "FolderShared", { "FOLDERSHARE_MOUNTED" }, false },
        { 12, "DeleteDevice", { "DELETE_DEVICE" }, false },
        { 13, "HARD_DELETE_MP", { "HARD_DELETE_MP" }, false },
        { 14, "ShareEvent", {}, false },
        { 15, "UnshareEvent", {}, false },
        { 16, "CreateDeviceEvent", {}, false },
        { 17, "DeleteDeviceEvent", {}, false },
        { 18, "CreateMountpointEvent", { "CREATE_MP" }, false },
        { 19, "DeleteMountpointEvent", {}, false },
        { 20, "AccountUnlocked", { "ACCOUNT_UNLOCKED" }, false },
        { 21, "AccountLocked", { "ACCOUNT_READ_LOCKED" }, false },
        { 22, "AccountWriteLocked", { "ACCOUNT_WRITE_LOCKED" }, false },
        { 23, "AccountWriteBreachLocked", { "ACCOUNT_BREACH_LOCKED" }, true },
        { 24, "AccountTerminated", {}, false },
        { 25, "SubscriptionChange", { "SUBSCRIPTION_CHANGE" }, true },
        { 26, "AccountQuotaLocked", { "ACCOUNT_QUOTA_LOCKED" }, true },
        { 27, "AccountSoonTerminated", { "ACCOUNT_SOON_TERMINATE", "TERMINATED_ACCOUNT" }, true },
        { 28, "Invited to share", { "FOLDER_SHARE_INVITE_SENT" }, true },
        { 29, "Share initiated", { "INIT_SHARE_FOLDER" }, false },
        { 30, "Share invite accepted", { "ACCEPT_SHARE_FOLDER_INVITE" }, false },
        { 31, "Share user left", { "LEAVE_SHARE_FOLDER" }, false },
        { 32, "Share user removed", { "OWNER_REMOVED_MEMBER" }, false },
        { 33, "Share unshared", { "UNSHARE_SHARED_FOLDER" }, false },
        { 34, "ArchiveCompleted", {}, false },
        { 35, "DeleteDeviceCompleted", {}, false },
        { 36, "DesktopNotification", { "DesktopNotification" }, true },
        { 37, "VERIFY_MISSING_CHECKSUMS", { "VERIFY_MISSING_CHECKSUMS" }, true },
        { 38, "MISSING_CHECKSUMS", { "MISSING_CHECKSUMS" }, true },
    };
    return table;
}

// Declared ahead because HNotification::read uses both before their definitions. The unnamed
// namespace at the end of the file is the same one as this, so the definitions there match these
// declarations.
int subtypeOf(QStringView value);
int typeOf(QStringView value);

// The members of an event object and of its "D" that records read. A
// member that is missing or of another JSON type reads as an empty text.
enum Field {
    // One enum serves both objects, and the same field can mean different things in each:
    // FieldUuid of the event becomes m_uuid, while FieldUuid of "D" becomes the uuid of the path
    // payload.
    FieldT,
    FieldST,
    FieldTS,
    FieldU,
    FieldA,
    FieldUuid,
    FieldFrom,
    FieldTo,
    FieldDfs,
    FieldMimeType,
    FieldMd5,
    FieldXId,
    FieldActorDevice,
    FieldCreated,
    FieldModified,
    FieldSize,
    FieldRevision,
    FieldFileUuid,
    FieldOwner,
    FieldMembers,
    FieldShareId,
    FieldUserRemoved,
    FieldDeleteOnUnshare,
    FieldActorName,
    FieldShareUri,
    FieldCount
};

// Indexed by Field, so the order must follow the enum one for one: FieldDfs is 8 and entry 8 is
// "dfs". A name out of place would fill the wrong member without any error.
const QLatin1String FieldNames[FieldCount] = { QLatin1String("T"), QLatin1String("ST"), QLatin1String("TS"),
    QLatin1String("U"), QLatin1String("A"), QLatin1String("uuid"), QLatin1String("FROM"), QLatin1String("TO"),
    QLatin1String("dfs"), QLatin1String("mimeType"), QLatin1String("md5"), QLatin1String("x-id"),
    QLatin1String("actorDevice"), QLatin1String("created"), QLatin1String("modified"), QLatin1String("size"),
    QLatin1String("revision"), QLatin1String("fileuuid"), QLatin1String("owner"), QLatin1String("members"),
    QLatin1String("shareId"), QLatin1String("userRemoved"), QLatin1String("deleteOnUnshare"),
    QLatin1String("actorName"), QLatin1String("share_uri") };

// Short texts compared in line: Qt's own comparison is a call for each.
bool sameText(QStringView text, QLatin1String name)
{
    if (text.size() != name.size())
        return false;
    for (int i = 0; i < name.size(); ++i) {
        if (text[i].unicode() != name[i].unicode())
            return false;
    }
    return true;
}

bool sameUnits(QStringView a, QStringView b)
{
    // The sizes are compared first, so memcmp never reads past the shorter text. The comparison is
    // by UTF-16 unit, with no case folding or normalization.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), size_t(a.size()) * sizeof(QChar)) == 0;
}

int fieldOf(QStringView key)
{
    // Every key of every member is looked up: only the names of its length
    // are compared.
    constexpr int Longest = 16;
    struct BySize
    {
        // One list for each length from 0 to Longest. A key of four characters is compared with
        // "uuid", "FROM", "x-id" and "size" and with nothing else.
        QVarLengthArray<qint8, 4> fields[Longest + 1];
        BySize()
        {
            for (int f = 0; f < FieldCount; ++f) {
                // The length is used as an index in the next line, so a new name of more than 16
                // characters needs a larger Longest. The longest now, "deleteOnUnshare", has 15.
                Q_ASSERT(FieldNames[f].size() <= Longest);
                fields[FieldNames[f].size()].append(qint8(f));
            }
        }
    };
    static const BySize bySize;
    // A key longer than every name cannot match and would index past the lists. The -1 tells the
    // reader to check the value but not to keep it.
    if (key.isEmpty() || key.size() > Longest)
        return -1;
    for (const qint8 f : bySize.fields[key.size()]) {
        if (sameText(key, FieldNames[f]))
            return f;
    }
    return -1;
}

int hexDigit(ushort c)
{
    return c >= '0' && c <= '9' ? c - '0'
        : c >= 'a' && c <= 'f'  ? c - 'a' + 10
        : c >= 'A' && c <= 'F'  ? c - 'A' + 10
                                : -1;
}

// The service's form of a uuid (36 characters, no braces) read in line;
// any other text as QUuid reads it.
QUuid readUuid(QStringView text)
{
    if (text.size() != 36)
        return QUuid::fromString(text);
    // The 32 digits and 4 dashes fill exactly 36 characters, so with the length checked above
    // neither at nor at + 1 runs past the end.
    quint8 bytes[16];
    int at = 0;
    for (int i = 0; i < 16; ++i) {
        // The first four bytes take characters 0 to 7, so at is 8 when byte 4 is due: the dash
        // there is checked and skipped, and the digits go on at 9. The other dashes follow after
        // bytes 5, 7 and 9.
        if (at == 8 || at == 13 || at == 18 || at == 23) {
            if (text[at].unicode() != '-')
                return QUuid::fromString(text);
            ++at;
        }
        const int high = hexDigit(text[at].unicode());
        const int low = hexDigit(text[at + 1].unicode());
        if (high < 0 || low < 0)
            return QUuid::fromString(text);
        bytes[i] = quint8(high * 16 + low);
        at += 2;
    }
    // The text writes the most significant byte first, so "0a1b2c3d" must become 0x0a1b2c3d
    // whatever the byte order of the machine; hence the shifts instead of a copy of the bytes.
    return QUuid(uint(bytes[0]) << 24 | uint(bytes[1]) << 16 | uint(bytes[2]) << 8 | bytes[3],
        ushort(bytes[4] << 8 | bytes[5]), ushort(bytes[6] << 8 | bytes[7]), bytes[8], bytes[9], bytes[10],
        bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
}

// Texts that repeat from one event to the next (the user, the actor, the
// kind, the device): kept by the thread that reads frames and shared by its
// records. Each string allocated here is freed by whichever thread drops the
// last record, and a burst of such frees contends with the reader's own
// allocations; shared texts leave the reader fewer to make.
QString sharedText(QStringView text)
{
    constexpr int Slots = 8;
    constexpr int Longest = 64;
    struct Recent
    {
        QString texts[Slots];
        int next = 0;
    };
    // Long texts are unlikely to repeat and would stay in memory for as long as their slot does.
    // An empty text must not reach the search either, because it would match an unused slot.
    if (text.isEmpty() || text.size() > Longest)
        return text.toString();
    // One set of slots per thread, so no lock is needed here; only the reference counts of the
    // strings are shared between threads.
    thread_local Recent recent;
    for (const QString &known : recent.texts) {
        if (sameUnits(known, text))
            return known;
    }
    QString made = text.toString();
    // The slots are filled in a ring: the ninth different text replaces the first. A hit does not
    // move a text back in that order, so even one in steady use is replaced in its turn and then
    // made anew.
    recent.texts[recent.next] = made;
    recent.next = (recent.next + 1) % Slots;
    return made;
}

} // namespace

// Holds the members of one JSON object between reading and converting, the same for both readers.
// A field that was never set keeps an empty view, so the converters need no test for it; isString
// tells a missing member from one with an empty text. It stands outside the unnamed namespace
// because HNotification::read has it in its signature.
struct EventMembers
{
    // Counts every member, known or not and of any JSON type. Zero means that the object was
    // missing or empty, and HNotification::read then leaves the record at its defaults.
    int count = 0;
    // Each string member as a view: into the frame's text when it needed no
    // decoding, else into owned. Only the members a record keeps become
    // strings of their own.
    QStringView view[FieldCount];
    // Where in owned a member's text is, or -1.
    qint8 ownedAt[FieldCount];
    // Texts that had to be decoded or that came from Qt's reader. Their number is bounded by
    // FieldCount, so an index fits the qint8 of ownedAt.
    QVarLengthArray<QString, 2> owned;
    bool isString[FieldCount] = {};
    bool hasChecksums = false;
    QStringList checksums;
    bool hasMessages = false;
    QHash<QString, QString> messages;

    EventMembers() { std::fill(std::begin(ownedAt), std::end(ownedAt), qint8(-1)); }

    void setText(int field, QString value)
    {
        // A view of a QString stays valid when the array grows: the
        // characters do not move with the string.
        ownedAt[field] = qint8(owned.size());
        owned.append(std::move(value));
        view[field] = owned.last();
        isString[field] = true;
    }
    // The view must outlive these members.
    void setView(int field, QStringView value)
    {
        view[field] = value;
        isString[field] = true;
    }
    QString text(int field) const
    {
        // An owned text is returned as a QString that shares its characters; a view into the frame
        // has to be copied, because the record outlives the frame.
        return ownedAt[field] >= 0 ? owned[ownedAt[field]] : view[field].toString();
    }
    // The same for a member whose text repeats across events.
    QString repeatedText(int field) const
    {
        return ownedAt[field] >= 0 ? owned[ownedAt[field]] : sharedText(view[field]);
    }
};

namespace {

// Every string goes through setText: value and its text are gone after each round of the loop, so
// a view of them would dangle. Members of other types are left unset, as FrameReader leaves them.
EventMembers membersOf(const QJsonObject &object)
{
    EventMembers m;
    m.count = object.size();
    for (int f = 0; f < FieldCount; ++f) {
        const QJsonValue value = object.value(FieldNames[f]);
        if (value.isString())
            m.setText(f, value.toString());
    }
    const QJsonValue checksums = object.value(QLatin1String("checksums"));
    if (checksums.isArray()) {
        m.hasChecksums = true;
        const QJsonArray array = checksums.toArray();
        // An element that is no string adds an empty text, so the list keeps the length of the
        // array. FrameReader::array does the same.
        for (const QJsonValue &element : array)
            m.checksums.append(element.toString());
    }
    const QJsonValue messages = object.value(QLatin1String("messages"));
    if (messages.isObject()) {
        m.hasMessages = true;
        const QJsonObject inner = messages.toObject();
        for (auto it = inner.constBegin(); it != inner.constEnd(); ++it) {
            if (it.value().isString())
                m.messages.insert(it.key(), it.value().toString());
        }
    }
    return m;
}

// The number the text writes in ASCII digits alone (at most 18), or -1.
qint64 plainDigits(QStringView digits)
{
    // Eighteen digits stay below 10^18, which a qint64 holds, so the loop cannot overflow. Since
    // no result is negative otherwise, -1 is free to mean failure.
    if (digits.isEmpty() || digits.size() > 18)
        return -1;
    qint64 number = 0;
    for (const QChar c : digits) {
        const ushort u = c.unicode();
        if (u < '0' || u > '9')
            return -1;
        number = number * 10 + (u - '0');
    }
    return number;
}

qint64 readDate(QStringView text)
{
    // "yyyy-MM-dd-'T'HH:mm:ss'Z'", read by hand: every upload's event holds two,
    // and the local time zone plays no part.
    if (text.size() != 21 || text.at(4) != QLatin1Char('-') || text.at(7) != QLatin1Char('-')
        || text.mid(10, 2) != QLatin1String("-T") || text.at(14) != QLatin1Char(':')
        || text.at(17) != QLatin1Char(':') || text.at(20) != QLatin1Char('Z'))
        return HNotification::InvalidTime;
    // In "2020-01-02-T03:04:05Z" the fields start at 0, 5, 8, 12, 15 and 18, which gives
    // 1577934245 seconds. The separators were checked above; a character that is no digit makes
    // its field -1.
    const int year = int(plainDigits(text.mid(0, 4)));
    const int month = int(plainDigits(text.mid(5, 2)));
    const int day = int(plainDigits(text.mid(8, 2)));
    const int hour = int(plainDigits(text.mid(12, 2)));
    const int minute = int(plainDigits(text.mid(15, 2)));
    const int second = int(plainDigits(text.mid(18, 2)));
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0)
        return HNotification::InvalidTime;
    // The digits alone allow a 30 February or an hour of 24; QDate and QTime find these, and the
    // text then counts as unreadable.
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    if (!date.isValid() || !time.isValid())
        return HNotification::InvalidTime;
    // InvalidTime is both the upper bound and the mark of failure. One second before 1970 gives -1
    // here and so comes out as InvalidTime too.
    const qint64 secs = QDateTime(date, time, Qt::UTC).toSecsSinceEpoch();
    // As an unsigned 32-bit count of seconds.
    return secs < 0 || secs > HNotification::InvalidTime ? HNotification::InvalidTime : secs;
}

qint64 readNumber(QStringView value)
{
    // Plain digits, as the service sends them, without the locale's reader;
    // anything else (signs, spaces, long numbers) goes to Qt's.
    const bool negative = !value.isEmpty() && value.front() == QLatin1Char('-');
    // "-42" is read as 42 and negated. A lone "-" leaves nothing to read, so it goes on to Qt's
    // reader, which fails, and the result is 0.
    const qint64 plain = plainDigits(negative ? value.mid(1) : value);
    if (plain >= 0)
        return negative ? -plain : plain;
    bool ok = false;
    const qint64 number = value.toLongLong(&ok);
    // Missing, malformed and overflowing texts all give 0, which callers cannot tell from a
    // written 0.
    return ok ? number : 0;
}

// Sets every member whether or not the frame had it: an absent text becomes empty, an absent
// number 0, an absent date InvalidTime and an absent uuid a null one. The mime type and the device
// go through repeatedText because they tend to be the same from one event to the next.
std::shared_ptr<path_data> readPath(const EventMembers &d)
{
    auto data = std::make_shared<path_data>();
    data->from = d.text(FieldFrom);
    data->to = d.text(FieldTo);
    data->dfs = d.text(FieldDfs);
    data->mimeType = d.repeatedText(FieldMimeType);
    data->md5 = d.text(FieldMd5);
    data->xId = d.text(FieldXId);
    data->actorDevice = d.repeatedText(FieldActorDevice);
    data->created = readDate(d.view[FieldCreated]);
    data->modified = readDate(d.view[FieldModified]);
    data->size = readNumber(d.view[FieldSize]);
    data->revision = readNumber(d.view[FieldRevision]);
    data->uuid = readUuid(d.view[FieldUuid]);
    data->fileUuid = readUuid(d.view[FieldFileUuid]);
    return data;
}

std::shared_ptr<meta_data> readMeta(const EventMembers &d)
{
    auto data = std::make_shared<meta_data>();
    // A key is entered only when the member was a string. isValid asks whether "owner" is present,
    // so an empty default must not be entered for a missing one.
    const auto take = [&](int field, const QString &as) {
        if (d.isString[field])
            data->values.insert(as, d.text(field));
    };
    take(FieldOwner, QStringLiteral("owner"));
    take(FieldMembers, QStringLiteral("members"));
    // Stored under another spelling than on the wire; toString looks it up as "SHAREID", so the
    // two places must agree.
    take(FieldShareId, QStringLiteral("SHAREID"));
    take(FieldUserRemoved, QStringLiteral("USERREMOVED"));
    take(FieldDeleteOnUnshare, QStringLiteral("deleteOnUnshare"));
    if (d.isString[FieldFrom])
        data->path = d.text(FieldFrom);
    if (d.hasChecksums)
        data->checksums = d.checksums;
    if (d.isString[FieldActorName])
        data->actorName = d.text(FieldActorName);
    return data;
}

// The link and the messages are set only when the frame had them. isValid later requires at least
// one message, while a missing link is accepted.
std::shared_ptr<photos_data> readPhotos(const EventMembers &d)
{
    auto data = std::make_shared<photos_data>();
    if (d.isString[FieldShareUri])
        data->shareUri = d.text(FieldShareUri);
    if (d.hasMessages)
        data->messages = d.messages;
    return data;
}

// Reads an event frame from the text the socket gives, in one pass: checks
// it, refuses a repeated key and keeps the members records read. It takes
// only plain JSON that Qt's reader reads alike (no escapes in keys, short
// integers, no control or non-characters, shallow nesting); on anything else
// it gives up and the frame goes the long way (key check, Qt's reader).
class FrameReader
{
public:
    // Repeated is final and refuses the frame. GaveUp is no verdict on the frame, only a request
    // to read it the other way; what was filled in by then must not be used.
    enum Result { Read, Repeated, GaveUp };

    // Keeps only pointers into the text, so the text must stay alive and unchanged for the
    // reader's lifetime and for that of every view it hands out.
    explicit FrameReader(const QString &text)
        : m_at(text.constData())
        , m_end(text.constData() + text.size())
    {
    }

    Result read(EventMembers *event, EventMembers *d)
    {
        m_event = event;
        m_d = d;
        skipSpace();
        if (m_at == m_end || *m_at != QLatin1Char('{'))
            return GaveUp;
        const Result result = object(Root);
        if (result != Read)
            return result;
        // White space may follow the root object, but any other text after it sends the frame the
        // long way.
        skipSpace();
        return m_at == m_end ? Read : GaveUp;
    }

private:
    // Says where an object stands, which decides what is kept from it. Only "EVENT" in Root
    // becomes Event, only "D" in Event becomes Data and only "messages" in Data becomes Messages;
    // all else is Other and is merely checked.
    enum Kind { Root, Event, Data, Messages, Other };

    // Objects with more keys than this are checked through a hash set.
    static constexpr int LinearKeys = 16;
    // object and array call each other for nested values, so this bounds the use of the stack: a
    // 33rd open level makes the reader give up.
    static constexpr int MaxDepth = 32;

    void skipSpace()
    {
        // Just the four characters JSON allows between tokens; QChar's own test would accept other
        // Unicode spaces as well.
        while (m_at != m_end) {
            const ushort c = m_at->unicode();
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                return;
            ++m_at;
        }
    }

    // The range 0xfdd0 to 0xfdef and the last two code points of each plane, such as 0xffff or
    // 0x1fffe.
    static bool isNonCharacter(uint c) { return (c >= 0xfdd0 && c <= 0xfdef) || (c & 0xfffe) == 0xfffe; }

    // A key: plain text without escapes, as a view into the frame.
    bool key(QStringView *out)
    {
        // m_at stands on the opening quote. The characters up to the closing quote stay where they
        // are, and the view covers them without either quote.
        const QChar *start = ++m_at;
        while (true) {
            skipAscii();
            if (m_at == m_end)
                return false;
            const ushort c = m_at->unicode();
            if (c == '"') {
                *out = QStringView(start, m_at - start);
                ++m_at;
                return true;
            }
            // An escaped key could spell the same name as a plain one in other characters.
            // Comparing raw views would miss that repetition, so such a frame goes the long way.
            if (c == '\\' || !plainUnit())
                return false;
        }
    }

    // Moves past printable ASCII up to a quote or backslash; eight
    // characters at a time where the processor allows, since most of a
    // frame is the text of its strings.
    void skipAscii()
    {
#if defined(__SSE2__) || defined(_M_X64)
        const __m128i space = _mm_set1_epi16(0x20);
        const __m128i lastPrintable = _mm_set1_epi16(0x7e - 0x20);
        const __m128i quote = _mm_set1_epi16('"');
        const __m128i backslash = _mm_set1_epi16('\\');
        // Whole blocks only, so the load never reads past the end; fewer than eight remaining
        // characters are left to the loop below.
        while (m_end - m_at >= 8) {
            const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i *>(m_at));
            // Printable ASCII is 0x20 to 0x7e: after taking 0x20 away, no
            // more than 0x5e (anything below 0x20 wraps round to above it).
            const __m128i beyond = _mm_subs_epu16(_mm_sub_epi16(units, space), lastPrintable);
            // A lane is all ones where the walk must stop. beyond is zero for printable
            // characters, so that comparison has to be inverted before it joins the tests for
            // quote and backslash.
            const __m128i stop
                = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(units, quote), _mm_cmpeq_epi16(units, backslash)),
                    _mm_xor_si128(_mm_cmpeq_epi16(beyond, _mm_setzero_si128()), _mm_set1_epi16(-1)));
            const int mask = _mm_movemask_epi8(stop);
            if (mask != 0) {
                // The mask has two bits per character. A quote in third place sets bits 4 and 5;
                // four trailing zeros halved move m_at on by two, onto the quote.
                m_at += qCountTrailingZeroBits(uint(mask)) / 2;
                return;
            }
            m_at += 8;
        }
#endif
        // Must stop at the same characters as the vector code. It also does the whole work where
        // SSE2 is not there.
        while (m_at != m_end) {
            const ushort c = m_at->unicode();
            if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\')
                return;
            ++m_at;
        }
    }

    // Moves past one character of a string unless it needs the long way.
    bool plainUnit()
    {
        // Called with m_at before the end, after skipAscii has stopped; the callers have dealt
        // with quote and backslash already.
        const ushort c = m_at->unicode();
        if (c < 0x20)
            return false;
        if (QChar::isHighSurrogate(c)) {
            // A pair counts as one character and takes two units. A high half at the end, a high
            // half without its low half or a pair that encodes a non-character is refused.
            if (m_at + 1 == m_end || !QChar::isLowSurrogate(m_at[1].unicode())
                || isNonCharacter(QChar::surrogateToUcs4(c, m_at[1].unicode())))
                return false;
            m_at += 2;
            return true;
        }
        if (QChar::isLowSurrogate(c) || isNonCharacter(c))
            return false;
        ++m_at;
        return true;
    }

    // A string value; into *out when it is wanted, or, given a view and free
    // of escapes, as a view of the frame into *view (*out left as it is).
    bool string(QString *out, QStringView *view = nullptr)
    {
        const QChar *start = ++m_at;
        // run marks the start of the stretch not yet copied. For a text written as ab\ncd, "ab" is
        // appended at the escape, then the line feed, and run moves to "c", whose stretch is
        // appended at the closing quote.
        const QChar *run = start;
        bool escaped = false;
        while (true) {
            skipAscii();
            if (m_at == m_end)
                return false;
            const ushort c = m_at->unicode();
            if (c == '"') {
                // The view is set only for a text without escapes. With an escape the decoded text
                // goes to *out and the view stays null, which is how object tells the two apart.
                if (view && !escaped)
                    *view = QStringView(start, m_at - start);
                else if (out) {
                    if (!escaped)
                        *out = QString(start, int(m_at - start));
                    else
                        out->append(run, int(m_at - run));
                }
                ++m_at;
                return true;
            }
            if (c != '\\') {
                if (!plainUnit())
                    return false;
                continue;
            }
            if (out) {
                // On the first escape whatever *out held is discarded; from then on it collects
                // the pieces.
                if (!escaped)
                    out->clear();
                out->append(run, int(m_at - run));
            }
            escaped = true;
            if (m_end - m_at < 2)
                return false;
            ushort unit = 0;
            switch (m_at[1].unicode()) {
            case '"':
            case '\\':
            case '/':
                unit = m_at[1].unicode();
                break;
            case 'b':
                unit = '\b';
                break;
            case 'f':
                unit = '\f';
                break;
            case 'n':
                unit = '\n';
                break;
            case 'r':
                unit = '\r';
                break;
            case 't':
                unit = '\t';
                break;
            case 'u': {
                if (m_end - m_at < 6)
                    return false;
                for (int k = 2; k < 6; ++k) {
                    // The four hex digits build one UTF-16 unit from the top: 0041 gives 0x41, the
                    // letter A.
                    const ushort h = m_at[k].unicode();
                    const int v = h >= '0' && h <= '9' ? h - '0'
                        : h >= 'a' && h <= 'f'         ? h - 'a' + 10
                        : h >= 'A' && h <= 'F'         ? h - 'A' + 10
                                                       : -1;
                    if (v < 0)
                        return false;
                    unit = ushort(unit * 16 + v);
                }
                // An escaped surrogate would need its partner from the next escape, so even a
                // well-formed pair written in escapes goes the long way.
                if (QChar::isSurrogate(unit) || isNonCharacter(unit))
                    return false;
                // Skips the four digits; the step common to all escapes then skips the backslash
                // and the letter.
                m_at += 4;
                break;
            }
            default:
                return false;
            }
            m_at += 2;
            if (out)
                out->append(QChar(unit));
            run = m_at;
        }
    }

    bool literal(const char *word)
    {
        // What follows the word is not looked at here. "truex" passes, and afterItem then refuses
        // the "x" because it is neither a comma nor a bracket.
        for (const char *w = word; *w; ++w, ++m_at) {
            if (m_at == m_end || m_at->unicode() != uchar(*w))
                return false;
        }
        return true;
    }

    // Integers of up to 15 digits only: their reading never differs.
    bool number()
    {
        if (*m_at == QLatin1Char('-'))
            ++m_at;
        const QChar *digits = m_at;
        while (m_at != m_end && m_at->unicode() >= '0' && m_at->unicode() <= '9')
            ++m_at;
        const auto count = m_at - digits;
        // "0" passes, "01" does not, and neither does a lone minus. Any character that cannot
        // start a value also ends here, with a count of 0, because value sends everything it does
        // not know to number.
        if (count == 0 || count > 15 || (count > 1 && *digits == QLatin1Char('0')))
            return false;
        // A fraction or an exponent after the digits makes this more than an integer, so the frame
        // goes the long way.
        return m_at == m_end || (m_at->unicode() != '.' && m_at->unicode() != 'e' && m_at->unicode() != 'E');
    }

    // A value; a string into *text, or an object of the given kind.
    Result value(Kind kind, QString *text)
    {
        if (m_at == m_end)
            return GaveUp;
        // With a null text a string is still checked in full, only not stored, so a fault in a
        // member nobody reads also sends the frame the long way.
        switch (m_at->unicode()) {
        case '"':
            return string(text) ? Read : GaveUp;
        case '{':
            return object(kind);
        case '[':
            return array(nullptr);
        case 't':
            return literal("true") ? Read : GaveUp;
        case 'f':
            return literal("false") ? Read : GaveUp;
        case 'n':
            return literal("null") ? Read : GaveUp;
        default:
            return number() ? Read : GaveUp;
        }
    }

    // After an element or member: a comma (*more) or the closing bracket,
    // which ends the level; false for anything else.
    bool afterItem(QChar close, bool *more)
    {
        skipSpace();
        if (m_at == m_end || (*m_at != QLatin1Char(',') && *m_at != close))
            return false;
        *more = *m_at == QLatin1Char(',');
        ++m_at;
        // Takes back the increment made when the bracket was opened; an empty array or object does
        // so itself. After a failure the depth is left as it is, since the whole reading ends
        // there.
        if (!*more)
            --m_depth;
        return true;
    }

    // An array; each element's text (empty when no string) into *texts.
    Result array(QStringList *texts)
    {
        if (++m_depth > MaxDepth)
            return GaveUp;
        ++m_at;
        skipSpace();
        if (m_at != m_end && *m_at == QLatin1Char(']')) {
            ++m_at;
            --m_depth;
            return Read;
        }
        while (true) {
            skipSpace();
            QString text;
            const bool isString = m_at != m_end && *m_at == QLatin1Char('"');
            // text stays empty for a number, a literal or a nested value and is appended all the
            // same, so positions in the list match those in the array.
            const Result result = value(Other, texts && isString ? &text : nullptr);
            if (result != Read)
                return result;
            if (texts)
                texts->append(text);
            bool more = false;
            if (!afterItem(QLatin1Char(']'), &more))
                return GaveUp;
            if (!more)
                return Read;
        }
    }

    Result object(Kind kind)
    {
        if (++m_depth > MaxDepth)
            return GaveUp;
        ++m_at;
        // All open objects share m_keys, and this object's keys begin here. The search for a
        // repeat starts at firstKey, so "uuid" may stand both in the event and in its "D".
        const int firstKey = m_keys.size();
        QSet<QStringView> *set = nullptr;
        skipSpace();
        if (m_at != m_end && *m_at == QLatin1Char('}')) {
            ++m_at;
            --m_depth;
            return Read;
        }
        // Null for the other kinds, whose members are checked for form and for repeated keys
        // without being counted or kept.
        EventMembers *members = kind == Event ? m_event : kind == Data ? m_d : nullptr;
        while (true) {
            skipSpace();
            QStringView name;
            if (m_at == m_end || *m_at != QLatin1Char('"') || !key(&name))
                return GaveUp;
            if (set) {
                if (set->contains(name))
                    return Repeated;
                set->insert(name);
            } else {
                for (int k = firstKey; k < m_keys.size(); ++k) {
                    if (sameUnits(m_keys[k], name))
                        return Repeated;
                }
                m_keys.push_back(name);
                // Up to 16 keys a plain search is cheap. The 17th moves all of them into a set,
                // and later keys of this object go only there; m_keys then grows only for objects
                // nested inside.
                if (m_keys.size() - firstKey > LinearKeys) {
                    m_sets.emplace_back();
                    set = &m_sets.back();
                    for (int k = firstKey; k < m_keys.size(); ++k)
                        set->insert(m_keys[k]);
                }
            }
            skipSpace();
            if (m_at == m_end || *m_at != QLatin1Char(':'))
                return GaveUp;
            ++m_at;
            skipSpace();
            if (m_at == m_end)
                return GaveUp;
            const bool isString = *m_at == QLatin1Char('"');
            const bool isObject = *m_at == QLatin1Char('{');
            Result result = Read;
            // Counted before the value is read and whatever its type, so that the number agrees
            // with QJsonObject::size in membersOf.
            if (members)
                ++members->count;
            // An "EVENT" that is no object falls through to the last branch and is only checked.
            // Its count stays 0, so the record keeps its defaults, as on the way through Qt.
            if (kind == Root && isObject && name == QLatin1String("EVENT")) {
                result = object(Event);
            } else if (kind == Event && isObject && name == QLatin1String("D")) {
                result = object(Data);
            } else if (kind == Data && *m_at == QLatin1Char('[') && name == QLatin1String("checksums")) {
                m_d->hasChecksums = true;
                result = array(&m_d->checksums);
            } else if (kind == Data && isObject && name == QLatin1String("messages")) {
                m_d->hasMessages = true;
                result = object(Messages);
            } else if (kind == Messages && isString) {
                QString text;
                result = string(&text) ? Read : GaveUp;
                if (result == Read)
                    m_d->messages.insert(name.toString(), text);
            } else if (members && isString) {
                // A string under an unknown key gives -1 and is walked over without being stored.
                const int field = fieldOf(name);
                QString text;
                QStringView view;
                result = string(field >= 0 ? &text : nullptr, field >= 0 ? &view : nullptr) ? Read : GaveUp;
                // data() and not the length decides: an empty string gives a view of length 0 that
                // still points into the frame, whereas a null view means that the text was
                // decoded.
                if (field >= 0 && view.data())
                    members->setView(field, view);
                else if (field >= 0)
                    members->setText(field, std::move(text));
            } else {
                result = value(Other, nullptr);
            }
            if (result != Read)
                return result;
            bool more = false;
            if (!afterItem(QLatin1Char('}'), &more))
                return GaveUp;
            if (more)
                continue;
            // Gives the stack back as it was found, so the enclosing object goes on with its own
            // keys at the end. Inner objects have removed their sets by now, so the last set is
            // this object's.
            m_keys.resize(firstKey);
            if (set)
                m_sets.pop_back();
            return Read;
        }
    }

    const QChar *m_at;
    const QChar *m_end;
    int m_depth = 0;
    EventMembers *m_event = nullptr;
    EventMembers *m_d = nullptr;
    // The keys of the objects open, innermost last.
    QVarLengthArray<QStringView, 64> m_keys;
    // A list, because object keeps a pointer to its set while inner objects add and remove theirs;
    // in a vector that growth could move the set away.
    std::list<QSet<QStringView>> m_sets;
};

bool isOneOf(int value, std::initializer_list<int> codes)
{
    for (int code : codes) {
        if (value == code)
            return true;
    }
    return false;
}

} // namespace

HNotification::HNotification(const QByteArray &frame)
{
    // Refused before parsing: Qt leaks for every repeated key.
    if (repeatsKeys(frame))
        return;
    // Text that is not JSON, a root that is no object and a missing "EVENT" all lead to an empty
    // object here. read then finds a count of 0 and changes nothing.
    const QJsonObject root = QJsonDocument::fromJson(frame).object();
    const QJsonObject event = root.value(QLatin1String("EVENT")).toObject();
    const QJsonValue d = event.value(QLatin1String("D"));
    // A "D" of any other type counts as an object without members, so a payload is still made for
    // the type, with empty fields.
    read(membersOf(event), d.isObject() ? membersOf(d.toObject()) : EventMembers());
}

HNotification HNotification::fromText(const QString &frame)
{
    // Their views point into frame, which the caller keeps alive until this function returns.
    // Everything the record keeps is copied out in read before that.
    EventMembers event;
    EventMembers d;
    switch (FrameReader(frame).read(&event, &d)) {
    case FrameReader::Read: {
        HNotification record;
        record.read(event, d);
        return record;
    }
    case FrameReader::Repeated:
        // The QByteArray constructor would refuse the frame for the same reason, so there is no
        // point in trying it.
        return HNotification();
    case FrameReader::GaveUp:
        break;
    }
    // Starts again from the whole text; event and d may be half filled and are ignored.
    return HNotification(frame.toUtf8());
}

void HNotification::read(const EventMembers &event, const EventMembers &d)
{
    if (event.count == 0)
        return;
    // Type and subtype are read independently of each other, and nothing here checks that they go
    // together. isValid does that, so a record can exist with a pair that makes no sense.
    m_type = typeOf(event.view[FieldT]);
    m_subtypeText = event.repeatedText(FieldST);
    m_subtype = subtypeOf(event.view[FieldST]);
    // Milliseconds since 1970, unlike created and modified of the path payload, which readDate
    // gives in seconds.
    m_time = QDateTime::fromMSecsSinceEpoch(readNumber(event.view[FieldTS]), Qt::UTC);
    m_user = event.repeatedText(FieldU);
    m_origin.actor = event.repeatedText(FieldA);
    m_uuid = readUuid(event.view[FieldUuid]);
    // At most one payload is made, chosen by the type. For the remaining types all three pointers
    // stay null, which is why the accessors test them before use.
    switch (m_type) {
    case Path:
        m_pathData = readPath(d);
        m_origin.device = m_pathData->actorDevice;
        break;
    case Meta:
        m_metaData = readMeta(d);
        break;
    case Photos:
        m_photosData = readPhotos(d);
        break;
    default:
        break;
    }
}

// Delegates to the constructor below, which makes the path payload; the body may therefore use
// m_pathData without a test.
HNotification::HNotification(
    int subtype, const QString &user, const QString &actor, const QString &from, const QString &to)
    : HNotification(subtype, from)
{
    m_pathData->to = to;
    m_user = user;
    m_origin.actor = actor;
}

HNotification::HNotification(int subtype, const QString &from)
    : m_pathData(std::make_shared<path_data>())
    , m_type(Path)
    , m_subtype(subtype)
{
    m_pathData->from = from;
}

// The path payload is asked first, then the meta payload, whose path comes from the same "FROM"
// member. A photos record has neither and gives an empty path.
QString HNotification::path() const
{
    if (m_pathData)
        return m_pathData->from;
    if (m_metaData)
        return m_metaData->path;
    return QString();
}

QString HNotification::destinationPath() const
{
    return m_pathData ? m_pathData->to : QString();
}

// The name in a meta payload goes first when it is not empty; every other record falls back on the
// actor of its origin.
QString HNotification::actorName() const
{
    if (m_metaData && !m_metaData->actorName.isEmpty())
        return m_metaData->actorName;
    return m_origin.actor;
}

QHash<QString, QString> HNotification::meta() const
{
    return m_metaData ? m_metaData->values : QHash<QString, QString>();
}

QStringList HNotification::checksums() const
{
    return m_metaData ? m_metaData->checksums : QStringList();
}

QString HNotification::md5() const
{
    return m_pathData ? m_pathData->md5 : QString();
}

// 0 means that there is no path payload at all. A payload whose date was missing or unreadable
// gives InvalidTime instead, so callers have two values to look out for.
qint64 HNotification::created() const
{
    return m_pathData ? m_pathData->created : 0;
}

qint64 HNotification::modified() const
{
    return m_pathData ? m_pathData->modified : 0;
}

qint64 HNotification::size() const
{
    return m_pathData ? m_pathData->size : 0;
}

qint32 HNotification::revision() const
{
    return m_pathData ? qint32(m_pathData->revision) : 0;
}

QString HNotification::message(const QString &language) const
{
    if (!m_photosData)
        return QString();
    // An entry for the language counts even when its text is empty. Without one the English text
    // is taken, and without that the result is empty.
    const auto found = m_photosData->messages.constFind(language);
    if (found != m_photosData->messages.constEnd())
        return found.value();
    return m_photosData->messages.value(QStringLiteral("en"));
}

QString HNotification::messageLink() const
{
    return m_photosData ? m_photosData->shareUri : QString();
}

bool HNotification::isValid() const
{
    // Needed whatever the type: a known type and subtype, a user, an actor, a uuid and a time. The
    // rules for each type follow, and they rely on the subtype not being 0.
    if (m_type == NoType || m_subtype == 0 || m_user.isEmpty() || m_origin.actor.isEmpty() || m_uuid.isNull()
        || !m_time.isValid())
        return false;
    switch (m_type) {
    case Path:
        if (path().isEmpty()) {
            qDebug() << "NO PATH";
            return false;
        }
        if (m_subtype == CreateMountpointEvent)
            return true;
        // These three describe file contents, so they need a checksum and a size. A size of 0
        // passes, since an empty file has one; only -1 is refused.
        if (isOneOf(m_subtype, { Upload, Restore, Copy }))
            return !md5().isEmpty() && size() != -1;
        return true;
    case Meta:
        // Codes 20 to 23, 25 to 27, 31 to 33, 37 and 38 need nothing further, and 28 to 30 need an
        // owner. The rest, such as 24 or 34 to 36, are not accepted as meta events.
        if ((m_subtype >= 20 && m_subtype <= 23) || (m_subtype >= 25 && m_subtype <= 27)
            || (m_subtype >= 31 && m_subtype <= 33) || m_subtype == 37 || m_subtype == 38)
            return true;
        if (m_subtype >= 28 && m_subtype <= 30) {
            if (m_metaData && m_metaData->values.contains(QStringLiteral("owner")))
                return true;
            qDebug() << "INVALID TO THE END";
            return false;
        }
        qDebug() << "Invalid meta event subtype";
        return false;
    case Photos:
        // The only subtype taken for this type, and only with at least one message to show.
        if (m_subtype == DesktopNotification && m_photosData && !m_photosData->messages.isEmpty())
            return true;
        qDebug() << "INVALID TO THE END";
        return false;
    default:
        qDebug() << "INVALID TO THE END";
        return false;
    }
}

QString HNotification::toString() const
{
    const QString originText = m_origin.toString();
    const QString uuidText = m_uuid.toString();
    // Meta records are all written here, before the switch. The account cases further down are
    // thus reached only by records of another type.
    if (m_type == Meta) {
        QString detail;
        const QString metaPath = m_metaData ? m_metaData->path : QString();
        // The share values go first, then the number of checksums, then the bare path. A record
        // that has both values and checksums shows only the values.
        if (m_metaData && !m_metaData->values.isEmpty())
            detail = QStringLiteral("[%1] [%2] [%3]")
                         .arg(metaPath, m_metaData->values.value(QStringLiteral("owner")),
                             m_metaData->values.value(QStringLiteral("SHAREID")));
        else if (m_metaData && !m_metaData->checksums.isEmpty())
            detail = QStringLiteral("META checksums[%1]").arg(m_metaData->checksums.size());
        else
            detail = metaPath;
        return QStringLiteral(" Meta event %1 %2 - %3").arg(subtypeName(m_subtype), metaPath, detail);
    }
    switch (m_subtype) {
    case Delete:
        // All texts are passed to a single arg call, which fills the placeholders in one pass.
        // With chained calls a "%1" inside a file name would be taken for a placeholder.
        return QStringLiteral(" ### %3 %4 %1 - %2")
            .arg(path(), uuidText, originText, QStringLiteral("Deleted"));
    case HardDelete:
    case HardDeleteMp:
        return QStringLiteral(" ### %3 %4 %1 - %2")
            .arg(path(), uuidText, originText, QStringLiteral("Removed"));
    case Upload:
    case Restore:
    case Copy:
        // The numbers follow the order of the arguments and not that of the output: the origin is
        // passed last as %5 and printed first.
        return QStringLiteral(" ### %5 Uploaded  %3 - %1 - %2 - %4")
            .arg(md5(), QString::number(size()), path(), QString::number(modified()), originText);
    case MoveDir:
    case MoveFileEvent:
        return QStringLiteral(" ### %4 Moved %1 >> %2 - %3")
            .arg(path(), destinationPath(), uuidText, originText);
    case RestoreDir:
    case FolderShared:
        return QStringLiteral(" ### %3 Restored %1 - %2").arg(path(), uuidText, originText);
    case Folder:
        return QStringLiteral(" ### %3 Added folder %2 - %1").arg(path(), uuidText, originText);
    case CopyDir:
        return QStringLiteral(" ### %3 Copied %1 to %2").arg(path(), destinationPath(), originText);
    case DeleteDevice:
        // The path starts with a slash, so section 0 is empty and section 2 is the second
        // component: "/a/b/c" gives "b".
        return QStringLiteral(" ### Device deleted %1").arg(path().section(QLatin1Char('/'), 2, 2));
    case AccountUnlocked:
        return QStringLiteral(" ### Account unlocked...");
    case AccountLocked:
        return QStringLiteral(" ### Account locked...");
    case AccountWriteLocked:
        return QStringLiteral(" ### Account write locked");
    case AccountWriteBreachLocked:
        return QStringLiteral(" ### AccountWriteBreachLocked");
    case AccountTerminated:
        return QStringLiteral(" ### AccountTerminated");
    case SubscriptionChange:
        return QStringLiteral(" ### SubscriptionChange");
    case AccountQuotaLocked:
        return QStringLiteral(" ### AccountQuotaLocked");
    default:
        return QStringLiteral(" ### - Invalid event");
    }
}

bool HNotification::isDelete() const
{
    return isOneOf(m_subtype, { Delete, HardDelete, HardDeleteMp });
}

bool HNotification::isUpload() const
{
    // The same three subtypes for which isValid demands a checksum and a size. Copy is among them,
    // so a copied file answers true both here and in isCopy.
    return isOneOf(m_subtype, { Upload, Restore, Copy });
}

bool HNotification::isUploadOrMoveFile() const
{
    return isUpload() || m_subtype == MoveFileEvent;
}

bool HNotification::isFolderCreate() const
{
    return m_subtype == Folder;
}

bool HNotification::isMove() const
{
    return isOneOf(m_subtype, { MoveDir, MoveFileEvent });
}

bool HNotification::isCopy() const
{
    return isOneOf(m_subtype, { Copy, CopyDir });
}

bool HNotification::isRestore() const
{
    // Restored and newly shared folders. The subtype Restore is not here, because it is treated as
    // an upload.
    return isOneOf(m_subtype, { RestoreDir, FolderShared });
}

bool HNotification::isShareInitiated() const
{
    // The type is tested as well, because a subtype does not imply it: the constructors that take
    // a subtype make a Path record for any code.
    return m_type == Meta && m_subtype == ShareInitiated;
}

bool HNotification::isShareAccepted() const
{
    return m_type == Meta && m_subtype == ShareInviteAccepted;
}

bool HNotification::isShareUserLeft() const
{
    return m_type == Meta && m_subtype == ShareUserLeft;
}

bool HNotification::isShareUserRemoved() const
{
    return m_type == Meta && m_subtype == ShareUserRemoved;
}

bool HNotification::isShareUnshared() const
{
    return m_type == Meta && m_subtype == ShareUnshared;
}

void HNotification::setShareOrigin(const QString &sharePath, const QString &shareName)
{
    m_origin.setShare(sharePath, shareName);
}

void HNotification::setMd5(const QString &md5)
{
    // Without a path payload the call has no effect, and the same goes for the setters below. The
    // change is made in the object behind the shared pointer, so every holder of that pointer sees
    // it.
    if (m_pathData)
        m_pathData->md5 = md5;
}

void HNotification::setCreated(qint64 created)
{
    if (m_pathData)
        m_pathData->created = created;
}

void HNotification::setModified(qint64 modified)
{
    if (m_pathData)
        m_pathData->modified = modified;
}

void HNotification::setRevision(qint32 revision)
{
    if (m_pathData)
        m_pathData->revision = revision;
}

void HNotification::setSize(qint64 size)
{
    if (m_pathData)
        m_pathData->size = size;
}

QString HNotification::subtypeName(int subtype)
{
    // A code outside the table gives "Invalid event", whereas code 0 has a row and a name of its
    // own.
    for (const SubtypeRow &row : subtypeTable()) {
        if (row.code == subtype)
            return QString::fromLatin1(row.name);
    }
    return QStringLiteral("Invalid event");
}

int HNotification::subtypeFromText(const QString &value)
{
    return subtypeOf(value);
}

int HNotification::typeFromText(const QString &value)
{
    return typeOf(value);
}

namespace {

int subtypeOf(QStringView value)
{
    // The wire texts differ from each other in more than case: one that
    // matches exactly is the one the comparison below would find first.
    for (const SubtypeRow &row : subtypeTable()) {
        // The first pass takes only exact spellings, which spares the usual frame the slower
        // comparison below.
        for (const char *wire : row.texts) {
            if (sameText(value, QLatin1String(wire)))
                return row.code;
        }
    }
    // The second pass forgives case where the row allows it: "new_upload" gives 3, but
    // "subscription_change" finds nothing because its row is exact.
    for (const SubtypeRow &row : subtypeTable()) {
        for (const char *wire : row.texts) {
            if (value.compare(QLatin1String(wire), row.exact ? Qt::CaseSensitive : Qt::CaseInsensitive) == 0)
                return row.code;
        }
    }
    // An empty or unknown text ends here. The record keeps the original wording in m_subtypeText,
    // so it can still be told what was sent.
    return HNotification::UnsupportedSubEventType;
}

// Case counts here, unlike for most subtypes: "path" gives NoType, for which no payload is made
// and which isValid refuses.
int typeOf(QStringView value)
{
    if (sameText(value, QLatin1String("PATH")))
        return HNotification::Path;
    if (sameText(value, QLatin1String("META")))
        return HNotification::Meta;
    if (sameText(value, QLatin1String("JOB")))
        return HNotification::Job;
    if (sameText(value, QLatin1String("PHOTOS")))
        return HNotification::Photos;
    return HNotification::NoType;
}

} // namespace

} // namespace HNote
