/*
 * Fixes the case rule at compile time and lets both comparisons take it from one function, so they
 * cannot disagree.
 */
#include "pathcase.h"

namespace platform {

Qt::CaseSensitivity pathCaseSensitivity()
{
#ifdef Q_OS_WIN
    return Qt::CaseInsensitive;
#else
    return Qt::CaseSensitive;
#endif
}

bool samePath(const QString &a, const QString &b)
{
    return a.compare(b, pathCaseSensitivity()) == 0;
}

// Compares text, not folders: "/a/bc" starts with "/a/b".
bool pathStartsWith(const QString &path, const QString &prefix)
{
    return path.startsWith(prefix, pathCaseSensitivity());
}

} // namespace platform
