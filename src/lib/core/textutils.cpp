/*
 * Tests and rewrites text one UTF-16 unit at a time, with the character sets and escapes taken
 * from shared constants. The yes-or-no checks for bad characters are built on the functions that
 * find the first one, so both answer by the same rule. Path comparison and environment lookup go
 * through the platform layer. Only the collapse and escape functions change their argument; the
 * others return a new value.
 */
#include "textutils.h"

#include "constants.h"
#include "environment.h"
#include "pathcase.h"

#include <QUrl>

#include <cstdlib>

namespace {

// Covers signs that fit in one UTF-16 unit. The range from 0x2100 to 0x27FF is broad: a plain
// arrow such as U+2192 counts too.
bool isEmojiUnit(ushort u)
{
    switch (u) {
    case 0x20E3:
    case 0xFE0F:
    case 0x00A9:
    case 0x00AE:
    case 0x303D:
    case 0x3030:
    case 0x2B55:
    case 0x2B1C:
    case 0x2B1B:
    case 0x2B50:
        return true;
    default:
        break;
    }
    return (u >= 0x2100 && u <= 0x27FF) || (u >= 0x2B05 && u <= 0x2B07) || (u >= 0x2934 && u <= 0x2935)
        || (u >= 0x3297 && u <= 0x3299);
}

} // namespace

bool containsEmoji(const QString &text)
{
    const int size = text.size();
    for (int i = 0; i < size; ++i) {
        const ushort u = text.at(i).unicode();
        if (QChar::isHighSurrogate(u)) {
            if (i + 1 >= size)
                break;
            // The second unit is consumed here, so the loop does not look at it again. For
            // U+1F600, stored as D83D DE00, the sum is 0x3D * 1024 + 0x200 + 0x10000 = 0x1F600,
            // which lies in the range below.
            const ushort low = text.at(++i).unicode();
            // A high surrogate followed by anything but a low one pairs up to
            // a value outside the emoji planes, as in the original walk.
            const uint code = (uint(u) - 0xD800) * 1024 + (uint(low) - 0xDC00) + 0x10000;
            if (code >= 0x1D000 && code <= 0x1F9C0)
                return true;
        } else if (!QChar::isLowSurrogate(u) && isEmojiUnit(u)) {
            return true;
        }
    }
    return false;
}

bool isInvalidAsciiChar(QChar c)
{
    // Tab (9) and carriage return (13) are rejected along with the other controls; line feed (10)
    // is the one exception.
    const ushort u = c.unicode();
    return (u <= 31 && u != 10) || u == 127 || u == 0x2028;
}

int invalidAsciiIndex(const QString &text)
{
    for (int i = 0; i < text.size(); ++i) {
        if (isInvalidAsciiChar(text.at(i)))
            return i;
    }
    return -1;
}

bool containsInvalidAscii(const QString &text)
{
    return invalidAsciiIndex(text) != -1;
}

bool isInvalidFilenameChar(QChar c)
{
    return forbiddenNameChars.contains(c);
}

bool containsInvalidFilenameChar(const QString &text)
{
    // Relies on the null QChar that firstInvalidFilenameChar returns when it finds nothing.
    return !firstInvalidFilenameChar(text).isNull();
}

QChar firstInvalidFilenameChar(const QString &text)
{
    for (const QChar c : text) {
        if (isInvalidFilenameChar(c))
            return c;
    }
    return QChar();
}

bool sameInNfc(const QString &a, const QString &b)
{
    // An e with a separate combining accent equals the single accented letter; letter case still
    // counts.
    return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

bool isSubPath(const QString &folder, const QString &path)
{
    return isSubPath(folder, path, platform::pathCaseSensitivity());
}

bool isSubPath(const QString &folder, const QString &path, Qt::CaseSensitivity cs)
{
    if (folder.isEmpty() || path.size() <= folder.size())
        return false;
    // The closing slash makes the match end at a folder name: "/a" holds "/a/b" but not "/ab". A
    // folder that already ends in a slash, such as the root, must not get a second one.
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return path.startsWith(prefix, cs);
}

void collapseSpaceBeforeSlash(QString &text)
{
    // Function-local: built once, thread-safe, matching is const and reentrant.
    static const QRegularExpression spaces(QStringLiteral("\\s{1,}\\/"));
    text.replace(spaces, QStringLiteral("/"));
}

bool percentEscapeChar(QString &text, QChar c)
{
    const auto escape = urlEscapes.constFind(QString(c));
    // Testing for the character first lets the return value say whether the text was changed.
    if (escape == urlEscapes.constEnd() || !text.contains(c))
        return false;
    text.replace(c, escape.value());
    return true;
}

QByteArray percentEncode(const QString &text)
{
    // The second argument lists characters to leave alone, the third those to encode even where Qt
    // would keep them.
    return QUrl::toPercentEncoding(text, urlSafeChars, urlUnsafeChars);
}

QString randomString(int length)
{
    // 10 digits and twice 26 letters make the 62 used below; the array's terminating zero is
    // outside that range.
    static const char alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    QString out;
    if (length < 1)
        return out;
    out.reserve(length);
    for (int i = 0; i < length; ++i)
        out.append(QLatin1Char(alphabet[std::rand() % 62]));
    return out;
}

QString getEnvironmentVariable(const QString &name)
{
    return platform::environmentVariable(name);
}
