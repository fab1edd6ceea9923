/*
 * Finds out whether one object in a JSON text names the same key twice, without building a
 * document. repeatsKeys walks the bytes with a stack of open brackets, and skipString carries it
 * over strings while checking whether their bytes are plain ASCII. The first key that is not plain
 * ends this walk: repeatsKeysDecoded starts again from the first byte and compares keys as QString
 * text. Neither walk checks the grammar, so broken text gives false unless a repeat was found
 * before the break.
 */
#include "push/jsonkeys.h"

#include <QSet>
#include <QString>

#include <cstring>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace HNote {

namespace {

// Qt refuses documents nested deeper than this: nothing further is parsed.
constexpr int MaxDepth = 1024;

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads the string that starts at json[*at] == '"' and leaves *at past its
// closing quote; false when it does not end.
bool readString(const QByteArray &json, int *at, QString *out)
{
    const int size = json.size();
    int i = *at + 1;
    // Marks the first byte not yet copied. A run ends only at a quote or a backslash, and neither
    // byte occurs inside a multi-byte UTF-8 sequence, so decoding run by run splits no character.
    int run = i;
    out->clear();
    while (i < size) {
        const char c = json.at(i);
        if (c == '"') {
            out->append(QString::fromUtf8(json.constData() + run, i - run));
            *at = i + 1;
            return true;
        }
        if (c != '\\') {
            ++i;
            continue;
        }
        out->append(QString::fromUtf8(json.constData() + run, i - run));
        if (i + 1 >= size)
            return false;
        const char e = json.at(i + 1);
        i += 2;
        switch (e) {
        case 'b':
            out->append(QLatin1Char('\b'));
            break;
        case 'f':
            out->append(QLatin1Char('\f'));
            break;
        case 'n':
            out->append(QLatin1Char('\n'));
            break;
        case 'r':
            out->append(QLatin1Char('\r'));
            break;
        case 't':
            out->append(QLatin1Char('\t'));
            break;
        case 'u': {
            if (i + 4 > size)
                return false;
            int unit = 0;
            for (int k = 0; k < 4; ++k) {
                const int v = hexValue(json.at(i + k));
                if (v < 0)
                    return false;
                unit = unit * 16 + v;
            }
            // Four digits make one UTF-16 unit: 0041 gives 4 * 16 + 1 = 65, an "A". A surrogate
            // pair is written as two escapes and comes together through two appends.
            out->append(QChar(ushort(unit)));
            i += 4;
            break;
        }
        default:
            out->append(QLatin1Char(e));
            break;
        }
        run = i;
    }
    return false;
}

// One open bracket of the decoding walk. wantKey holds from "{", or a "," in an object, until the
// next string or ":", which is how a key is told from a string value.
struct Level
{
    bool object = false;
    bool wantKey = false;
    QSet<QString> keys;
};

// Reads every key as text: for keys with escapes or beyond ASCII.
bool repeatsKeysDecoded(const QByteArray &json)
{
    std::vector<Level> levels;
    QString text;
    int i = 0;
    const int size = json.size();
    while (i < size) {
        const char c = json.at(i);
        switch (c) {
        case '{':
        case '[':
            if (int(levels.size()) >= MaxDepth)
                return false;
            levels.push_back(Level());
            levels.back().object = c == '{';
            levels.back().wantKey = c == '{';
            ++i;
            break;
        case '}':
        case ']':
            if (levels.empty())
                return false;
            levels.pop_back();
            ++i;
            break;
        case ',':
            // In an array wantKey stays false, so ["a","a"] is no repeat.
            if (!levels.empty() && levels.back().object)
                levels.back().wantKey = true;
            ++i;
            break;
        case ':':
            if (!levels.empty())
                levels.back().wantKey = false;
            ++i;
            break;
        case '"':
            if (!readString(json, &i, &text))
                return false;
            if (!levels.empty() && levels.back().wantKey) {
                Level &level = levels.back();
                level.wantKey = false;
                if (level.keys.contains(text))
                    return true;
                level.keys.insert(text);
            }
            break;
        default:
            ++i;
            break;
        }
    }
    return false;
}

// Skips the string that starts at json[at] == '"' as readString reads it,
// without building it; -1 when it does not end. *plain tells whether it was
// ASCII without escapes, so its bytes are its text.
int skipString(const char *json, int size, int at, bool *plain)
{
    int i = at + 1;
    bool ascii = true;
    bool escaped = false;
    while (i < size) {
        const char c = json[i];
        if (c == '"') {
            *plain = ascii && !escaped;
            return i + 1;
        }
        if (uchar(c) >= 0x80)
            ascii = false;
        if (c != '\\') {
            ++i;
            continue;
        }
        escaped = true;
        if (i + 1 >= size)
            return -1;
        const char e = json[i + 1];
        // Steps over the escaped character as well, so that \" does not end the string.
        i += 2;
        if (e == 'u') {
            if (i + 4 > size)
                return -1;
            for (int k = 0; k < 4; ++k) {
                if (hexValue(json[i + k]) < 0)
                    return -1;
            }
            i += 4;
        }
    }
    return -1;
}

// Points into the bytes of the array being walked and owns nothing, so it is good only during that
// walk.
struct Span
{
    const char *at;
    int size;
};

struct Scope
{
    bool object = false;
    bool wantKey = false;
    int firstKey = 0; // index into the key stack
    // True once this object has its own entry on the stack of sets. Inner scopes pop theirs when
    // they close, so sets.back() belongs to the current scope whenever this is true.
    bool hashed = false;
};

// Objects with more keys than this are checked through a hash set, so a
// frame of many keys costs no quadratic time.
constexpr int LinearKeys = 16;

} // namespace

