#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/Clipboard.hpp"
#include "OstrelApp/Settings/ShortcutBindings.hpp"
#include "OstrelApp/Settings/Views/GeneralTab.hpp"
#include "OstrelApp/Settings/Views/RecordingTab.hpp"
#include "OstrelApp/Settings/Views/SettingsView.hpp"
#include "OstrelApp/Settings/Views/SliderRow.hpp"
#include "OstrelApp/Views/ElidedLabel.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"

#include <QApplication>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QSlider>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <map>

namespace ostrel {
namespace {

struct CountingStore final : SettingsStoring {
    OstrelSettings value = OstrelSettings::defaults();
    int saves = 0;
    OstrelSettings load() override { return value; }
    void save(const OstrelSettings& s) override
    {
        value = s;
        ++saves;
    }
};

struct Shortcuts final : ShortcutBindings {
    std::map<std::string, std::string, std::less<>> values{{"contextAction", "Super+Shift+L"}, {"openLibrary", "Super+Shift+O"}};
    std::string combination(std::string_view name) const override { return values.find(name)->second; }
    bool setCombination(std::string_view name, std::string_view c) override
    {
        values[std::string(name)] = std::string(c);
        return true;
    }
};

struct ClipboardFake final : Clipboard {
    std::string plain;
    void setText(const std::string& p, const std::string&) override { plain = p; }
};

struct Window {
    CountingStore store;
    Shortcuts shortcuts;
    ManualExecutor main;
    ClipboardFake clipboard;
    std::unique_ptr<SettingsWindowModel> model;
    std::unique_ptr<SettingsView> view;
    void build()
    {
        GeneralTabSeams general;
        general.shortcuts = &shortcuts;
        general.main = &main;
        general.clipboard = &clipboard;
        general.companionTool = [] { return std::filesystem::path("/opt/Ostrel App/libexec/ostrel/ostrel"); };
        model = std::make_unique<SettingsWindowModel>(store, general, RecordingTabSeams{});
        view = std::make_unique<SettingsView>(*model);
        view->show();
        QApplication::processEvents();
    }
};

TEST(SettingsView, FixedSizeAndFourTabs)
{
    Window w;
    w.build();
    EXPECT_EQ(w.view->size(), QSize(520, 560));
    ASSERT_EQ(w.view->tabs()->count(), 4);
    EXPECT_EQ(w.view->tabs()->currentIndex(), 0);
    EXPECT_FALSE(w.view->tabs()->tabIcon(1).isNull());
    w.view->setTab(SettingsView::about, new QLabel("about"));
    EXPECT_EQ(w.view->tabs()->count(), 4);
    EXPECT_EQ(w.view->tabs()->tabText(3), QString::fromStdString(AppStrings::shared().text("settings.tab.about")));
}

TEST(SettingsView, KeyboardMovesSaveOncePerStep)
{
    Window w;
    w.build();
    w.view->tabs()->setCurrentIndex(SettingsView::recording);
    auto* slider = w.view->recordingTab()->sliderRow(RecordingTabModel::Slider::preRoll)->slider();
    slider->setFocus();
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(slider, Qt::Key_Right);
    EXPECT_EQ(w.store.saves, 3);
    EXPECT_EQ(w.store.value.preRollSeconds, 45);
    EXPECT_TRUE(w.view->recordingTab()->sliderRow(RecordingTabModel::Slider::preRoll)->valueLabel()->text().startsWith("45 "));
}

TEST(SettingsView, OutOfRangeValuesBuildWithoutWriting)
{
    Window w;
    w.store.value.preRollSeconds = 500;
    w.store.value.watchdogSeconds = 5;
    w.build();
    w.view->tabs()->setCurrentIndex(SettingsView::recording);
    QApplication::processEvents();
    EXPECT_EQ(w.store.saves, 0);
    auto* row = w.view->recordingTab()->sliderRow(RecordingTabModel::Slider::preRoll);
    EXPECT_EQ(row->slider()->value(), row->slider()->maximum());
    EXPECT_TRUE(row->valueLabel()->text().startsWith("500 "));
}

TEST(SettingsView, ShortcutEditKeepsOnlyTheFirstCombination)
{
    Window w;
    w.build();
    auto* edit = w.view->generalTab()->shortcutEdit("openLibrary");
    ASSERT_NE(edit, nullptr);
    edit->setKeySequence(QKeySequence(QKeyCombination(Qt::ControlModifier | Qt::AltModifier, Qt::Key_K),
                                      QKeyCombination(Qt::ControlModifier, Qt::Key_J)));
    EXPECT_EQ(edit->keySequence().count(), 1);
    emit edit->editingFinished();
    EXPECT_EQ(w.shortcuts.values["openLibrary"], "Ctrl+Alt+K");
}

TEST(SettingsView, AssistantSectionShowsTheLineAndTheCopyCheckMark)
{
    Window w;
    w.build();
    auto* general = w.view->generalTab();
    const QString line = QStringLiteral("claude mcp add ostrel -- \"/opt/Ostrel App/libexec/ostrel/ostrel\" mcp");
    EXPECT_EQ(general->assistantCommand()->fullText(), line);
    EXPECT_FALSE(general->assistantCommand()->text().contains('\n'));
    auto* copy = general->assistantCopyButton();
    EXPECT_EQ(copy->toolTip(), QString::fromStdString(AppStrings::shared().text("settings.mcp.copyCommand")));
    EXPECT_EQ(copy->property("symbol").toString(), "doc.on.doc");
    copy->click();
    EXPECT_EQ(w.clipboard.plain, line.toStdString());
    EXPECT_EQ(copy->property("symbol").toString(), "checkmark");
    w.main.advanceSeconds(1.5);
    EXPECT_EQ(copy->property("symbol").toString(), "doc.on.doc");
}

TEST(SettingsView, AssistantAlertIsWindowModalWithOneButton)
{
    Window w;
    w.build();
    auto* general = w.view->generalTab();
    w.model->general.presentMCPAlert("Title", "Body text");
    QMessageBox* alert = general->assistantAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    EXPECT_EQ(alert->text(), "Title");
    EXPECT_EQ(alert->informativeText(), "Body text");
    EXPECT_EQ(alert->buttons().size(), 1);
    alert->buttons().front()->click();
    QApplication::processEvents();
    EXPECT_FALSE(w.model->general.showMCPAlert.get());
    EXPECT_EQ(general->assistantAlert(), nullptr);
}

TEST(ElidedLabel, CutsInTheMiddleAndFollowsItsWidth)
{
    const QString path = QStringLiteral("/home/user/") + QString(300, 'x') + QStringLiteral("/end");
    ElidedLabel label(path);
    label.show();
    label.resize(200, 20);
    EXPECT_TRUE(label.text().startsWith("/home"));
    EXPECT_TRUE(label.text().endsWith("/end"));
    EXPECT_LE(label.fontMetrics().horizontalAdvance(label.text()), 200);
    const QString narrow = label.text();
    label.resize(400, 20);
    EXPECT_GT(label.text().size(), narrow.size());
    EXPECT_LT(label.minimumSizeHint().width(), 100);
    EXPECT_EQ(label.fullText(), path);
}

} // namespace
} // namespace ostrel

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ostrel::AppStrings::setShared(ostrel::AppStrings::loadBundled("en"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
