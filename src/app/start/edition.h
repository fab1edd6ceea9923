#pragma once

#include <QString>

// Where the app of an account's edition is found, and that edition's name:
// what the wrong-edition question offers.
struct Edition
{
    QString page;
    QString product;

    // The edition of a customer group; language picks a site where an
    // edition has one a language. A group this build does not know gets the
    // service's page of every edition's app, and no name.
    static Edition of(const QString &group, const QString &language);
    // An edition without a name leaves a double space in the sentence.
    static QString withoutDoubleSpaces(QString text);
};
