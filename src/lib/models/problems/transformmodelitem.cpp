/*
 * Turns one name transform into the texts of a problem row. The base class's data() answers the
 * alignment role itself and passes the display role to display(), which picks the value by column
 * and turns to kindText() for the short text. The row reads the transform it holds at each call
 * and keeps no copy of its fields.
 */
#include "transformmodelitem.h"

#include <QCoreApplication>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("", text);
}

} // namespace

transformmodelitem::transformmodelitem(transforms::transform_ptr transform, const QString &brand)
    : m_transform(std::move(transform))
    , m_brand(brand)
{
}

int transformmodelitem::id() const
{
    return m_transform->id;
}

// A kind outside 1 to 4 gives a null string, so the short text column is blank for it.
QString transformmodelitem::kindText() const
{
    const bool folder = m_transform->isFolder;
    switch (m_transform->kind) {
    case 1:
        return folder ? tr("Foldername contains trailing whitespace")
                      : tr("Filename contains trailing whitespace");
    case 2:
        return folder ? tr("Unsupported ascii characters in foldername")
                      : tr("Unsupported ascii characters in filename");
    case 3:
        return folder ? tr("Unsupported encoding in foldername") : tr("Unsupported encoding in filename");
    case 4:
        return folder ? tr("Invalid character in foldername") : tr("Invalid character in filename");
    default:
        return QString();
    }
}

QVariant transformmodelitem::display(int column) const
{
    switch (column) {
    case PathColumn:
        return m_transform->source;
    case LongTextColumn:
        // The brand replaces %1 after the translation, so a translated text has to keep that
        // marker.
        return (
            m_transform->isFolder ? tr(
                "An attempt to rename the folder to a name compatible with %1 failed. The folder might be "
                "open in a different program. Try closing that/those program(s).")
                                  : tr("An attempt to rename the file to a name compatible with %1 failed. "
                                       "The file might be open "
                                       "in a different program. Try closing that/those program(s)."))
            .arg(m_brand);
    case IdColumn:
        return m_transform->id;
    case ShortTextColumn:
        return kindText();
    default:
        return QVariant();
    }
}
