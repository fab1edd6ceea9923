/*
 * Hands each path back unchanged, without cleaning it or checking that it exists.
 */
#include "pathforms.h"

namespace platform {

QString longPathForm(const QString &path)
{
    return path;
}

QString shortPathForm(const QString &path)
{
    return path;
}

QString expandedShortPath(const QString &path)
{
    return path;
}

} // namespace platform
