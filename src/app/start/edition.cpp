#include "start/edition.h"

#include "whitelabel.h"

#include <QHash>

namespace {

// The service's own page lists every edition's app.
QString allEditionsPage()
{
    return QStringLiteral("https://%1/nb/download/all.html").arg(WhiteLabel::instance()->brandWebHost());
}

} // namespace

Edition Edition::of(const QString &group, const QString &language)
{
    const bool swedish = language == QLatin1String("se");
    const QHash<QString, Edition> editions {
        { QStringLiteral("WENDRA"),
            { QStringLiteral("https://www.wendra.example/#LastNed"), QStringLiteral("Wendra Sky") } },
        { QStringLiteral("CUST"), { allEditionsPage(), QStringLiteral("Harvobox") } },
        { QStringLiteral("DOVREN"),
            { QStringLiteral("https://www.dovren.example/download?bC=DOVREN"),
                QStringLiteral("Dovren Zoziz") } },
        { QStringLiteral("SORVIKA"),
            { swedish ? QStringLiteral("https://www.sorvika.se.example/download?bC=SORVIKA")
                      : QStringLiteral("https://www.sorvika.dk.example/download?bC=SORVIKA_DK"),
                QStringLiteral("Sorvika Zoziz") } },
        { QStringLiteral("MARVOLA"),
            { QStringLiteral("https://www.marvola.example/download?bC=MARVOLA"),
                QStringLiteral("Marvola Zoziz") } },
        { QStringLiteral("Fjarna"),
            { QStringLiteral("https://www.fjarna.example/download?bC=Fjarna"),
                QStringLiteral("Fjarna Zoziz") } },
        { QStringLiteral("QUILLON"),
            { QStringLiteral("https://www.quillon.example/download?bC=QUILLON_SPACE"),
                QStringLiteral("Quillon Space") } },
        { QStringLiteral("VELMORA"),
            { QStringLiteral("https://www.velmora.example/download?bC=VELMORA"),
                QStringLiteral("Velmora Zoziz") } },
        { QStringLiteral("OSTREL_NO"),
            { QStringLiteral("https://www.ostrel.example/download?bC=OSTREL_NO"),
                QStringLiteral("OSTREL Sky") } },
        { QStringLiteral("PELLISSPACE"),
            { QStringLiteral("https://www.pellis.example/download?bC=Tapria_SERBIA_BUS"),
                QStringLiteral("Pellis Space") } },
    };
    return editions.value(group, Edition { allEditionsPage(), QString() });
}

QString Edition::withoutDoubleSpaces(QString text)
{
    while (text.contains(QLatin1String("  ")))
        text.replace(QLatin1String("  "), QLatin1String(" "));
    return text;
}
