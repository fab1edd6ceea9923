#include "push/jsonkeys.h"

#include <QSet>
#include <QString>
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

struct Level
{
    bool object = false;
    bool wantKey = false;
    QSet<QString> keys;
};

} // namespace

bool repeatsKeys(const QByteArray &json)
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

} // namespace HNote
