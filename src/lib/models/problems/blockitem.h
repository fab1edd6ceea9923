/*
 * Joins the id, path and kind of one failure to two functions that put the kind into words, so the
 * item holds no wording of its own.
 */
#pragma once

#include "transformmodeliteminterface.h"

#include <QString>

#include <functional>

// A sync operation that failed and is retried later.
class blockitem : public transformmodeliteminterface
{
public:
    using block_action = qint32;
    using TextFn = std::function<QString(block_action)>;

    // Both functions must be callable: display() calls them unchecked, and an empty std::function
    // throws.
    blockitem(int id, const QString &path, block_action action, const QString &message, TextFn shortText,
        TextFn longText, const QString &brand);

    int id() const override { return m_id; }
    int type() const override { return BlockType; }
    block_action action() const { return m_action; }
    QString path() const { return m_path; }

protected:
    QVariant display(int column) const override;

private:
    int m_id;
    QString m_path;
    block_action m_action;
    TextFn m_shortText;
    TextFn m_longText;
    QString m_brand;
    QString m_message;
};
