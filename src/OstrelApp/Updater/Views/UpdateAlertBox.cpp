/*
 * Builds a Qt message box for an UpdateAlert from localized strings and runs it modally. make
 * returns the box unshown so it can be inspected. run shows, raises and activates the box, then
 * exec blocks until it is dismissed.
 */
#include "OstrelApp/Updater/Views/UpdateAlertBox.hpp"

#include "OstrelApp/AppStrings.hpp"

#include <QApplication>
#include <QMessageBox>

namespace ostrel::UpdateAlertBox {

std::unique_ptr<QMessageBox> make(const UpdateAlert& alert)
{
    const auto& strings = AppStrings::shared();
    auto box = std::make_unique<QMessageBox>();
    box->setIcon(alert.critical ? QMessageBox::Critical : QMessageBox::Information);
    // Plain text, so the looked-up strings are never read as rich text.
    box->setTextFormat(Qt::PlainText);
    box->setText(QString::fromStdString(strings.text(alert.titleKey)));
    box->setInformativeText(QString::fromStdString(strings.text(alert.messageKey)));
    box->addButton(QString::fromStdString(strings.text("alert.done")), QMessageBox::AcceptRole);
    box->setWindowModality(Qt::ApplicationModal);
    return box;
}

void run(const UpdateAlert& alert)
{
    const auto box = make(alert);
    box->show();
    box->raise();
    box->activateWindow();
    // exec returns once the single button is pressed; the unique_ptr then deletes the box.
    box->exec();
}

} // namespace ostrel::UpdateAlertBox
