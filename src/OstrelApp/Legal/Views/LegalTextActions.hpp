// The copy and share buttons of a legal text (the agreement sheet and the
// onboarding agreement page), the share seam, and the scrolling text box the
// sheets use.
#pragma once

#include <QIcon>
#include <QString>
#include <QWidget>

#include <functional>
#include <string>

class QScrollArea;

namespace ostrel {

namespace LegalTextActions {

// Offers a plain-text item to the application's share service. The shell
// installs its own; until then the text is offered for copying from a menu.
using ShareText = std::function<void(const std::string& text, QWidget* anchor)>;
void setShareHandler(ShareText handler);
void share(const std::string& text, QWidget* anchor);

// Clears the clipboard and leaves exactly `text` on it, as plain text.
void copy(const std::string& text);

// A bundled symbol ("doc.on.doc"); an empty icon when it is missing.
QIcon symbol(const QString& name);

// The two icon buttons, 14 px apart; `text` is read at each press, so the
// file is read afresh. Object names "copy" and "share".
QWidget* makeButtons(std::function<std::string()> text, QWidget* parent = nullptr);

// A vertical scroll area around a selectable, word-wrapped text label
// (object name "text") in `font`, padded by the style's margins.
QScrollArea* makeTextBox(const QString& text, const QFont& font, QWidget* parent = nullptr);

} // namespace LegalTextActions
} // namespace ostrel
