#pragma once

#include "update/clientversion.h"

#include <QObject>
#include <QPointer>

class ClientUpdater;
class QWidget;

// What the application does with the updater's news: a forced update is
// installed at once, a newer one offered in a dialog (put off, it is not
// offered again for six minutes), a failed install told in the tray; and the
// update buttons of the About box and of a disabled client install what was
// downloaded. The updater checks only while the tray says the user is idle.
// Main thread only.
//
//   answer: nothing new / not allowed --> nothing
//   answer: forced --> install
//   answer: newer --> versionFound --> offered (unless put off or on screen)
//   offered --"Update now"--> tray hidden, install
//   offered --"Not now"--> put off, checks go on
class UpdateOffer : public QObject
{
    Q_OBJECT
public:
    explicit UpdateOffer(QObject *parent = nullptr);
    // An open offer answers into this object: it goes when this does.
    ~UpdateOffer() override;

    // Takes the application's updater; null until the update check starts.
    void watch(ClientUpdater *updater);

    // The updater's answer to a check.
    void answer(bool newversion, const ClientVersion &version);
    // The About box's button: installs what was downloaded, or looks again.
    void installAsked();
    // The button of a client the service disabled.
    void updateDisabledClient();
    // The reminder of a disabled client: looks again and says so.
    void remindDisabledClient();
    void closeOffer();

    bool isDeferred() const { return m_deferred; }

signals:
    // A newer version was found; emitted before it is offered.
    void versionFound(ClientVersion version);

private:
    void offer(const ClientVersion &version);

    ClientUpdater *m_updater = nullptr;
    // The user said "Not now" to an update offer.
    bool m_deferred = false;
    QPointer<QWidget> m_dialog;
};
