#pragma once

#include <QString>

// The wizard's style sheets: brand colours by product name, fonts scaled
// down on dense screens.
QString fontString(int points);
// The size fontString uses for `points` at `ratio` logical dots per 96.
int scaledFontSize(int points, double ratio);

namespace setup_css {

QString button_css(const QString &productName);
QString title_css(const QString &productName);
QString subtitle_css();
QString box_label_css();
QString error_css();
QString note_css();
QString link_css(const QString &colour);
QString location_enabled_css();
QString location_disabled_css();
QString change_link_enabled_css();
QString change_link_disabled_css();
QString folder_row_css();
QString device_name_css();
QString folder_list_css();

} // namespace setup_css
