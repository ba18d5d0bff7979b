/*
 * Keeps the last built menu and pushes every visible change to the TrayPresenter, once attach()
 * has set it; before that, updates change only the local copies. Two self-rescheduling executor
 * tasks keep the menu live while it is open: a 1 s header tick and a 600 ms blink that alternates
 * the context item's full and dimmed icons. showMenu() must come before opened() so contextIndex_
 * and the dimmed image exist when the blink starts. The state is read through its reference at
 * each update, never copied.
 */
#include "OstrelApp/StatusPresenter.hpp"

#include "OstrelApp/StatusTexts.hpp"
#include "OstrelApp/TrayPresenter.hpp"
#include "OstrelCore/Concurrency/WallClock.hpp"

namespace ostrel {

namespace {

using namespace std::chrono_literals;
// The header ticks every second so a recording's minutes:seconds text stays current.
constexpr auto headerTick = 1s;
constexpr auto blinkTick = 600ms;
// The opacity passed to the presenter's button flash.
constexpr double flashFrom = 0.3;

} // namespace

StatusPresenter::StatusPresenter(const MenuState& state, const AppStrings& strings, const WallClock& clock,
                                 Executor& executor, std::function<bool()> reduceMotion)
    : state_(state)
    , strings_(strings)
    , clock_(clock)
    , executor_(executor)
    , reduceMotion_(std::move(reduceMotion))
    , looks_(strings)
{
}

// Both timers' tasks capture this, so they are cancelled before the members go.
StatusPresenter::~StatusPresenter()
{
    headerTimer_.cancel();
    actionBlinkTimer_.cancel();
}

void StatusPresenter::attach(TrayPresenter& presenter)
{
    presenter_ = &presenter;
    presenter.install();
}

void StatusPresenter::updateDot()
{
    // The look is fixed at the assignment: a later change of Reduce Motion
    // alone leaves a running pulse as it is.
    dot_ = DotAppearance::forStatus(state_.status, reduceMotion());
    if (presenter_)
        presenter_->showDot(dot_);
}

void StatusPresenter::updateTooltip()
{
    if (presenter_)
        presenter_->setTooltip(StatusTexts::tooltip(strings_, state_));
}

void StatusPresenter::updateAccessibilityValue()
{
    if (presenter_)
        presenter_->setAccessibilityValue(StatusTexts::accessibilityValue(strings_, state_, clock_.now()));
}

void StatusPresenter::flashButton()
{
    if (presenter_)
        presenter_->flashButton(flashFrom);
}

// A running blink is not restarted: its next tick reads the new images and index from these
// fields.
void StatusPresenter::showMenu(StatusMenu menu)
{
    menu_ = std::move(menu.items);
    contextIndex_ = menu.contextIndex;
    actionFullImage_ = std::move(menu.blinkFull);
    actionDimImage_ = std::move(menu.blinkDim);
    if (presenter_)
        presenter_->setMenu(menu_);
}

void StatusPresenter::opened()
{
    open_ = true;
    // Cancelling first keeps a second opened() from running two header chains at once.
    headerTimer_.cancel();
    scheduleHeaderTick();
    startActionBlink();
}

void StatusPresenter::closed()
{
    open_ = false;
    headerTimer_.cancel();
    // Resetting the handle makes headerTimerRunning() report false after closing.
    headerTimer_ = {};
    stopActionBlink();
}

std::string StatusPresenter::headerTitle() const
{
    return StatusTexts::headerTitle(strings_, state_.status, clock_.now());
}

void StatusPresenter::scheduleHeaderTick()
{
    headerTimer_ = executor_.postAfter(headerTick, [this] {
        // A tick that still fires after closing does nothing and ends the chain.
        if (!open_)
            return;
        setHeaderTitle(headerTitle());
        scheduleHeaderTick();
    });
}

void StatusPresenter::startActionBlink()
{
    actionBlinkTimer_.cancel();
    actionBlinkTimer_ = {};
    // The phase starts at full, so the first tick, 600 ms later, shows the dimmed image.
    if (!contextIndex_ || !actionDimImage_ || reduceMotion())
        return;
    actionBlinkDimmed_ = false;
    scheduleBlinkTick();
}

void StatusPresenter::scheduleBlinkTick()
{
    actionBlinkTimer_ = executor_.postAfter(blinkTick, [this] {
        if (!contextIndex_)
            return;
        // Example: dimmed at 600 ms, full at 1200 ms, dimmed at 1800 ms, for as long as a context
        // index exists.
        actionBlinkDimmed_ = !actionBlinkDimmed_;
        showContextImage(actionBlinkDimmed_ ? actionDimImage_ : actionFullImage_);
        scheduleBlinkTick();
    });
}

void StatusPresenter::stopActionBlink()
{
    actionBlinkTimer_.cancel();
    actionBlinkTimer_ = {};
    // The phase ends with the blink: a later blink starts from the full image.
    actionBlinkDimmed_ = false;
    if (actionFullImage_ && contextIndex_)
        showContextImage(actionFullImage_);
}

void StatusPresenter::refreshForStatus()
{
    setHeaderTitle(headerTitle());
    // The header follows the status even during a prompt; the context item exists only when
    // build() left room for it.
    if (state_.prompt != MenuPrompt::none || !contextIndex_)
        return;
    auto look = looks_.contextItem(state_.status);
    setContextTitle(look.title);
    actionFullImage_ = std::move(look.full);
    actionDimImage_ = std::move(look.dim);
    if (actionDimImage_) {
        // A blink already running keeps its phase and only takes the new images.
        if (!actionBlinkTimer_)
            startActionBlink();
        showContextImage(actionBlinkDimmed_ ? actionDimImage_ : actionFullImage_);
    } else {
        stopActionBlink(); // shows the full image
    }
}

MenuItemSpec* StatusPresenter::contextItem()
{
    // Guards an index that does not fit the menu now held.
    if (!contextIndex_ || *contextIndex_ >= menu_.size())
        return nullptr;
    return &menu_[*contextIndex_];
}

// Nothing before the first build: the header is the first item of a build.
void StatusPresenter::setHeaderTitle(const std::string& title)
{
    // Before the first showMenu() there is no header to retitle.
    if (menu_.empty())
        return;
    menu_.front().title = title;
    if (presenter_)
        presenter_->updateHeaderItem(title);
}

// The presenter hears of it with the image that follows.
void StatusPresenter::setContextTitle(const std::string& title)
{
    if (auto* context = contextItem())
        context->title = title;
}

void StatusPresenter::showContextImage(const std::optional<MenuIcon>& icon)
{
    // A nullopt icon clears the item's image.
    if (auto* context = contextItem()) {
        context->icon = icon;
        if (presenter_)
            presenter_->updateContextItem(context->title, context->icon);
    }
}

} // namespace ostrel
