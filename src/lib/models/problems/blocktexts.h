#pragma once

#include <QString>

// What the sync-problem list says about a blocked operation of each kind.
namespace blocktexts {

QString shortText(int action, const QString &product);
// The explanation; links go to the support page and the account's upgrade page.
QString longText(int action, const QString &product, const QString &supportUrl, const QString &upgradeUrl);

} // namespace blocktexts
