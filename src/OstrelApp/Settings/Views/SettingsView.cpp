/*
 * Builds the fixed-size settings window: a tab widget over the four tab pages, each with an icon
 * tinted in the window text colour and a translated label from settingsTabs. setTab swaps one page
 * for another while keeping that slot's icon, label and selection.
 */
#include "OstrelApp/Settings/Views/SettingsView.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/Settings/Views/AboutTab.hpp"
#include "OstrelApp/Settings/Views/GeneralTab.hpp"
#include "OstrelApp/Settings/Views/RecordingTab.hpp"
#include "OstrelApp/Settings/Views/TranscriptionTab.hpp"
#include "OstrelApp/Views/DecorativeBackground.hpp"
#include "OstrelApp/Views/SymbolIcon.hpp"
#include "OstrelApp/Views/ViewText.hpp"

#include <QTabWidget>
#include <QVBoxLayout>

namespace ostrel {

namespace {

QIcon symbol(const SettingsTabInfo& info, const QColor& tint)
{
    return SymbolIcon::make(QString::fromUtf8(info.symbol.data(), int(info.symbol.size())), tint);
}

} // namespace

SettingsView::SettingsView(SettingsWindowModel& model, QWidget* parent)
    : QWidget(parent), tabs_(new QTabWidget(this)), general_(new GeneralTab(model.general)),
      recording_(new RecordingTab(model.recording)), transcription_(new TranscriptionTab(model.transcription)),
      about_(new AboutTab(model.about))
{
    setFixedSize(SettingsWindowModel::width, SettingsWindowModel::height);
    DecorativeBackground::behind(*this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs_);
    tabs_->setDocumentMode(true);
    // This order must match settingsTabs, since the loop pairs them by index.
    QWidget* pages[] = {general_, recording_, transcription_, about_};
    const QColor tint = palette().color(QPalette::WindowText);
    // addTab reparents each page, created without a parent, into the tab widget.
    for (size_t i = 0; i < settingsTabs.size(); ++i)
        tabs_->addTab(pages[i], symbol(settingsTabs[i], tint), uiText(settingsTabs[i].labelKey));
    tabs_->setCurrentIndex(general);
}

void SettingsView::setTab(Tab tab, QWidget* widget)
{
    const int index = int(tab);
    const auto& info = settingsTabs[size_t(index)];
    QWidget* old = tabs_->widget(index);
    // Recorded before removal, since removing the current tab moves the selection elsewhere.
    const bool current = tabs_->currentIndex() == index;
    tabs_->removeTab(index);
    tabs_->insertTab(index, widget, symbol(info, palette().color(QPalette::WindowText)), uiText(info.labelKey));
    if (current)
        tabs_->setCurrentIndex(index);
    // Forgets the pointer to a page that is about to be deleted.
    if (old == transcription_)
        transcription_ = nullptr;
    if (old == about_)
        about_ = nullptr;
    // removeTab does not delete the page widget, so the old page is deleted here.
    delete old;
}

} // namespace ostrel
