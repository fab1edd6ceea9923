#pragma once

#include "error.h"

#include <QGroupBox>

#include <functional>

class QCheckBox;
class QLabel;
class QPushButton;

// The sync folder's controls on the settings page: sync on or off, and the
// folder's place with a button that moves it into another folder. The
// application answers each request with a result; until then the controls
// wait, so that no second request overtakes the first.
//
//   idle --toggle--> turning on/off --result--> idle
//   idle --move----> moving --------result--> idle
class SyncFolderBox : public QGroupBox
{
    Q_OBJECT

public:
    // The folder the user picked (empty when cancelled).
    using Chooser = std::function<QString()>;
    // (title, text) shown to the user.
    using Tell = std::function<void(const QString &, const QString &)>;

    explicit SyncFolderBox(QWidget *parent = nullptr);

    QCheckBox *enabledBox() const { return m_enabled; }
    QPushButton *moveButton() const { return m_move; }
    QLabel *locationLabel() const { return m_location; }
    QLabel *stateLabel() const { return m_state; }
    bool isWaiting() const { return m_waiting != Idle; }
    void setChooser(Chooser chooser) { m_choose = std::move(chooser); }
    void setTell(Tell tell) { m_tell = std::move(tell); }

signals:
    void syncToggled(bool on);
    void moveSyncTo(QString parent);

public slots:
    void syncToggleResult(Error err);
    void syncMoveResult(Error err);
    void load();

private:
    enum Waiting { Idle, TurningOn, TurningOff, Moving };
    void wait(Waiting what);
    void chooseFolder();

    QCheckBox *m_enabled;
    QLabel *m_location;
    QPushButton *m_move;
    QLabel *m_state;
    Waiting m_waiting = Idle;
    Chooser m_choose;
    Tell m_tell;
};
