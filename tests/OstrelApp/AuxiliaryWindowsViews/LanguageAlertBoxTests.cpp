// The language choice's alert box: the message and informative texts and
// one button per key, in the order the choice counts them.
#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/Coordinator/LanguageChoice.hpp"
#include "OstrelApp/Coordinator/Views/LanguageAlertBox.hpp"

#include <QAbstractButton>
#include <QMessageBox>

#include <gtest/gtest.h>

using namespace ostrel;

namespace {

TEST(LanguageAlertBox, TheTextsAndOneButtonPerKeyInOrder)
{
    const AppStrings strings = AppStrings::loadBundled("en");
    const auto box = LanguageAlertBox::make(LanguageChoice::needsWhisperAlert(), strings);
    EXPECT_EQ(box->text().toStdString(), "This language needs the Whisper model");
    EXPECT_EQ(box->informativeText().toStdString(), strings.text("alert.language.needsWhisper.message"));
    const auto buttons = box->buttons();
    ASSERT_EQ(buttons.size(), 2);
    // The choice reads index 0 as "download": the first key must come first.
    EXPECT_EQ(buttons[0]->text().toStdString(), strings.text("settings.model.download"));
    EXPECT_EQ(buttons[1]->text().toStdString(), strings.text("alert.cancel"));
}

} // namespace
