// The help window's view offscreen: the reveal button stays visible beside a
// long path, the copy buttons switch their mark, and the window shows a new
// view over the new root after a library move.
#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/Clipboard.hpp"
#include "OstrelApp/Coordinator/Views/AuxiliaryWindowShell.hpp"
#include "OstrelApp/Coordinator/Views/QtAuxiliaryWindowFactory.hpp"
#include "OstrelApp/Help/Views/HelpView.hpp"
#include "OstrelApp/Views/ElidedLabel.hpp"
#include "OstrelApp/Views/TextFit.hpp"
#include "Support/TempEnvironment.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelCore/Settings/InMemoryUserDefaults.hpp"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include <gtest/gtest.h>

namespace ostrel {
namespace {

struct ClipboardFake final : Clipboard {
    std::string plain;
    void setText(const std::string& p, const std::string&) override { plain = p; }
};

// An executable companion tool, made once for the whole run.
std::filesystem::path installedTool()
{
    static const test::TempDir folder;
    const auto tool = folder.path() / "libexec/ostrel/ostrel";
    if (!std::filesystem::exists(tool)) {
        test::writeFile(tool, "#!/bin/sh\n");
        std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    }
    return tool;
}

HelpSeams seams(ManualExecutor& main, ClipboardFake& clipboard, std::filesystem::path tool = installedTool())
{
    return {&main, &clipboard, nullptr, "/home/user", [tool] { return tool; }};
}

TEST(HelpView, RevealButtonStaysVisibleBesideALongRootAtTheMinimumSize)
{
    ManualExecutor main;
    ClipboardFake clipboard;
    const std::string root = "/home/user/" + std::string(300, 'd') + "/Ostrel";
    HelpView view(root, seams(main, clipboard));
    view.resize(480, 480);
    view.show();
    QApplication::processEvents();
    QPushButton* reveal = view.revealButton();
    view.scrollArea()->ensureWidgetVisible(reveal);
    QApplication::processEvents();
    EXPECT_TRUE(reveal->isVisible());
    const QRect inViewport(reveal->mapTo(view.scrollArea()->viewport(), QPoint(0, 0)), reveal->size());
    EXPECT_TRUE(view.scrollArea()->viewport()->rect().contains(inViewport)) << inViewport.x() << "," << inViewport.width();
    // No sideways scrolling: the path gives way, cut in the middle on one line.
    EXPECT_FALSE(view.scrollArea()->horizontalScrollBar()->isVisible());
    ElidedLabel* path = view.locationLabel();
    EXPECT_EQ(path->fullText().toStdString(), "~/" + std::string(300, 'd') + "/Ostrel");
    EXPECT_TRUE(path->text().startsWith("~/d"));
    EXPECT_TRUE(path->text().endsWith("/Ostrel"));
    EXPECT_TRUE(path->text().contains(QChar(0x2026)));
}

TEST(HelpView, CopyButtonShowsTheCheckMarkForOnePointFiveSeconds)
{
    ManualExecutor main;
    ClipboardFake clipboard;
    HelpView view("/home/user/Documents/Ostrel", seams(main, clipboard));
    view.show();
    view.copyButton(2)->click();
    EXPECT_EQ(clipboard.plain, "ostrel list");
    EXPECT_EQ(view.copyButton(2)->property("symbol").toString(), "checkmark");
    EXPECT_EQ(view.copyButton(1)->property("symbol").toString(), "doc.on.doc");
    EXPECT_EQ(view.copyButton(2)->toolTip(), QString::fromStdString(AppStrings::shared().text("help.cli.copy")));
    main.advanceSeconds(1.5);
    EXPECT_EQ(view.copyButton(2)->property("symbol").toString(), "doc.on.doc");
}

TEST(HelpView, TextsButHeadingsAndPathAreSelectable)
{
    ManualExecutor main;
    ClipboardFake clipboard;
    HelpView view("/home/user/Documents/Ostrel", seams(main, clipboard));
    int selectable = 0;
    for (auto* label : view.findChildren<QLabel*>()) {
        const bool canSelect = label->textInteractionFlags() & Qt::TextSelectableByMouse;
        if (label == view.locationLabel() || label->text() == QString::fromStdString(AppStrings::shared().text("help.title"))) {
            EXPECT_FALSE(canSelect);
        }
        selectable += canSelect;
    }
    // intro, 20 rows x 2, CLI intro, 7 commands x 2, location note
    EXPECT_EQ(selectable, 1 + 40 + 1 + 14 + 1);
}

TEST(HelpView, WithoutTheToolTheSectionSaysSoInsteadOfListingCommands)
{
    ManualExecutor main;
    ClipboardFake clipboard;
    const std::filesystem::path missing = installedTool().parent_path() / "absent";
    HelpView view("/home/user/Documents/Ostrel", seams(main, clipboard, missing));
    view.show();
    QApplication::processEvents();
    auto* note = view.findChild<QLabel*>(QStringLiteral("toolMissing"));
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text().toStdString(), AppStrings::shared().text("settings.mcp.toolAbsent"));
    EXPECT_FALSE(note->text().contains(QString::fromStdString(missing.parent_path().string())));
    EXPECT_TRUE(view.findChildren<QToolButton*>().isEmpty()) << "no copy buttons";
    for (auto* label : view.findChildren<QLabel*>()) {
        EXPECT_FALSE(label->text().contains(QStringLiteral("ostrel list"))) << label->text().toStdString();
        EXPECT_NE(label->text().toStdString(), AppStrings::shared().text("help.cli.intro"));
    }
}

TEST(HelpView, NoTextIsCutInEitherLanguageWithOrWithoutTheTool)
{
    ManualExecutor main;
    ClipboardFake clipboard;
    const AppStrings english = AppStrings::shared();
    for (const char* language : {"en", "ru"}) {
        AppStrings::setShared(AppStrings::loadBundled(language));
        for (const bool tool : {true, false}) {
            HelpView view("/home/user/Documents/Ostrel",
                          seams(main, clipboard, tool ? installedTool() : installedTool().parent_path() / "absent"));
            view.resize(560, 620);
            view.show();
            QApplication::processEvents();
            const auto cuts = TextFit::cutTexts(view);
            EXPECT_TRUE(cuts.empty()) << language << (tool ? "" : " without the tool") << ":\n"
                                      << TextFit::describe(cuts).toStdString();
        }
    }
    AppStrings::setShared(english);
}

TEST(HelpView, ANewViewAfterALibraryMoveShowsTheNewRoot)
{
    ManualExecutor main;
    ClipboardFake clipboard;
    std::shared_ptr<UserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    QtAuxiliaryWindowFactory factory(main, defaults, {}, {.settingsRoot = nullptr,
                                                          .helpRoot = HelpView::maker(seams(main, clipboard)),
                                                          .audioDiagnosticsRoot = nullptr});
    auto window = factory.makeHelp("/home/user/Documents/Ostrel");
    ASSERT_TRUE(window);
    auto rootView = [&] { return dynamic_cast<HelpView*>(QtAuxiliaryWindowFactory::shellOf(*window)->root()); };
    ASSERT_NE(rootView(), nullptr);
    EXPECT_EQ(rootView()->locationLabel()->fullText(), "~/Documents/Ostrel");
    const HelpView* first = rootView();
    factory.replaceHelpRoot(*window, "/srv/calls");
    ASSERT_NE(rootView(), nullptr);
    EXPECT_NE(rootView(), first);
    EXPECT_EQ(rootView()->locationLabel()->fullText(), "/srv/calls");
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
