// Finds the texts of a window that its widgets show cut: a button, check box,
// tab, combo box or one-line label narrower than its text (a glass button
// narrower than its title's margins), a wrapping label shorter than its
// lines, an empty field narrower than its placeholder. A longer translation must widen its widget, never be cut; the views'
// tests and the screenshot mode's --check-text walk whole windows with it.
// An ElidedLabel (a path or command line) cuts in the middle by design and
// is passed over.
#pragma once

#include <QString>

#include <vector>

class QWidget;

namespace ostrel::TextFit {

struct Cut {
    QString widget; // class and object name, e.g. "QPushButton#primary"
    QString text;   // the text as it should read
    int needed = 0; // pixels the text needs (width, or height for wrapping labels)
    int given = 0;  // pixels the widget has
};

// Every text under `root` (itself included) shown cut. Hidden widgets, and
// widgets scrolled inside a scroll area, count only when visible to `root`.
// The window must have been laid out (shown, offscreen is enough).
std::vector<Cut> cutTexts(const QWidget& root);

// One line per cut: "QPushButton#primary "Продолжить": needs 97 px, has 80".
QString describe(const std::vector<Cut>& cuts);

} // namespace ostrel::TextFit
