// The help window's content: a scrolling column over the decorative
// background with the heading, the introduction and six titled cards. It owns
// its HelpModel; the shell builds a new view for every request.
#pragma once

#include "OstrelApp/Help/HelpModel.hpp"
#include "OstrelApp/Observable.hpp"

#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QPushButton;
class QScrollArea;
class QToolButton;

namespace ostrel {

class ElidedLabel;

class HelpView : public QWidget {
public:
    HelpView(std::filesystem::path libraryRoot, HelpSeams seams, QWidget* parent = nullptr);
    ~HelpView() override;

    // The factory's help maker over these seams.
    static std::function<QWidget*(const std::filesystem::path&)> maker(HelpSeams seams);

    HelpModel& model() { return *model_; }
    QScrollArea* scrollArea() const { return scroll_; }
    QToolButton* copyButton(std::size_t row) const { return copyButtons_.at(row); }
    ElidedLabel* locationLabel() const { return location_; }
    QPushButton* revealButton() const { return reveal_; }

private:
    QWidget* section(std::string_view headingKey, QWidget* content);
    QWidget* plainRows(std::span<const HelpContent::Row> rows);
    QWidget* commands();
    QWidget* locationSection();

    std::unique_ptr<HelpModel> model_;
    QScrollArea* scroll_ = nullptr;
    std::vector<QToolButton*> copyButtons_;
    ElidedLabel* location_ = nullptr;
    QPushButton* reveal_ = nullptr;
    std::vector<Subscription> subscriptions_;
};

} // namespace ostrel
