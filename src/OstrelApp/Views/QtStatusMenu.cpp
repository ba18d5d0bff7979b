/*
 * Turns the MenuItemSpec tree into QMenu actions and keeps them in step with later trees. setItems
 * checks the new tree against the shown one with sameShape. It either reapplies titles, states,
 * icons and data in place through updateItems, or removes the old actions and builds new ones
 * through addItems. Both paths go through apply, which also records the context item. Afterwards
 * the first plain item becomes the header, elided to headerWidth. Icons come from TrayIconRenderer
 * and are cached in icons_, keyed by everything that changes their pixels.
 */
#include "OstrelApp/Views/QtStatusMenu.hpp"

#include <cmath>

#include "OstrelApp/MenuAction.hpp"
#include "OstrelApp/Views/TrayIconRenderer.hpp"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QPalette>

namespace ostrel {

QtStatusMenu::QtStatusMenu(Trigger trigger)
    : trigger_(std::move(trigger))
    , menu_(std::make_unique<QMenu>())
{
    // A header cut short shows its whole text there.
    menu_->setToolTipsVisible(true);
}

QtStatusMenu::~QtStatusMenu() = default;

QString QtStatusMenu::menuTitle(const std::string& title)
{
    // For example, "R&D" becomes "R&&D", which QMenu shows as "R&D".
    return QString::fromStdString(title).replace(QLatin1Char('&'), QLatin1String("&&"));
}

QIcon QtStatusMenu::iconFor(const std::optional<MenuIcon>& icon) const
{
    if (!icon)
        return {};
    const QColor text = menu_->palette().color(QPalette::Active, QPalette::Text);
    // For example, symbol/tint hex or "-"/alpha in thousandths (0.5 gives 500)/text colour as
    // ARGB. Because of this key, a palette change draws a new icon rather than reusing one drawn
    // for the old text colour.
    const QString key = QStringLiteral("%1/%2/%3/%4")
                            .arg(QString::fromStdString(icon->symbol),
                                 icon->tint ? QString::fromStdString(icon->tint->hex()) : QStringLiteral("-"))
                            .arg(std::lround(icon->alpha * 1000))
                            .arg(text.name(QColor::HexArgb));
    auto found = icons_.find(key);
    if (found == icons_.end())
        found = icons_.insert(key, TrayIconRenderer::symbolIcon(*icon, text));
    return found.value();
}

std::optional<MenuAction> QtStatusMenu::actionOf(const QAction& action)
{
    const QVariant value = action.property("ostrelAction");
    // Actions never given the property (parents, text rows) carry an invalid QVariant whose type
    // does not match, so they yield nothing.
    if (value.metaType() != QMetaType::fromType<MenuAction>())
        return std::nullopt;
    return value.value<MenuAction>();
}

namespace {

// Whether the menu holds the same items in the same places (kinds, actions
// and submenus), so only their looks and payloads differ.
bool sameShape(const QMenu& menu, const std::vector<MenuItemSpec>& items)
{
    const auto actions = menu.actions();
    if (actions.size() != qsizetype(items.size()))
        return false;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const QAction* action = actions[qsizetype(i)];
        const MenuItemSpec& item = items[i];
        if (action->isSeparator() != (item.kind == MenuItemSpec::Kind::separator))
            return false;
        if (action->isSeparator())
            continue;
        // Whether a submenu is present must match on both sides before the check recurses into it.
        if (QtStatusMenu::actionOf(*action) != item.action
            || (action->menu() != nullptr) != !item.children.empty())
            return false;
        if (action->menu() && !sameShape(*action->menu(), item.children))
            return false;
    }
    return true;
}

} // namespace

void QtStatusMenu::setItems(const std::vector<MenuItemSpec>& items)
{
    header_ = nullptr;
    // Cleared up front because apply sets context_ again only for an item carrying contextAction;
    // a tree without one leaves it null.
    context_ = nullptr;
    contextIcon_.reset();
    if (sameShape(*menu_, items)) {
        // Same items: changed in place, so a host that holds the item ids
        // (a click that follows a close) still reaches them.
        updateItems(*menu_, items);
    } else {
        // Taken off the menu now, deleted once the current event is done: an
        // item may be rebuilt away by its own action.
        for (QAction* action : menu_->actions()) {
            menu_->removeAction(action);
            // Only submenus and actions this class parented to menu_ are deleted; anything else is
            // only detached.
            if (QMenu* sub = action->menu(); sub && sub->parent() == menu_.get())
                sub->deleteLater();
            if (action->parent() == menu_.get())
                action->deleteLater();
        }
        addItems(*menu_, items);
    }
    // A header exists only when the first entry is a plain item; a leading separator leaves
    // header_ null.
    if (!items.empty() && items.front().kind == MenuItemSpec::Kind::item) {
        header_ = menu_->actions().value(0);
        if (header_)
            showHeader(*header_, items.front().title);
    }
}

