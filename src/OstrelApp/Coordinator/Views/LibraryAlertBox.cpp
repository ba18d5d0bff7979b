/*
 * Turns a library alert into an application-modal warning QMessageBox and runs it until the user
 * dismisses it.
 */
#include "OstrelApp/Coordinator/Views/LibraryAlertBox.hpp"

#include "OstrelApp/AppStrings.hpp"

#include <QMessageBox>

namespace ostrel::LibraryAlertBox {

std::unique_ptr<QMessageBox> make(const LibraryAlert& alert, const AppStrings& strings)
{
    auto box = std::make_unique<QMessageBox>();
    box->setIcon(QMessageBox::Warning);
    // Plain text keeps folder and session names among the arguments from being read as rich-text
    // markup.
    box->setTextFormat(Qt::PlainText);
    box->setText(QString::fromStdString(strings.format(alert.messageKey, alert.arguments)));
    box->setInformativeText(QString::fromStdString(strings.format(alert.informativeKey, alert.arguments)));
    box->addButton(QString::fromStdString(strings.text(alert.buttonKey)), QMessageBox::AcceptRole);
    box->setWindowModality(Qt::ApplicationModal);
    return box;
}

void run(const LibraryAlert& alert)
{
    const auto box = make(alert, AppStrings::shared());
    // The box is shown first so that raise and activateWindow act on a visible window before exec
    // blocks.
    box->show();
    box->raise();
    box->activateWindow();
    box->exec();
}

} // namespace ostrel::LibraryAlertBox
