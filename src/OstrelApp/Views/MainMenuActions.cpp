/*
 * Installs menu commands as window-scoped QActions so their shortcuts work in that window. install
 * first gathers the keys the window already answers. It then walks the item tree and creates an
 * action for each item that has a counterpart and no clashing shortcut, returning the created
 * actions. Each action's handler dispatches on the command name to window behaviour, to an edit
 * slot on the focused widget, or to the caller's handlers.
 */
#include "OstrelApp/Views/MainMenuActions.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/MainMenu.hpp"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMessageBox>
#include <QShortcut>
#include <QWidget>

namespace ostrel::MainMenuActions {
namespace {

// The Edit commands go to the focused widget when it has the slot
// (QLineEdit, QTextEdit, QPlainTextEdit ...).
void sendToFocus(const char* slot)
{
    // Invoking by name returns false and does nothing when the focused widget lacks the slot. With
    // no focus widget, nothing is sent.
    if (QWidget* focus = QApplication::focusWidget())
        QMetaObject::invokeMethod(focus, slot);
}

// The key sequences the window's own actions and shortcuts already answer.
QList<QKeySequence> takenKeys(const QWidget& window)
{
    QList<QKeySequence> taken;
    QList<QAction*> actions = window.actions();
    // Actions added to the window and actions anywhere among its children both count, as do
    // QShortcut children.
    actions += window.findChildren<QAction*>();
    for (const QAction* action : actions)
        taken += action->shortcuts();
    for (const QShortcut* shortcut : window.findChildren<QShortcut*>())
        taken += shortcut->keys();
    return taken;
}

void addActions(QWidget& window, const std::vector<MenuItemSpec>& items, const Handlers& handlers,
                const QList<QKeySequence>& taken, std::vector<QAction*>& out)
{
    for (const auto& item : items) {
        // Children are handled before the item itself, so nested entries are installed whatever
        // the parent's kind.
        if (!item.children.empty())
            addActions(window, item.children, handlers, taken, out);
        // Entries whose kind is not item, and commands without a counterpart, get no action.
        if (item.kind != MenuItemSpec::Kind::item || !MainMenu::hasCounterpart(item.command))
            continue;
        // Two actions on one key in a window fire neither: the window's own
        // (an editor's undo, a list's copy) is the item's counterpart there.
        if (!item.shortcut.empty() && taken.contains(QKeySequence(QString::fromStdString(item.shortcut))))
            continue;
        auto* action = new QAction(QString::fromStdString(item.title), &window);
        action->setObjectName(QString::fromStdString(item.command));
        if (!item.shortcut.empty())
            action->setShortcut(QKeySequence(QString::fromStdString(item.shortcut)));
        // The key fires only while this window is active.
        action->setShortcutContext(Qt::WindowShortcut);
        const std::string name = item.command;
        QWidget* target = &window;
        // Dispatch runs on the command name. about, quit, minimize, zoom and close act on the
        // window, and the six edit commands go to the focus. Any other name reaches the settings
        // handler if one is set, so a command with no branch here opens settings.
        QObject::connect(action, &QAction::triggered, &window, [name, target, handlers] {
            if (name == "about")
                showAbout(target);
            else if (name == "quit") {
                if (handlers.quit)
                    handlers.quit();
            } else if (name == "minimize")
                target->showMinimized();
            else if (name == "zoom")
                target->isMaximized() ? target->showNormal() : target->showMaximized();
            else if (name == "close")
                target->close();
            else if (name == "undo" || name == "redo" || name == "cut" || name == "copy" || name == "paste" ||
                     name == "selectAll")
                sendToFocus(name.c_str());
            else if (handlers.settings)
                handlers.settings();
        });
        // Added to the window so its shortcut is live there; the window is also the action's
        // QObject parent.
        window.addAction(action);
        out.push_back(action);
    }
}

} // namespace

std::vector<QAction*> install(QWidget& window, const std::vector<MenuItemSpec>& menu, Handlers handlers)
{
    std::vector<QAction*> actions;
    // The taken keys are computed once, before any action is added, so the new actions never block
    // one another.
    addActions(window, menu, handlers, takenKeys(window), actions);
    return actions;
}

void showAbout(QWidget* parent)
{
    // The title comes from the localized format string, and the text shows the build's
    // OSTREL_VERSION.
    const std::string title = AppStrings::shared().format("mainmenu.about", {std::string("Ostrel")});
    QMessageBox::about(parent, QString::fromStdString(title), QStringLiteral("Ostrel %1").arg(QStringLiteral(OSTREL_VERSION)));
}

} // namespace ostrel::MainMenuActions
