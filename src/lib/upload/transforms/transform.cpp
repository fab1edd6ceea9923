#include "transforms/transform.h"

#include "filesystem.h"
#include "textutils.h"

#include <QAtomicInt>
#include <QMutex>

#include <array>

namespace transforms {

namespace {

QAtomicInt idCounter(1);

QMutex rootMutex;
QString rootPrefix;

QString root()
{
    QMutexLocker lock(&rootMutex);
    return rootPrefix;
}

// The part of the text below the root, and the root it began with.
QString rest(const QString &text, QString *prefix)
{
    const QString r = root();
    if (!r.isEmpty() && text.startsWith(r)) {
        *prefix = r;
        return text.mid(r.size());
    }
    prefix->clear();
    return text;
}

bool anyOf(const QString &text, bool (*test)(QChar))
{
    for (const QChar c : text) {
        if (test(c))
            return true;
    }
    return false;
}

QString replaced(QString text, bool (*test)(QChar))
{
    for (QChar &c : text) {
        if (test(c))
            c = QLatin1Char('_');
    }
    return text;
}

// No kind can hold for printable ASCII without a forbidden character, a
// space before a "/" or a space at the end: most paths are such, and this
// one pass costs far less than the four tests.
bool plain(const QChar *text, int size)
{
    // The two character tests, taken once for the ASCII range.
    static const std::array<bool, 128> allowed = [] {
        std::array<bool, 128> table {};
        for (ushort c = 0; c < 128; ++c)
            table[c] = !isInvalidAsciiChar(QChar(c)) && !isInvalidFilenameChar(QChar(c));
        return table;
    }();
    for (int i = 0; i < size; ++i) {
        const ushort c = text[i].unicode();
        if (c >= 128 || !allowed[c])
            return false;
        if (c == '/' && i > 0 && text[i - 1] == QLatin1Char(' '))
            return false;
    }
    return size == 0 || text[size - 1] != QLatin1Char(' ');
}

// The path with its part at depth (the count of "/" before it) taken from
// the last part of named.
QString withName(const QString &path, int depth, const QString &named)
{
    QStringList parts = path.split(QLatin1Char('/'));
    if (depth < parts.size())
        parts[depth] = named.section(QLatin1Char('/'), -1);
    return parts.join(QLatin1Char('/'));
}

// Safety net for a conflict marker that no longer advances.
constexpr int MaxConflictNames = 1000;

} // namespace

QString kindName(qint32 kind)
{
    switch (kind) {
    case NoAction:
        return QStringLiteral("NoAction");
    case RemoveWhiteSpace:
        return QStringLiteral("RemoveWhiteSpace");
    case RemoveIllegalAscii:
        return QStringLiteral("RemoveIllegalAscii");
    case NormalizeUnicodePath:
        return QStringLiteral("NormalizeUnicodePath");
    case RemoveInvalidWindowsChars:
        return QStringLiteral("RemoveInvalidWindowsChars");
    default:
        return QStringLiteral("Invalid");
    }
}

bool needs(Kind kind, const QString &text)
{
    QString prefix;
    const QString r = rest(text, &prefix);
    switch (kind) {
    case RemoveWhiteSpace:
        return r.endsWith(QLatin1Char(' ')) || r.contains(QLatin1String(" /"));
    case RemoveIllegalAscii:
        return anyOf(r, isInvalidAsciiChar);
    case NormalizeUnicodePath:
        return r != r.normalized(QString::NormalizationForm_C);
    case RemoveInvalidWindowsChars:
        return anyOf(r, isInvalidFilenameChar);
    case NoAction:
        break;
    }
    return false;
}

QString corrected(Kind kind, const QString &text)
{
    QString prefix;
    QString r = rest(text, &prefix);
    switch (kind) {
    case RemoveWhiteSpace:
        while (r.endsWith(QLatin1Char(' ')))
            r.chop(1);
        while (r.contains(QLatin1String(" /")))
            r.replace(QLatin1String(" /"), QLatin1String("/"));
        break;
    case RemoveIllegalAscii:
        r = replaced(r, isInvalidAsciiChar);
        break;
    case NormalizeUnicodePath:
        r = r.normalized(QString::NormalizationForm_C);
        break;
    case RemoveInvalidWindowsChars:
        r = replaced(r, isInvalidFilenameChar);
        break;
    case NoAction:
        break;
    }
    return prefix + r;
}

transform::transform()
    : id(next_id())
    , kind(NoAction)
{
}

transform::transform(Kind kind, QString sourcePath, QString targetPath)
    : id(next_id())
    , isFolder(isDirectory(sourcePath))
    , source(std::move(sourcePath))
    , target(std::move(targetPath))
    , kind(kind)
{
    // Deepest component first; each names its parent as it still is on disk.
    // Components of the root itself are never renamed.
    const QString r = root();
    QStringList parts = source.split(QLatin1Char('/'));
    const int n = parts.size();
    for (int i = 1; i < n; ++i) {
        const QString component = parts.takeLast();
        const QString parent = parts.join(QLatin1Char('/'));
        const QString from = parent + QLatin1Char('/') + component;
        if (!r.isEmpty() && source.startsWith(r) && from.size() <= r.size())
            break;
        if (needs(kind, component))
            m_fixes.append(
                std::make_shared<fix>(fix { from, parent + QLatin1Char('/') + corrected(kind, component) }));
    }
}

QString transform::toString() const
{
    QString text
        = kindName(kind) + QLatin1Char(' ') + source + QStringLiteral(" >> ") + target + QLatin1Char('\n');
    for (const fix_ptr &f : m_fixes)
        text += QStringLiteral("\t[") + f->from + QStringLiteral("] >> [") + f->to + QStringLiteral("]\n");
    return text;
}

void transform::add_callback(std::function<void()> callback)
{
    QMutexLocker lock(&m_lock);
    m_callbacks.push_back(std::move(callback));
}

std::vector<std::function<void()>> transform::callbacks() const
{
    QMutexLocker lock(&m_lock);
    return m_callbacks;
}

transform_ptr make_fix(const QString &path)
{
    static const transform_ptr empty = std::make_shared<transform>();
    const QString r = root();
    const int skip = !r.isEmpty() && path.startsWith(r) ? r.size() : 0;
    if (plain(path.constData() + skip, path.size() - skip))
        return empty;
    for (const Kind kind :
        { RemoveWhiteSpace, RemoveIllegalAscii, NormalizeUnicodePath, RemoveInvalidWindowsChars }) {
        if (needs(kind, path))
            return std::make_shared<transform>(kind, path, corrected(kind, path));
    }
    return empty;
}

transform_error_ptr apply(const transform_ptr &t)
{
    static const transform_error_ptr ok
        = std::make_shared<transform_error>(transform_error { 0, std::make_shared<fix>() });
    const QList<fix_ptr> todo = t->m_fixes;
    for (const fix_ptr &f : todo) {
        bool done = !pathExists(f->from) && pathExists(f->to);
        if (!done) {
            const bool folder = isDirectory(f->from);
            auto rename = [folder, &f](const QString &to) {
                return folder ? renameFileOrFolder(f->from, to) : renameFile(f->from, to);
            };
            done = rename(f->to);
            if (!done && pathExists(f->to)) {
                // The corrected name is taken: the first free conflict name.
                QString candidate = f->to;
                for (int i = 0; i < MaxConflictNames && pathExists(candidate); ++i) {
                    const QString next = conflictedPath(candidate);
                    if (next == candidate)
                        break;
                    candidate = next;
                }
                done = !pathExists(candidate) && rename(candidate);
                // The item is there now: whoever follows the transform must
                // find it, not the other item under the corrected name.
                if (done)
                    t->target = withName(t->target, f->from.count(QLatin1Char('/')), candidate);
            }
        }
        if (!done)
            return std::make_shared<transform_error>(transform_error { 1, f });
        t->m_fixes.removeFirst();
    }
    return ok;
}

void set_root_path(const QString &r)
{
    QMutexLocker lock(&rootMutex);
    rootPrefix = r;
}

qint32 next_id()
{
    return idCounter.fetchAndAddOrdered(1);
}

} // namespace transforms
