/*
 * Builds a warning that leaves other windows usable and turns its buttons into signals.
 */
#include "updaterequiredbox.h"

#include <QApplication>
#include <QPushButton>

UpdateRequiredBox::UpdateRequiredBox(QWidget *parent)
    : QMessageBox(parent)
{
    setIcon(QMessageBox::Warning);
    setWindowIcon(QApplication::windowIcon());
    setWindowModality(Qt::NonModal);
    m_update = addButton(tr("Update now"), QMessageBox::AcceptRole);
    m_later = addButton(tr("Not now"), QMessageBox::RejectRole);
    m_quit = addButton(tr("Close application"), QMessageBox::DestructiveRole);
    m_update->setObjectName(QStringLiteral("updateButton"));
    m_later->setObjectName(QStringLiteral("laterButton"));
    m_quit->setObjectName(QStringLiteral("quitButton"));
    setDefaultButton(m_update);
    // Escape therefore counts as "Not now".
    setEscapeButton(m_later);
    // "Not now" has no branch: it closes the box and emits neither signal.
    connect(this, &QMessageBox::buttonClicked, this, [this](QAbstractButton *button) {
        if (button == m_update)
            emit updateClicked();
        else if (button == m_quit)
            emit quitClicked();
    });
}

// The main text also serves as the window title.
void UpdateRequiredBox::setTexts(const QString &text, const QString &informative)
{
    setWindowTitle(text);
    setText(text);
    setInformativeText(informative);
}
