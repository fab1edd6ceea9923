/*
 * Declares the plain holder through which the dialog reaches its widgets, along with the numbering
 * of its pages. setup() fills the holder once, and the pages are then selected by index in the
 * stack.
 */
#pragma once

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QWidget;
class ResizeableListWidget;

// The widgets of the wizard's eight pages, built in code under the object
// names its style sheets and slots use.
struct SetupForm
{
    // The values are used as stack indexes, so they must follow the order in which setup() adds
    // the pages. Sync, for example, is 6 because six pages are added before it; a page inserted
    // earlier shifts all later values.
    enum Page { Welcome, WebView, Loading, BackupInfo, Backup, SyncInfo, Sync, Reauth };

    // Until this has run, every pointer below is null. The dialog becomes the owner of the widgets
    // through Qt's parent chain, so the pointers are valid only while it lives.
    void setup(QWidget *dialog);

    QStackedWidget *stackedWidget = nullptr;
    // 0 welcome
    QLabel *welcome1 = nullptr;
    QLabel *welcomeTitle = nullptr;
    QLabel *welcomeSubtitle = nullptr;
    QPushButton *pushButton = nullptr;
    QLabel *welcomeErrorLabel = nullptr;
    QLabel *welcomeloginfooterlabel = nullptr;
    QPushButton *welcomeloginfooterbutton = nullptr;
    // 1 web view
    QWidget *webview = nullptr;
    QLabel *webviewloginfooterlabel = nullptr;
    QPushButton *webviewloginfooterbutton = nullptr;
    // 2 loading
    QLabel *loadingAnimation = nullptr;
    QLabel *loadingLabel = nullptr;
    // 3 backup info
    QLabel *backupinfoicon = nullptr;
    QLabel *backupinfolabel = nullptr;
    QLabel *backupinfosubtitle = nullptr;
    QPushButton *pushButton_4 = nullptr;
    // 4 backup
    QLabel *backupIcon = nullptr;
    QLineEdit *lineEdit = nullptr;
    QLabel *backupLabelSubtitle1 = nullptr;
    // Container around listWidget.
    QWidget *widget_6 = nullptr;
    ResizeableListWidget *listWidget = nullptr;
    QLabel *backupLabelSubtile2 = nullptr;
    QPushButton *pushButton_5 = nullptr;
    QLabel *backupErrorLabel = nullptr;
    // 5 sync info
    QLabel *label_3 = nullptr;
    QLabel *syncinfotitle = nullptr;
    QLabel *syncinfosubtitle = nullptr;
    QPushButton *pushButton_6 = nullptr;
    // 6 sync
    QLabel *label = nullptr;
    QLabel *syncTitle = nullptr;
    // Framed box that holds syncBoxLabel1 and checkBox.
    QWidget *syncenablewidget = nullptr;
    QLabel *syncBoxLabel1 = nullptr;
    QCheckBox *checkBox = nullptr;
    // Second framed box, holding the location row with its label and button.
    QWidget *synclocationwidget = nullptr;
    QLabel *syncBoxLabel2 = nullptr;
    QLabel *label_6 = nullptr;
    QLabel *syncLocationLabel = nullptr;
    QPushButton *pushButton_7 = nullptr;
    QLabel *syncSubTitle = nullptr;
    QPushButton *pushButton_2 = nullptr;
    QLabel *syncErrorLabel = nullptr;
    // 7 reauthorisation
    QLabel *reauthImage = nullptr;
    QLabel *reauthTitle = nullptr;
    QLabel *reauthlabel = nullptr;
    QPushButton *reauthbutton = nullptr;
    QLabel *reauthErrorLabel = nullptr;
};
