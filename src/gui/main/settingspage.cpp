/*
 * Shows the bandwidth limits and the speed unit kept in HCSettings and writes the user's changes
 * back at once. load() copies the settings into the controls, while applyUpload() and
 * applyDownload() each store a check box together with its rate field. The settingsChanged signal
 * runs load() again, so the page follows changes made elsewhere. In the settings a rate of 0
 * stands for no limit; on the page that is an unticked box beside a disabled field. Reset and the
 * crash reporter are only requested, through signals.
 */
#include "settingspage.h"

#include "bandwidthlineedit.h"
#include "hcsettings.h"
#include "syncfolderbox.h"
#include "whitelabel.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// A new limit where none was set.
constexpr qint64 DefaultLimit = 512 * 1024;

} // namespace

SettingsPage::SettingsPage(QWidget *parent)
    : QWidget(parent)
    , m_uploadLimited(new QCheckBox(tr("Limit upload rate"), this))
    , m_upload(new BandwidthLineEdit(this))
    , m_downloadLimited(new QCheckBox(tr("Limit download rate"), this))
    , m_download(new BandwidthLineEdit(this))
    , m_bits(new QCheckBox(tr("Show speeds in bits per second"), this))
    , m_reset(new QPushButton(tr("Reset %1...").arg(WhiteLabel::instance()->productName()), this))
    , m_crashReporter(new QPushButton(tr("Show crash reporter"), this))
    , m_sync(new SyncFolderBox(this))
{
    setObjectName(QStringLiteral("settingsPage"));
    m_upload->setObjectName(QStringLiteral("uploadLimit"));
    m_download->setObjectName(QStringLiteral("downloadLimit"));
    auto *bandwidth = new QGroupBox(tr("Bandwidth"), this);
    auto *form = new QFormLayout(bandwidth);
    form->addRow(m_uploadLimited, m_upload);
    form->addRow(m_downloadLimited, m_download);
    form->addRow(m_bits);
    auto *maintenance = new QGroupBox(tr("This computer"), this);
    auto *maintenanceLayout = new QVBoxLayout(maintenance);
    auto *resetText = new QLabel(
        tr("A reset signs this computer out and clears its set-up. Your files on the service stay."),
        maintenance);
    resetText->setWordWrap(true);
    maintenanceLayout->addWidget(resetText);
    maintenanceLayout->addWidget(m_reset, 0, Qt::AlignLeft);
    m_crashReporter->setObjectName(QStringLiteral("showCrashReporter"));
    maintenanceLayout->addWidget(m_crashReporter, 0, Qt::AlignLeft);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_sync);
    layout->addWidget(bandwidth);
    layout->addWidget(maintenance);
    layout->addStretch(1);

    // Filled before the connections are made, so that the first fill cannot be stored as if the
    // user had edited something.
    load();
    connect(m_uploadLimited, &QCheckBox::toggled, this, &SettingsPage::applyUpload);
    connect(m_downloadLimited, &QCheckBox::toggled, this, &SettingsPage::applyDownload);
    connect(m_upload, &BandwidthLineEdit::rateEdited, this, &SettingsPage::applyUpload);
    connect(m_download, &BandwidthLineEdit::rateEdited, this, &SettingsPage::applyDownload);
    connect(
        m_bits, &QCheckBox::toggled, this, [](bool bits) { HCSettings::instance()->setUseKiloBits(bits); });
    connect(m_reset, &QPushButton::clicked, this, &SettingsPage::resetRequested);
    // The modifiers of the click that is being handled.
    connect(m_crashReporter, &QPushButton::clicked, this, [this] {
        emit crashReporterRequested(QGuiApplication::keyboardModifiers().testFlag(Qt::ControlModifier));
    });
    // The context object ends this connection with the page, so a later settingsChanged does not
    // call load() on a destroyed page.
    connect(HCSettings::instance(), &HCSettings::settingsChanged, this, [this] { load(); });
}

void SettingsPage::load()
{
    HCSettings *settings = HCSettings::instance();
    const qint64 up = settings->uploadRate();
    const qint64 down = settings->downloadRate();
    const bool bits = settings->useBytes();
    // Without the blockers setChecked() would emit toggled and run the apply functions in the
    // middle of the fill, while the rate fields still hold their old values.
    const QSignalBlocker b1(m_uploadLimited);
    const QSignalBlocker b2(m_downloadLimited);
    const QSignalBlocker b3(m_bits);
    m_uploadLimited->setChecked(up > 0);
    m_downloadLimited->setChecked(down > 0);
    m_bits->setChecked(bits);
    for (BandwidthLineEdit *edit : { m_upload, m_download })
        edit->setUseBits(bits);
    // With no limit stored, the disabled field holds DefaultLimit, so ticking the box straight
    // away stores 524288 (512 * 1024).
    m_upload->setRate(up > 0 ? up : DefaultLimit);
    m_download->setRate(down > 0 ? down : DefaultLimit);
    m_upload->setEnabled(up > 0);
    m_download->setEnabled(down > 0);
}

void SettingsPage::applyUpload()
{
    // No limit is a rate of 0.
    m_upload->setEnabled(m_uploadLimited->isChecked());
    // A ticked box stores at least 1. A 0 would be saved as no limit, and the next load() would
    // untick the box.
    HCSettings::instance()->setUploadRate(
        m_uploadLimited->isChecked() ? qMax<qint64>(1, m_upload->rate()) : 0);
}

void SettingsPage::applyDownload()
{
    m_download->setEnabled(m_downloadLimited->isChecked());
    // Ticked with a rate of 2048 stores 2048, ticked with 0 stores 1, and unticked stores 0
    // whatever the field holds.
    HCSettings::instance()->setDownloadRate(
        m_downloadLimited->isChecked() ? qMax<qint64>(1, m_download->rate()) : 0);
}
