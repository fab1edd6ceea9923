/*
 * Builds a small window with a title, an explanation and a moving bar, and switches its texts with
 * the start-up phase. The constructor sets phase 0, so the labels have text before the window is
 * first shown.
 */
#include "startupwindow.h"

#include "whitelabel.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

StartupWindow::StartupWindow(QWidget *parent)
    : QWidget(parent)
    , m_title(new QLabel(this))
    , m_text(new QLabel(this))
{
    setObjectName(QStringLiteral("StartupWindow"));
    setWindowTitle(WhiteLabel::instance()->productName());
    QFont big = m_title->font();
    big.setPointSizeF(big.pointSizeF() * 1.5);
    big.setBold(true);
    m_title->setFont(big);
    m_text->setWordWrap(true);
    auto *busy = new QProgressBar(this);
    // A minimum and maximum of 0 make the bar show activity without a percentage.
    busy->setRange(0, 0);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_title);
    layout->addWidget(m_text);
    layout->addWidget(busy);
    setStartupMode(0);
    resize(420, 150);
}

// Every value other than 1 gives the general text, so a new phase needs its own branch here.
void StartupWindow::setStartupMode(int mode)
{
    if (mode == 1) {
        m_title->setText(tr("Patching client"));
        m_text->setText(tr("This may take some time depending on the size of your backup"));
    } else {
        m_title->setText(tr("Starting %1").arg(WhiteLabel::instance()->productName()));
        m_text->setText(tr("Please wait a moment."));
    }
}
