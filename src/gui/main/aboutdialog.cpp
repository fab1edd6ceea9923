/*
 * Shows the installed version and, once a check has answered, whether a newer one can be had. The
 * constructor builds the widgets and ends with setAvailable() on an unset version, so the dialog
 * starts with no result and no update button. Later calls of setAvailable() replace both the text
 * and the stored function, which the update button runs after closing the dialog.
 */
#include "aboutdialog.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

AboutDialog::AboutDialog(const QString &productName, const ClientVersion &current, QWidget *parent)
    : QDialog(parent)
    , m_product(productName)
    , m_current(current)
    , m_version(new QLabel(this))
    , m_available(new QLabel(this))
    , m_update(new QPushButton(this))
    , m_close(new QPushButton(tr("Close"), this))
{
    setWindowTitle(tr("About %1").arg(productName));
    setWindowIcon(QApplication::windowIcon());

    auto *icon = new QLabel(this);
    // Without an application icon the style's information icon fills the place, so the label is
    // not left blank.
    const QIcon appIcon = QApplication::windowIcon().isNull()
        ? style()->standardIcon(QStyle::SP_MessageBoxInformation)
        : QApplication::windowIcon();
    icon->setPixmap(appIcon.pixmap(64, 64));
    icon->setAlignment(Qt::AlignTop);

    // The name is put into rich text, so it is escaped first: a product called "A & B" would
    // otherwise be read as markup.
    auto *name = new QLabel(QStringLiteral("<b>%1</b>").arg(productName.toHtmlEscaped()), this);
    name->setTextFormat(Qt::RichText);
    m_version->setObjectName(QStringLiteral("versionLabel"));
    m_version->setText(tr("Version %1").arg(current.toString()));
    m_version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_available->setObjectName(QStringLiteral("availableLabel"));
    m_available->setWordWrap(true);
    m_available->setMinimumWidth(280);
    m_update->setObjectName(QStringLiteral("updateButton"));
    m_close->setObjectName(QStringLiteral("closeButton"));
    // Enter closes the dialog rather than starting an update.
    m_close->setDefault(true);

    auto *texts = new QVBoxLayout;
    texts->addWidget(name);
    texts->addWidget(m_version);
    texts->addWidget(m_available);
    texts->addStretch();
    auto *top = new QHBoxLayout;
    top->addWidget(icon);
    top->addLayout(texts, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_update);
    buttons->addWidget(m_close);
    auto *layout = new QVBoxLayout(this);
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    layout->addLayout(top);
    layout->addLayout(buttons);

    connect(m_close, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_update, &QPushButton::clicked, this, [this] {
        // The function may hide the tray and end the program: leave first.
        const std::function<void()> update = m_updateFunction;
        accept();
        if (update)
            update();
    });
    setAvailable(ClientVersion(), nullptr);
}

void AboutDialog::setAvailable(const ClientVersion &available, std::function<void()> update)
{
    m_updateFunction = std::move(update);
    const bool newer = available.isNewerThan(m_current) && m_updateFunction;
    if (newer) {
        m_available->setText(tr("Version %1 is available.").arg(available.toString()));
        m_update->setText(tr("Update %1").arg(m_product));
    } else if (available.isSet()) {
        m_available->setText(tr("This is the latest version."));
    } else {
        // No check has answered yet.
        m_available->clear();
    }
    m_update->setVisible(newer);
    // The text and the button's visibility have just changed, so the size is worked out again.
    adjustSize();
}