// The same walk as repeatsKeysDecoded, but keys are compared as bytes and no
// string is built: the common frame has ASCII keys only. Any other key sends
// the frame to the decoding walk.
bool repeatsKeys(const QByteArray &json)
{
    std::vector<Scope> scopes;
    std::vector<Span> keys;
    std::vector<std::unordered_set<std::string_view>> sets;
    scopes.reserve(8);
    keys.reserve(32);
    const char *data = json.constData();
    const int size = json.size();
    int i = 0;
    while (i < size) {
        const char c = data[i];
        switch (c) {
        case '{':
        case '[':
            if (int(scopes.size()) >= MaxDepth)
                return false;
            scopes.push_back(Scope());
            scopes.back().object = c == '{';
            scopes.back().wantKey = c == '{';
            scopes.back().firstKey = int(keys.size());
            ++i;
            break;
        case '}':
        case ']':
            if (scopes.empty())
                return false;
            // Drops the closed object's keys and keeps those around it. In
            // {"a":{"b":1,"c":2},"d":3} the inner firstKey is 1, so the stack shrinks from 3
            // entries to 1 and "d" is compared with "a" alone.
            keys.resize(size_t(scopes.back().firstKey));
            if (scopes.back().hashed)
                sets.pop_back();
            scopes.pop_back();
            ++i;
            break;
        case ',':
            if (!scopes.empty() && scopes.back().object)
                scopes.back().wantKey = true;
            ++i;
            break;
        case ':':
            if (!scopes.empty())
                scopes.back().wantKey = false;
            ++i;
            break;
        case '"': {
            bool plain = false;
            const int end = skipString(data, size, i, &plain);
            if (end < 0)
                return false;
            if (!scopes.empty() && scopes.back().wantKey) {
                Scope &scope = scopes.back();
                scope.wantKey = false;
                if (!plain)
                    return repeatsKeysDecoded(json);
                // end lies past the closing quote: for "ab" at i = 5, end is 9 and the size 9 - 5
                // - 2 = 2.
                const Span key { data + i + 1, end - i - 2 };
                if (scope.hashed) {
                    if (!sets.back().insert(std::string_view(key.at, size_t(key.size))).second)
                        return true;
                } else {
                    for (size_t k = size_t(scope.firstKey); k < keys.size(); ++k) {
                        if (keys[k].size == key.size
                            && std::memcmp(keys[k].at, key.at, size_t(key.size)) == 0)
                            return true;
                    }
                    keys.push_back(key);
                    // The 17th key moves the object to a set, filled with all 17 keys so far.
                    // Later keys go into the set alone and no longer onto the key stack.
                    if (int(keys.size()) - scope.firstKey > LinearKeys) {
                        std::unordered_set<std::string_view> set;
                        for (size_t k = size_t(scope.firstKey); k < keys.size(); ++k)
                            set.insert(std::string_view(keys[k].at, size_t(keys[k].size)));
                        sets.push_back(std::move(set));
                        scope.hashed = true;
                    }
                }
            }
            // Going on behind the string keeps braces, commas and colons inside it from being
            // taken for structure.
            i = end;
            break;
        }
        default:
            ++i;
            break;
        }
    }
    return false;
}

} // namespace HNote
