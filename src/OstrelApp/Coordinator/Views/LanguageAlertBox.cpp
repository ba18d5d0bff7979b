/*
 * Turns a language-choice alert into a QMessageBox and runs it modally. It answers the position of
 * the pressed button among the buttons added in the alert's order.
 */
#include "OstrelApp/Coordinator/Views/LanguageAlertBox.hpp"

#include "OstrelApp/AppStrings.hpp"

#include <QAbstractButton>
#include <QMessageBox>

namespace ostrel::LanguageAlertBox {

std::unique_ptr<QMessageBox> make(const LanguageAlert& alert, const AppStrings& strings)
{
    auto box = std::make_unique<QMessageBox>();
    box->setText(QString::fromStdString(strings.text(alert.messageKey)));
    box->setInformativeText(QString::fromStdString(strings.text(alert.informativeKey)));
    // Every button gets AcceptRole, so none of them is treated as the box's cancel button.
    for (const auto& key : alert.buttonKeys)
        box->addButton(QString::fromStdString(strings.text(key)), QMessageBox::AcceptRole);
    return box;
}

int run(const LanguageAlert& alert)
{
    const auto box = make(alert, AppStrings::shared());
    box->raise();
    box->activateWindow();
    box->exec();
    // indexOf yields -1 when clickedButton is null or not one of the box's buttons.
    return int(box->buttons().indexOf(box->clickedButton()));
}

} // namespace ostrel::LanguageAlertBox
