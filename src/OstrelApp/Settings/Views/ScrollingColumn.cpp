/*
 * Builds a settings tab's layout as tab, margin-free outer layout, frameless resizable scroll
 * area, transparent content widget, and hands back a vertical layout on that content for the
 * sections.
 */
#include "OstrelApp/Settings/Views/ScrollingColumn.hpp"

#include <QFrame>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ostrel {

QVBoxLayout* scrollingColumn(QWidget* tab)
{
    auto* outer = new QVBoxLayout(tab);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(tab);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // The viewport and content do not paint, so the background behind the tab shows through.
    scroll->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget(scroll);
    content->setAutoFillBackground(false);
    scroll->setWidget(content);
    outer->addWidget(scroll);
    return new QVBoxLayout(content);
}

} // namespace ostrel
