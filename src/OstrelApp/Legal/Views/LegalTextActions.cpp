/*
 * Supplies the legal texts' copy and share buttons and their scrolling box. Both buttons call a
 * text-producing function at press time; copy replaces the clipboard's data, and share goes to the
 * handler installed through setShareHandler or, when none is set, to a one-item menu whose item
 * copies.
 */
#include "OstrelApp/Legal/Views/LegalTextActions.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/Views/SymbolIcon.hpp"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace ostrel::LegalTextActions {

namespace {

ShareText& shareHandler()
{
    // A function-local static gives one handler for the whole process, empty until setShareHandler
    // runs.
    static ShareText handler;
    return handler;
}

QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QToolButton* iconButton(const QString& symbolName, std::string_view key, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true); // borderless
    button->setIcon(symbol(symbolName));
    // When the symbol yields no icon, the string-table text becomes the label; the tooltip gets
    // that text either way.
    if (button->icon().isNull())
        button->setText(qs(AppStrings::shared().text(key)));
    button->setToolTip(qs(AppStrings::shared().text(key)));
    button->setAccessibleName(button->toolTip());
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

void setShareHandler(ShareText handler) { shareHandler() = std::move(handler); }

void share(const std::string& text, QWidget* anchor)
{
    if (shareHandler()) {
        shareHandler()(text, anchor);
        return;
    }
    QMenu menu(anchor);
    QAction* copyAction = menu.addAction(qs(AppStrings::shared().text("onboarding.eula.copy")));
    // The menu opens under the anchor's bottom-left corner; with no anchor it opens at the global
    // origin.
    const QPoint at = anchor ? anchor->mapToGlobal(QPoint(0, anchor->height())) : QPoint();
    if (menu.exec(at) == copyAction)
        copy(text);
}

void copy(const std::string& text)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    // setMimeData hands ownership of this heap QMimeData to the clipboard.
    auto* data = new QMimeData;
    data->setText(qs(text));
    clipboard->setMimeData(data);
}

QIcon symbol(const QString& name)
{
    return SymbolIcon::make(name, QGuiApplication::palette().color(QPalette::WindowText));
}

QWidget* makeButtons(std::function<std::string()> text, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    auto* copyButton = iconButton(QStringLiteral("doc.on.doc"), "onboarding.eula.copy", box);
    copyButton->setObjectName(QStringLiteral("copy"));
    auto* shareButton = iconButton(QStringLiteral("square.and.arrow.up"), "onboarding.eula.share", box);
    shareButton->setObjectName(QStringLiteral("share"));
    QObject::connect(copyButton, &QToolButton::clicked, box, [text] { copy(text()); });
    // Each lambda keeps its own copy of the text function; share is anchored on the share button
    // so its menu opens below it.
    QObject::connect(shareButton, &QToolButton::clicked, box, [text, shareButton] { share(text(), shareButton); });
    row->addWidget(copyButton);
    row->addWidget(shareButton);
    return box;
}

QScrollArea* makeTextBox(const QString& text, const QFont& font, QWidget* parent)
{
    auto* area = new QScrollArea(parent);
    area->setWidgetResizable(true);
    // Horizontal scrolling is off and the label wraps, so long lines break at the box's width.
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    area->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    auto* label = new QLabel(text, content);
    label->setObjectName(QStringLiteral("text"));
    label->setFont(font);
    label->setWordWrap(true);
    // Plain text format keeps markup-like characters in the legal text from being read as rich
    // text.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    column->addWidget(label);
    // The stretch under the label keeps short texts pinned to the top.
    column->addStretch(1);
    area->setWidget(content);
    return area;
}

} // namespace ostrel::LegalTextActions
