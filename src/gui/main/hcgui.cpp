#include "hcgui.h"

#include "restore/restorepage.h"
#include "whitelabel.h"

hcGui::hcGui(std::shared_ptr<Hftp::stub> api, HNetworkAccessManager *access, QWidget *parent)
    : QMainWindow(parent)
    , m_restore(new RestorePage(std::move(api), access, this))
{
    setObjectName(QStringLiteral("hcGui"));
    setWindowTitle(tr("%1 - Restore").arg(WhiteLabel::instance()->productName()));
    setCentralWidget(m_restore);
    resize(900, 640);
}

hcGui::~hcGui() = default;

void hcGui::showRestore()
{
    show();
    raise();
    if (!m_started) {
        m_started = true;
        m_restore->start();
    }
}
