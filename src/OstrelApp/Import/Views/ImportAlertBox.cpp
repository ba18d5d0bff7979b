/*
 * Builds the import's duplicate question as a Qt message box, shows it modally and turns the
 * clicked button back into a DropHandler choice. makeDuplicate only builds the box, and
 * askDuplicate runs it through runModal before reading the answer with choiceFor. That order
 * matters, because choiceFor depends on clickedButton, which is set only once exec has returned.
 */
#include "OstrelApp/Import/Views/ImportAlertBox.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/Views/ViewText.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace ostrel::ImportAlertBox {

namespace {

void runModal(QMessageBox& box)
{
    // The box is application-modal, then shown, raised and activated before exec, so it comes to
    // the front instead of opening behind other windows.
    box.setWindowModality(Qt::ApplicationModal);
    box.show();
    box.raise();
    box.activateWindow();
    box.exec();
}

} // namespace

std::unique_ptr<QMessageBox> makeDuplicate(const std::string& filename)
{
    auto box = std::make_unique<QMessageBox>();
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    box->setText(uiText("alert.duplicate.title"));
    box->setInformativeText(
        QString::fromStdString(AppStrings::shared().format("alert.duplicate.body", {std::string(filename)})));
    // The box lays buttons out by role, so each one carries its answer by name.
    box->addButton(uiText("alert.duplicate.openExisting"), QMessageBox::AcceptRole)
        ->setObjectName(QStringLiteral("openExisting"));
    box->addButton(uiText("alert.duplicate.addAsNew"), QMessageBox::ActionRole)
        ->setObjectName(QStringLiteral("addAsNew"));
    QPushButton* cancel = box->addButton(uiText("alert.duplicate.cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancel"));
    // Escape clicks the cancel button, so closing with Escape reads as "cancel" in choiceFor.
    box->setEscapeButton(cancel);
    return box;
}

DropHandler::DuplicateChoice choiceFor(const QMessageBox& box)
{
    const QAbstractButton* clicked = box.clickedButton();
    // Answers are matched by object name, not by position. A box closed with no button clicked
    // gives a null clickedButton and an empty name, so it ends as cancel.
    const QString name = clicked ? clicked->objectName() : QString();
    if (name == QStringLiteral("openExisting"))
        return DropHandler::DuplicateChoice::openExisting;
    if (name == QStringLiteral("addAsNew"))
        return DropHandler::DuplicateChoice::addAsNew;
    return DropHandler::DuplicateChoice::cancel;
}

DropHandler::DuplicateChoice askDuplicate(const std::string& filename)
{
    const auto box = makeDuplicate(filename);
    runModal(*box);
    return choiceFor(*box);
}

} // namespace ostrel::ImportAlertBox
