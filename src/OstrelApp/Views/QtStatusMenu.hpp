// The status menu as a QMenu, built from the model's MenuItemSpec tree.
// Titles show as they stand ("&" is no mnemonic), each action carries its
// payload in QAction data and its MenuAction in the "ostrelAction" property;
// choosing an item hands both, as they are, to the trigger function on the
// next turn of the loop, so the menu is never rebuilt under its own signal.
// While open, the header (first item) and the context item change in place.
#pragma once

#include "OstrelApp/MenuItemSpec.hpp"

#include <QHash>
#include <QIcon>
#include <QMetaType>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QMenu;

Q_DECLARE_METATYPE(ostrel::MenuPayload)
Q_DECLARE_METATYPE(ostrel::MenuAction)

namespace ostrel {

class QtStatusMenu {
public:
    using Trigger = std::function<void(MenuAction action, const MenuPayload& payload)>;

    explicit QtStatusMenu(Trigger trigger);
    ~QtStatusMenu();
    QtStatusMenu(const QtStatusMenu&) = delete;
    QtStatusMenu& operator=(const QtStatusMenu&) = delete;

    QMenu* menu() const { return menu_.get(); }

    // Shows the items: in place when they sit where the shown ones do (same
    // kinds, actions and submenus), else the old actions are replaced (and
    // deleted later, never under their own signal).
    void setItems(const std::vector<MenuItemSpec>& items);
    void updateHeader(const std::string& title);
    void updateContext(const std::string& title, const std::optional<MenuIcon>& icon);

    QAction* headerAction() const { return header_; }
    QAction* contextAction() const { return context_; }
    // The action an item carries (none: a parent, a text or a separator).
    static std::optional<MenuAction> actionOf(const QAction& action);
    // The icon the context item shows now (for tests).
    const std::optional<MenuIcon>& contextIcon() const { return contextIcon_; }

    // "&" doubled, so a name shows as it stands.
    static QString menuTitle(const std::string& title);
    // The widest the header's status text shows, in pixels: a long failure
    // is cut there (whole in its tooltip), so the menu stays by the place it
    // pops up at instead of spanning the screen.
    static constexpr int headerWidth = 420;

private:
    void addItems(QMenu& menu, const std::vector<MenuItemSpec>& items);
    void updateItems(QMenu& menu, const std::vector<MenuItemSpec>& items);
    void apply(QAction& action, const MenuItemSpec& item);
    void showHeader(QAction& action, const std::string& title) const;
    QIcon iconFor(const std::optional<MenuIcon>& icon) const;

    Trigger trigger_;
    // Each symbol's icon as drawn once (by symbol, tint, alpha and text
    // colour): a rebuild of the menu draws no SVG it drew before.
    mutable QHash<QString, QIcon> icons_;
    std::unique_ptr<QMenu> menu_;
    QPointer<QAction> header_;
    QPointer<QAction> context_;
    std::optional<MenuIcon> contextIcon_;
};

} // namespace ostrel
