/*
 * Switches a line edit between a formatted rate and a bare number of KB/s. Focus brings the number
 * and a validator; the end of editing stores the rate in bytes per second and brings the formatted
 * text back.
 */
#include "bandwidthlineedit.h"

#include "transferratemeter.h"

#include <QIntValidator>

BandwidthLineEdit::BandwidthLineEdit(QWidget *parent)
    : QLineEdit(parent)
{
    setObjectName(QStringLiteral("bandwidthLineEdit"));
    setToolTip(tr("The limit in KB/s"));
    connect(this, &QLineEdit::editingFinished, this, &BandwidthLineEdit::finishEditing);
    showRate();
}

void BandwidthLineEdit::setRate(qint64 bytesPerSecond)
{
    // Negative rates become 0. The text is left alone while the field has focus, so an update does
    // not overwrite typing.
    m_rate = qMax<qint64>(0, bytesPerSecond);
    if (!hasFocus())
        showRate();
}

void BandwidthLineEdit::setUseBits(bool bits)
{
    m_bits = bits;
    if (!hasFocus())
        showRate();
}

void BandwidthLineEdit::focusInEvent(QFocusEvent *event)
{
    // While edited the field holds the bare number of KB/s.
    if (!validator())
        setValidator(new QIntValidator(0, 1024 * 1024, this));
    setText(QString::number(m_rate / 1024));
    QLineEdit::focusInEvent(event);
}

void BandwidthLineEdit::finishEditing()
{
    bool ok = false;
    const qint64 kb = text().trimmed().toLongLong(&ok);
    // Typing 512 gives 512 * 1024 = 524288 bytes per second. Text that is no number, or an equal
    // rate, emits nothing.
    if (ok && kb >= 0 && kb * 1024 != m_rate) {
        m_rate = kb * 1024;
        emit rateEdited(m_rate);
    }
    showRate();
}

void BandwidthLineEdit::showRate()
{
    // The validator accepts only digits, so it goes before the formatted text with its unit is
    // set.
    delete validator();
    setValidator(nullptr);
    setText(formatSpeed(m_rate, m_bits).trimmed());
}
