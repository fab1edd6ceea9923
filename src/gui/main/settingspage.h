/*
 * Pairs each bandwidth check box with a rate field and keeps no copy of the settings: load() goes
 * from HCSettings to the controls, the apply functions go the other way.
 */
#pragma once

#include <QWidget>

class BandwidthLineEdit;
class QCheckBox;
class QPushButton;
class SyncFolderBox;

// The settings the main window offers: the sync folder, bandwidth limits,
// units, reset.
class SettingsPage : public QWidget
{
    Q_OBJECT

public:
    explicit SettingsPage(QWidget *parent = nullptr);

    BandwidthLineEdit *uploadLimit() const { return m_upload; }
    BandwidthLineEdit *downloadLimit() const { return m_download; }
    QCheckBox *uploadLimited() const { return m_uploadLimited; }
    QCheckBox *downloadLimited() const { return m_downloadLimited; }
    QCheckBox *bitsBox() const { return m_bits; }
    QPushButton *resetButton() const { return m_reset; }
    QPushButton *crashReporterButton() const { return m_crashReporter; }
    SyncFolderBox *syncFolderBox() const { return m_sync; }

signals:
    void resetRequested();
    // force: Ctrl was held, so the reporter asks first.
    void crashReporterRequested(bool force);

private:
    // Replaces whatever the controls show, without setting off the check boxes' toggled signals.
    void load();
    void applyUpload();
    void applyDownload();

    // Each box and the field after it make up one setting: the field is enabled, and its rate
    // counts, only while the box is ticked.
    QCheckBox *m_uploadLimited;
    BandwidthLineEdit *m_upload;
    QCheckBox *m_downloadLimited;
    BandwidthLineEdit *m_download;
    QCheckBox *m_bits;
    QPushButton *m_reset;
    QPushButton *m_crashReporter;
    SyncFolderBox *m_sync;
};
