#pragma once

#include "crash/fullreport.h"
#include "error.h"

#include <QHash>
#include <QMap>
#include <QTimer>
#include <QWidget>

#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;

// The crash report dialog: asks whether a crash report may be sent (the
// query stage) or offers to send the logs at once, then follows the upload
// with the files and bytes still to go, and ends with the run's result: sent
// (closing itself five seconds later), or not sent with the reason (staying
// until the user closes it, shown again when it was hidden).
//
//   query --Send--> upload offer --Upload--> uploading --result--> sent | failed
//   sent --Close / close box / 5 s--> closed(false);  failed --Close / close box--> closed(false)
//   any --Cancel / Abort--> closed(true);  uploading --Hide--> hidden, uploads go on
class CrashUploadWidget : public QWidget
{
    Q_OBJECT

public:
    struct FileProgress
    {
        qint64 done = 0;
        qint64 total = 0;
        Crashreporter::CacheItem item;
        int id = -1;
    };

    CrashUploadWidget(bool showQueryStage, const Crashreporter::FullReport &report,
        const QString &productName, QWidget *parent = nullptr);
    ~CrashUploadWidget() override;

    void file_started(int id, qint64 size, const QString &path);
    void file_progress(int id, qint64 completed, qint64 total);
    void file_completed(int id);
    // The end of the run: no error, or why the report did not go through.
    void report_finished(const Error &err);

    bool isDone() const { return m_done; }
    bool hasFailed() const { return m_failed; }
    bool isUploading() const { return m_uploading; }
    bool closeTimerActive() const { return m_closeTimer.isActive(); }

signals:
    void start_uploading(Crashreporter::FullReport report);
    void closed_by_user(bool aborted);

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    void timeout_end();
    void on_dobutton_clicked();
    void on_cancelbutton_clicked();

private:
    void buildForm();
    void show_query_page();
    void show_upload_page();
    void update_progress_label();

    QString m_productName;
    bool m_showQueryStage = false;
    bool m_uploading = false;
    bool m_done = false;
    bool m_failed = false;
    Crashreporter::FullReport m_report;
    QTimer m_closeTimer;
    QMap<QString, std::shared_ptr<FileProgress>> m_files;
    QHash<int, QString> m_completed;
    QHash<int, QString> m_started;

    QLabel *m_title = nullptr;
    QWidget *m_progressInner = nullptr;
    QLabel *m_progressLabel = nullptr;
    QProgressBar *m_progressBar = nullptr;
    QPushButton *m_doButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
};
