#pragma once

class QWidget;

// The width a column of the restore tree's times (the locale's short date and
// time) needs in this view so that no time is cut off, and at least minimum.
int timeColumnWidth(const QWidget *view, int minimum);