void QtStatusMenu::showHeader(QAction& action, const std::string& title) const
{
    const QString full = QString::fromStdString(title);
    const QString shown = menu_->fontMetrics().elidedText(full, Qt::ElideRight, headerWidth);
    action.setText(QString(shown).replace(QLatin1Char('&'), QLatin1String("&&")));
    // The tooltip is set only when eliding changed the text and is emptied otherwise, so no stale
    // full title lingers.
    action.setToolTip(shown == full ? QString() : full);
}

void QtStatusMenu::updateItems(QMenu& menu, const std::vector<MenuItemSpec>& items)
{
    const auto actions = menu.actions();
    for (std::size_t i = 0; i < items.size(); ++i) {
        const MenuItemSpec& item = items[i];
        if (item.kind == MenuItemSpec::Kind::separator)
            continue;
        // Indexing by i is valid because sameShape has already matched the counts and the
        // separator positions.
        QAction* action = actions[qsizetype(i)];
        apply(*action, item);
        if (action->menu())
            updateItems(*action->menu(), item.children);
    }
}

void QtStatusMenu::apply(QAction& action, const MenuItemSpec& item)
{
    action.setText(menuTitle(item.title));
    action.setEnabled(item.enabled);
    // Checkable follows checked, so an unchecked item shows no check box at all.
    action.setCheckable(item.checked);
    action.setChecked(item.checked);
    action.setIcon(iconFor(item.icon));
    // An empty shortcut clears the old one, which matters because apply runs again on every
    // in-place update.
    action.setShortcut(item.shortcut.empty() ? QKeySequence() : QKeySequence(QString::fromStdString(item.shortcut)));
    action.setProperty("ostrelAction", item.action ? QVariant::fromValue(*item.action) : QVariant());
    action.setData(QVariant::fromValue(item.payload));
    if (item.action == MenuAction::contextAction) {
        context_ = &action;
        contextIcon_ = item.icon;
    }
}

void QtStatusMenu::addItems(QMenu& menu, const std::vector<MenuItemSpec>& items)
{
    for (const auto& item : items) {
        if (item.kind == MenuItemSpec::Kind::separator) {
            menu.addSeparator();
            continue;
        }
        QAction* action = nullptr;
        if (!item.children.empty()) {
            // Submenus and leaf actions are parented to the root menu, which is exactly what
            // setItems checks before deleting them on a rebuild.
            auto* sub = new QMenu(menuTitle(item.title), menu_.get());
            addItems(*sub, item.children);
            action = sub->menuAction();
            menu.addAction(action);
        } else {
            action = new QAction(menuTitle(item.title), menu_.get());
            menu.addAction(action);
        }
        apply(*action, item);
        // Only leaves are connected; a parent's action opens its submenu and reports nothing.
        if (item.children.empty()) {
            // The action and payload are read when chosen (an update in place
            // may change them), and run on the next turn of the loop: the
            // menu has closed by then and the action may rebuild it.
            QObject::connect(action, &QAction::triggered, action, [this, action] {
                const auto chosen = actionOf(*action);
                // A leaf without a MenuAction, such as a text row, does nothing when chosen.
                if (!chosen)
                    return;
                QMetaObject::invokeMethod(
                    menu_.get(),
                    [this, chosen = *chosen, payload = action->data().value<MenuPayload>()] {
                        if (trigger_)
                            trigger_(chosen, payload);
                    },
                    Qt::QueuedConnection);
            });
        }
    }
}

void QtStatusMenu::updateHeader(const std::string& title)
{
    if (header_)
        showHeader(*header_, title);
}

void QtStatusMenu::updateContext(const std::string& title, const std::optional<MenuIcon>& icon)
{
    if (!context_)
        return;
    context_->setText(menuTitle(title));
    // The icon is redrawn only when it differs from the one shown, so repeated title updates reuse
    // the current icon.
    if (icon != contextIcon_) {
        context_->setIcon(iconFor(icon));
        contextIcon_ = icon;
    }
}

} // namespace ostrel
