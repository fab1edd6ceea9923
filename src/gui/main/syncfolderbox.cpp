/*
 * Turns the user's wish to switch sync or to move the folder into a signal, and locks the controls
 * until the result comes back. wait() records the request in m_waiting and disables the controls;
 * syncToggleResult() or syncMoveResult() returns to Idle, and load() then shows what HCSettings
 * holds. load() also runs when the settings change, and it leaves the lock and the progress text
 * in place while a request is open.
 */
#include "syncfolderbox.h"

#include "hcsettings.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// What the user reads of a failure; some engine errors carry no text.
QString reasonOf(const Error &err)
{
    // The error's own text comes first, then the known case, and last the bare code, so the user
    // is never shown an empty reason.
    if (!err.message().isEmpty())
        return err.message();
    if (err.code() == Error::NotSetup)
        return SyncFolderBox::tr("Sync is not set up on this computer.");
    return SyncFolderBox::tr("Error %1.").arg(int(err.code()));
}

} // namespace

SyncFolderBox::SyncFolderBox(QWidget *parent)
    : QGroupBox(tr("Sync folder"), parent)
    , m_enabled(new QCheckBox(tr("Sync the files of the sync folder"), this))
    , m_location(new QLabel(this))
    , m_move(new QPushButton(tr("Move..."), this))
    , m_state(new QLabel(this))
    , m_choose([this] {
        return QFileDialog::getExistingDirectory(this, tr("Move the sync folder into"), QDir::homePath());
    })
    , m_tell([this](const QString &title, const QString &text) { QMessageBox::warning(this, title, text); })
{
    setObjectName(QStringLiteral("syncFolderBox"));
    m_enabled->setObjectName(QStringLiteral("syncEnabled"));
    m_location->setObjectName(QStringLiteral("syncLocation"));
    m_location->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_location->setWordWrap(true);
    m_move->setObjectName(QStringLiteral("moveSyncFolder"));
    m_state->setObjectName(QStringLiteral("syncState"));
    auto *place = new QHBoxLayout;
    place->addWidget(m_location, 1);
    place->addWidget(m_move, 0, Qt::AlignTop);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_enabled);
    layout->addLayout(place);
    layout->addWidget(m_state);

    load();
    connect(m_enabled, &QCheckBox::toggled, this, [this](bool on) {
        // The lock comes before the signal. A receiver that answers directly calls
        // syncToggleResult() inside the emit, and a wait() after that would lock the box with no
        // result left to come.
        wait(on ? TurningOn : TurningOff);
        emit syncToggled(on);
    });
    connect(m_move, &QPushButton::clicked, this, &SyncFolderBox::chooseFolder);
    connect(HCSettings::instance(), &HCSettings::settingsChanged, this, &SyncFolderBox::load);
    connect(HCSettings::instance(), &HCSettings::syncFolderLocationChanged, this, &SyncFolderBox::load);
}

void SyncFolderBox::load()
{
    HCSettings *settings = HCSettings::instance();
    const bool setUp = settings->isSyncSetup();
    {
        // Without the blocker a change in the settings would act like a click and send a
        // syncToggled request.
        const QSignalBlocker blocker(m_enabled);
        m_enabled->setChecked(setUp && settings->isSyncEnabled());
    }
    m_location->setText(setUp
            ? tr("Location: %1").arg(QDir::toNativeSeparators(settings->syncFolderLocation()))
            : tr("Sync is not set up on this computer."));
    const bool idle = m_waiting == Idle;
    m_enabled->setEnabled(setUp && idle);
    m_move->setEnabled(setUp && idle);
    if (idle)
        m_state->clear();
}

void SyncFolderBox::wait(Waiting what)
{
    m_waiting = what;
    m_enabled->setEnabled(false);
    m_move->setEnabled(false);
    switch (what) {
    case TurningOn:
        m_state->setText(tr("Turning sync on..."));
        break;
    case TurningOff:
        m_state->setText(tr("Turning sync off..."));
        break;
    case Moving:
        m_state->setText(tr("Moving the sync folder..."));
        break;
    case Idle:
        break;
    }
}

void SyncFolderBox::chooseFolder()
{
    const QString parent = m_choose ? m_choose() : QString();
    // Cancelled: nothing is locked, as no result will follow.
    if (parent.isEmpty())
        return;
    wait(Moving);
    emit moveSyncTo(QDir::fromNativeSeparators(parent));
}

void SyncFolderBox::syncToggleResult(Error err)
{
    // Read before the reset, because the title of the message depends on it.
    const Waiting was = m_waiting;
    m_waiting = Idle;
    load();
    if (err.code() == Error::NoError)
        return;
    m_tell(was == TurningOn ? tr("Sync was not turned on") : tr("Sync was not turned off"), reasonOf(err));
}

void SyncFolderBox::syncMoveResult(Error err)
{
    m_waiting = Idle;
    // Unlocks the controls before the message, which by default is a modal box that holds this
    // function until it is closed.
    load();
    if (err.code() == Error::NoError)
        return;
    // One arg() call takes both values, so a "%2" inside the error text is not mistaken for the
    // place of the path.
    m_tell(tr("The sync folder was not moved"),
        tr("%1\n\nThe sync folder is at %2.")
            .arg(reasonOf(err), QDir::toNativeSeparators(HCSettings::instance()->syncFolderLocation())));
}
