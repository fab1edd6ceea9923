/*
 * Asks whether to restart into a downloaded version and hands the answer to a callback. Both
 * buttons, the close box and the Enter and Escape keys lead into answer(), which runs the callback
 * at most once and then schedules the dialog's deletion. Two process-wide atomics record whether a
 * dialog exists and when one was last opened or destroyed, so that dialogTime() and isDialogOpen()
 * can report it without an instance.
 */
#include "updatereadydialog.h"

#include "timeutils.h"
#include "whitelabel.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>

namespace {

// Atomic, so other threads can read them while the dialog lives in the GUI thread. A time of 0
// means no dialog has been made since the program started.
std::atomic<qint64> lastDialogTime { 0 };
std::atomic<bool> dialogOpen { false };

QHBoxLayout *rowLayout(QWidget *owner, const char *name)
{
    auto *layout = new QHBoxLayout(owner);
    layout->setObjectName(QString::fromLatin1(name));
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}

} // namespace

UpdateReadyDialog::UpdateReadyDialog(
    const ClientVersion &version, const QString &productName, Callback callback, QWidget *parent)
    : QWidget(parent)
    , m_countdown(new QTimer(this))
    , m_callback(std::move(callback))
{
    buildForm();
    lastDialogTime = currentTimeSecs();
    dialogOpen = true;
    setWindowIcon(QApplication::windowIcon());
    setWindowTitle(tr("%1 - New version").arg(productName));
    QString text = QStringLiteral("<b>")
        + tr("%1 version %2 is available").arg(productName, version.toString()) + QStringLiteral("</b><br/>")
        + tr("The new version is downloaded and ready to install");
    if (productName == QLatin1String("harvobox")) {
        // Escaped so that a quote or ampersand in the address cannot break the href attribute.
        text += QStringLiteral("<br/><a href=\"%1\">%2</a>")
                    .arg(WhiteLabel::instance()->releaseNotesUrl().toHtmlEscaped(), tr("Release notes"));
    }
    m_superLabel->setTextFormat(Qt::RichText);
    m_superLabel->setText(text);
    m_updateButton->setText(tr("Restart %1").arg(productName));
    m_updateButton->setDefault(true);
    m_updateButton->setFocus();
    m_cancelButton->setText(tr("Not now"));
    // Hidden before the size is taken, so the countdown row adds no height to the fixed size.
    m_countDownWidget->hide();
    adjustSize();
    setFixedSize(size());
    // Makes it a window of its own even with a parent.
    setWindowFlags(windowFlags() | Qt::Dialog);
}

UpdateReadyDialog::~UpdateReadyDialog()
{
    // Stamped again at the end, so the time then counts from when the dialog went away, not from
    // when it appeared.
    lastDialogTime = currentTimeSecs();
    dialogOpen = false;
    // A dialog destroyed without an answer does not call back.
    m_callback = nullptr;
}

qint64 UpdateReadyDialog::dialogTime()
{
    return lastDialogTime;
}

bool UpdateReadyDialog::isDialogOpen()
{
    return dialogOpen;
}

void UpdateReadyDialog::buildForm()
{
    setObjectName(QStringLiteral("UpdateReadyDialog"));
    resize(442, 155);
    auto *vertical = new QVBoxLayout(this);
    vertical->setObjectName(QStringLiteral("verticalLayout"));
    vertical->setSpacing(0);
    vertical->setContentsMargins(0, 12, 0, 0);

    auto *title = new QWidget(this);
    title->setObjectName(QStringLiteral("titleWidget"));
    title->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    QHBoxLayout *titleRow = rowLayout(title, "horizontalLayout_2");
    titleRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    m_superLabel = new QLabel(QStringLiteral("TextLabel"), title);
    m_superLabel->setObjectName(QStringLiteral("superlabel"));
    m_superLabel->setOpenExternalLinks(true);
    titleRow->addWidget(m_superLabel);
    titleRow->addItem(new QSpacerItem(337, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    vertical->addWidget(title);

    m_countDownWidget = new QWidget(this);
    m_countDownWidget->setObjectName(QStringLiteral("countDownWidget"));
    QHBoxLayout *countRow = rowLayout(m_countDownWidget, "horizontalLayout");
    countRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    m_countdownLabel = new QLabel(tr("will install automatically in %d seconds"), m_countDownWidget);
    m_countdownLabel->setObjectName(QStringLiteral("countdownLabel"));
    m_countdownLabel->setWordWrap(true);
    QFont font = m_countdownLabel->font();
    font.setWeight(QFont::Normal);
    m_countdownLabel->setFont(font);
    countRow->addWidget(m_countdownLabel);
    countRow->addStretch();
    vertical->addWidget(m_countDownWidget);

    auto *buttons = new QWidget(this);
    buttons->setObjectName(QStringLiteral("buttonWidget"));
    auto *buttonRow = new QHBoxLayout(buttons);
    buttonRow->setObjectName(QStringLiteral("buttonLayout"));
    buttonRow->addStretch();
    m_updateButton = new QPushButton(QStringLiteral("Restart"), buttons);
    m_updateButton->setObjectName(QStringLiteral("updateButton"));
    buttonRow->addWidget(m_updateButton);
    m_cancelButton = new QPushButton(QStringLiteral("Not now"), buttons);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    buttonRow->addWidget(m_cancelButton);
    buttonRow->addStretch();
    vertical->addWidget(buttons);

    // Connects on_updateButton_clicked and on_cancelButton_clicked by matching the object names
    // set above, so it has to run after them, and renaming a button or slot alone breaks the link.
    QMetaObject::connectSlotsByName(this);
}

void UpdateReadyDialog::answer(bool restartNow)
{
    // A close while the callback runs, or a second click, answers nothing more.
    if (m_answered)
        return;
    // Set before anything else, since hide() and the callback can lead back here.
    m_answered = true;
    if (m_countdown->isActive())
        m_countdown->stop();
    hide();
    // Moved to a local so the member is empty while the callback runs; what it captured is
    // released when this method returns.
    Callback callback = std::move(m_callback);
    m_callback = nullptr;
    if (callback)
        callback(restartNow);
    // Deferred, because this runs inside a handler of the dialog or its button. isDialogOpen()
    // stays true until the event loop carries out the deletion.
    deleteLater();
}

void UpdateReadyDialog::on_updateButton_clicked()
{
    answer(true);
}

void UpdateReadyDialog::on_cancelButton_clicked()
{
    answer(false);
}

void UpdateReadyDialog::closeEvent(QCloseEvent *event)
{
    // Counts as "Not now"; after an earlier answer it does nothing.
    answer(false);
    event->accept();
}

void UpdateReadyDialog::keyPressEvent(QKeyEvent *event)
{
    // A plain widget has no default button of its own: Enter means the default one.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Goes through the button, so Enter takes the same path as a mouse click.
        m_updateButton->click();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        answer(false);
        return;
    }
    QWidget::keyPressEvent(event);
}
