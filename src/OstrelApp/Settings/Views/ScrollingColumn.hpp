// A settings tab's column of sections inside a frameless scroll area that
// lets the window's decorative background show through.
#pragma once

class QVBoxLayout;
class QWidget;

namespace ostrel {

// Fills `tab` with the scroll area; the column's parentWidget() is the
// scrolled content, the parent for the sections.
QVBoxLayout* scrollingColumn(QWidget* tab);

} // namespace ostrel
