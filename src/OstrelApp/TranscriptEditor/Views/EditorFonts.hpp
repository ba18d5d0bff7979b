// The editor's caption text: the system font at the caption style's size,
// in the secondary colour.
#pragma once

#include "OstrelApp/Views/ManuscriptHeading.hpp"

#include <QFont>
#include <QLabel>

namespace ostrel::EditorFonts {

inline QFont caption(const QFont& base, bool monospacedDigits = false)
{
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * textStyleScale(TextStyle::caption));
    if (monospacedDigits) {
        font.setFamily(QStringLiteral("monospace"));
        font.setStyleHint(QFont::Monospace);
    }
    return font;
}

inline void makeSecondaryCaption(QLabel& label, bool monospacedDigits = false)
{
    label.setFont(caption(label.font(), monospacedDigits));
    label.setForegroundRole(QPalette::PlaceholderText);
}

} // namespace ostrel::EditorFonts
