// The library change's alert box: a warning with the title text, the
// informative text filled with the alert's arguments (the failure count picks
// the plural form), and one "alert.done" button.
#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/Coordinator/Views/LibraryAlertBox.hpp"

#include <QAbstractButton>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ostrel;

namespace {

TEST(LibraryAlertBox, AWarningWithTheFilledInformativeTextAndOneButton)
{
    const AppStrings strings = AppStrings::loadBundled("en");
    // The arguments fill the body in order: the count 8 picks the plural "sessions" and the string
    // follows the colon; with 1 below, the singular "session" is used.
    const auto failures = LibraryAlertBox::make(
        {"alert.libraryMigration.title", "alert.libraryMigration.body", {std::int64_t(8), std::string("a\nb")}},
        strings);
    EXPECT_EQ(failures->icon(), QMessageBox::Warning);
    EXPECT_EQ(failures->text().toStdString(), strings.text("alert.libraryMigration.title"));
    EXPECT_EQ(failures->informativeText().toStdString(),
              "8 sessions stayed in the previous library folder:\na\nb");
    ASSERT_EQ(failures->buttons().size(), 1);
    EXPECT_EQ(failures->buttons().front()->text().toStdString(), strings.text("alert.done"));

    const auto one = LibraryAlertBox::make(
        {"alert.libraryMigration.title", "alert.libraryMigration.body", {std::int64_t(1), std::string("a")}},
        strings);
    EXPECT_EQ(one->informativeText().toStdString(), "1 session stayed in the previous library folder:\na");

    // A lone string argument appears in typographic quotes in the body, and this box is
    // application-modal.
    const auto unusable = LibraryAlertBox::make(
        {"alert.libraryFolder.unusable.title", "alert.libraryFolder.unusable.body", {std::string("~/x")}}, strings);
    EXPECT_NE(unusable->informativeText().toStdString().find("“~/x”"), std::string::npos);
    EXPECT_EQ(unusable->windowModality(), Qt::ApplicationModal);
}

// One row: the strings' language, the file count that picks the title's form, and the expected
// title and button text.
struct NotOpenedCase {
    const char* language;
    std::int64_t files;
    const char* title;
    const char* button;
};

// A second launch's files the running instance refused: the title follows
// the count, and the one button is "OK", in both languages.
TEST(LibraryAlertBox, TheNotOpenedAlertCountsItsFilesInTheTitleAndAnswersOK)
{
    for (const NotOpenedCase& c : std::vector<NotOpenedCase>{
             {"en", 1, "The File Was Not Opened", "OK"},
             {"en", 3, "The Files Were Not Opened", "OK"},
             {"ru", 1, "Файл не открыт", "ОК"},
             {"ru", 3, "Файлы не открыты", "ОК"},
             {"ru", 5, "Файлы не открыты", "ОК"},
         }) {
        // Labels every failure in this iteration with the language and count.
        SCOPED_TRACE(std::string(c.language) + " " + std::to_string(c.files));
        const AppStrings strings = AppStrings::loadBundled(c.language);
        // The fourth element names the button's key, here "alert.ok" in place of "alert.done"; in
        // Russian the counts 3 and 5 take the same title.
        const auto box = LibraryAlertBox::make({"alert.openNotTaken.title", "alert.openNotTaken.body",
                                                {c.files, std::string("a.wav")}, "alert.ok"},
                                               strings);
        EXPECT_EQ(box->text().toStdString(), c.title);
        ASSERT_EQ(box->buttons().size(), 1);
        EXPECT_EQ(box->buttons().front()->text().toStdString(), c.button);
    }
}

} // namespace
