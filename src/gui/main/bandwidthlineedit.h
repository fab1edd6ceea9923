#pragma once

#include <QLineEdit>

// A bandwidth field: shows its rate as " 512 KB/s" or "4.00 Mbit/s" and
// takes a number of KB/s when edited.
class BandwidthLineEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit BandwidthLineEdit(QWidget *parent = nullptr);

    // Bytes per second.
    qint64 rate() const { return m_rate; }
    void setRate(qint64 bytesPerSecond);
    void setUseBits(bool bits);

signals:
    void rateEdited(qint64 bytesPerSecond);

protected:
    void focusInEvent(QFocusEvent *event) override;

private:
    void finishEditing();
    void showRate();

    qint64 m_rate = 0;
    bool m_bits = true;
};
