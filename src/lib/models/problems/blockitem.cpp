/*
 * Answers the cells of one blocked operation, asking the text functions for words each time a cell
 * is read.
 */
#include "blockitem.h"

blockitem::blockitem(int id, const QString &path, block_action action, const QString &message,
    TextFn shortText, TextFn longText, const QString &brand)
    : m_id(id)
    , m_path(path)
    , m_action(action)
    , m_shortText(std::move(shortText))
    , m_longText(std::move(longText))
    , m_brand(brand)
    , m_message(message)
{
}

QVariant blockitem::display(int column) const
{
    switch (column) {
    case PathColumn:
        return m_path;
    case LongTextColumn:
        return m_longText(m_action);
    case IdColumn:
        return m_id;
    case ShortTextColumn:
        // A message that came with the failure is more exact than the general text for its kind,
        // so it wins when present.
        return m_message.isEmpty() ? m_shortText(m_action) : m_message;
    default:
        return QVariant();
    }
}
