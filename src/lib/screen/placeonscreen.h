#pragma once

class QMessageBox;
class QWidget;

// Places a window about to be shown: on the screen of near's window when
// near is shown, else on the screen under the cursor; no larger than that
// screen's free area (frame included), and centred in it. A window that was
// never resized first takes the size its layout asks for. Call it once, when
// the window is first shown, so that a window the user moved stays put.
void placeOnScreen(QWidget *window, const QWidget *near = nullptr);

// A message box whose buttons side by side are wider than the screen it
// will open on gets them one above the other: a push button's text never
// wraps, and a box squeezed to the screen would cut it off.
void fitButtonsToScreen(QMessageBox *box);
