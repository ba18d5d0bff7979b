/*
 * Builds the dialog's widgets once and then drives them from the model's state. The constructor
 * wires the three buttons to model calls, subscribes render to state changes and renders the
 * current state at once. render is the only place widgets are shown, hidden or enabled, so each
 * phase maps to one fixed arrangement.
 */
#include "OstrelApp/Updater/Views/UpdateDialog.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/Views/ViewText.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace ostrel {
namespace {

} // namespace

UpdateDialog::UpdateDialog(UpdateDialogModel& model, QWidget* parent) : QDialog(parent), model_(model)
{
    setWindowTitle(uiText("update.dialog.title"));
    setMinimumWidth(440);
    auto* layout = new QVBoxLayout(this);
    headline_ = new QLabel(this);
    headline_->setWordWrap(true);
    QFont bold = headline_->font();
    bold.setBold(true);
    headline_->setFont(bold);
    layout->addWidget(headline_);
    // Plain text only: the feed's description is never rendered as markup.
    description_ = new QPlainTextEdit(this);
    description_->setReadOnly(true);
    description_->setFixedHeight(120);
    layout->addWidget(description_);
    message_ = new QLabel(this);
    message_->setWordWrap(true);
    message_->setTextFormat(Qt::PlainText);
    layout->addWidget(message_);
    installing_ = new QLabel(uiText("update.dialog.installing"), this);
    layout->addWidget(installing_);
    progress_ = new QProgressBar(this);
    // The bar runs from 0 to 1000 so the model's fraction keeps three decimals; render multiplies
    // by 1000, so 0.42 becomes 420.
    progress_->setRange(0, 1000);
    layout->addWidget(progress_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    later_ = new QPushButton(uiText("update.dialog.later"), this);
    install_ = new QPushButton(uiText("update.dialog.install"), this);
    close_ = new QPushButton(uiText("update.dialog.close"), this);
    install_->setDefault(true);
    buttons->addWidget(later_);
    buttons->addWidget(install_);
    buttons->addWidget(close_);
    layout->addLayout(buttons);

    // The buttons only forward to the model. The dialog changes when the model publishes a new
    // state and render runs.
    connect(install_, &QPushButton::clicked, this, [this] { model_.install(); });
    connect(later_, &QPushButton::clicked, this, [this] { model_.later(); });
    connect(close_, &QPushButton::clicked, this, [this] { model_.close(); });
    // The subscription is kept as a member. The direct render below covers the state that existed
    // before subscribing.
    subscription_ = model_.state.observe([this](const UpdateDialogModel::State& s) { render(s); });
    render(model_.state.get());
}

void UpdateDialog::render(const UpdateDialogModel::State& s)
{
    using Phase = UpdateDialogModel::Phase;
    headline_->setText(QString::fromStdString(s.headline));
    headline_->setTextFormat(Qt::PlainText);
    description_->setPlainText(QString::fromStdString(s.description));
    // The description shows only in the found and installing phases, and only when its text is
    // non-empty.
    description_->setVisible((s.phase == Phase::found || s.phase == Phase::installing) && !s.description.empty());
    message_->setText(QString::fromStdString(s.message));
    message_->setVisible(!s.message.empty());
    installing_->setVisible(s.phase == Phase::installing);
    progress_->setVisible(s.phase == Phase::installing);
    progress_->setValue(int(s.progress * 1000));
    // During installing, Install and Later stay visible but disabled, so a second press cannot
    // reach the model. Close appears only in the upToDate and failed phases.
    install_->setVisible(s.phase == Phase::found || s.phase == Phase::installing);
    later_->setVisible(s.phase == Phase::found || s.phase == Phase::installing);
    install_->setEnabled(s.phase == Phase::found);
    later_->setEnabled(s.phase == Phase::found);
    close_->setVisible(s.phase == Phase::upToDate || s.phase == Phase::failed);
    // The hidden phase hides the dialog itself. render never calls show, so showing is done
    // elsewhere.
    if (s.phase == Phase::hidden)
        hide();
}

} // namespace ostrel
