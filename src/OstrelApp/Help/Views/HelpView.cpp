/*
 * Builds the help window as a Qt widget tree over a HelpModel it owns: a transparent scroll area
 * over the decorative background, then a title, an intro and one card per HelpContent section, in
 * order, each body chosen by the section's kind. Command rows show the model's text in a
 * monospaced font beside a copy button that calls the model's copy; the button's icon follows the
 * row's CopyConfirmation through a subscription kept in subscriptions_. The location section shows
 * the root with "~" for home and a button that asks the model to reveal it. maker gives the shell
 * a factory that builds a fresh view, and so a fresh model, per request.
 */
#include "OstrelApp/Help/Views/HelpView.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/Views/DecorativeBackground.hpp"
#include "OstrelApp/Views/ElidedLabel.hpp"
#include "OstrelApp/Views/ManuscriptCard.hpp"
#include "OstrelApp/Views/ManuscriptHeading.hpp"
#include "OstrelApp/Views/ManuscriptRule.hpp"
#include "OstrelApp/Views/SymbolIcon.hpp"
#include "OstrelApp/Views/ViewText.hpp"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace ostrel {

namespace {

QFont callout(const QFont& base, QFont::Weight weight = QFont::Normal)
{
    QFont font = base;
    // Scales the base's point size by the callout factor; the family comes from the base.
    font.setPointSizeF(base.pointSizeF() * textStyleScale(TextStyle::callout));
    font.setWeight(weight);
    return font;
}

QFont monospacedCallout(const QFont& base)
{
    // The family comes from the system's fixed font and only the size from the base; the weight is
    // not set.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(base.pointSizeF() * textStyleScale(TextStyle::callout));
    return font;
}

// Selectable, wrapping text; secondary draws it in the placeholder colour.
QLabel* text(const QString& content, const QFont& font, bool secondary, QWidget* parent)
{
    auto* label = new QLabel(content, parent);
    // Plain text, so a translation containing "<" is never read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(font);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (secondary)
        label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QVBoxLayout* column(QWidget* widget, int spacing)
{
    auto* layout = new QVBoxLayout(widget);
    // Zero margins, so nested columns add nothing to the page's margins of 24.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

} // namespace

HelpView::HelpView(std::filesystem::path libraryRoot, HelpSeams seams, QWidget* parent)
    : QWidget(parent), model_(std::make_unique<HelpModel>(std::move(libraryRoot), std::move(seams)))
{
    DecorativeBackground::behind(*this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    // The content follows the viewport's width, and with the horizontal bar off, long lines wrap
    // instead of scrolling sideways.
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Always on, so the content's width does not change when it grows past the window's height.
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The background shows through the scroll view.
    QPalette clear = scroll_->palette();
    clear.setColor(QPalette::Window, Qt::transparent);
    scroll_->setPalette(clear);
    scroll_->viewport()->setPalette(clear);
    outer->addWidget(scroll_);

    // No parent yet: the scroll area's setWidget at the end of the constructor takes it over.
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* page = new QVBoxLayout(content);
    page->setContentsMargins(24, 24, 24, 24);
    page->setSpacing(24);

    auto* header = new QVBoxLayout;
    header->setSpacing(8);
    auto* title = new QLabel(uiText(HelpContent::titleKey), content);
    manuscriptHeading(*title, TextStyle::title2);
    header->addWidget(title);
    header->addWidget(new ManuscriptRule(44, content));
    page->addLayout(header);
    page->addWidget(text(uiText(HelpContent::introKey), font(), true, content));

    // The kind picks the body: rows from the section's span, commands and location from the model.
    for (const auto& s : HelpContent::sections()) {
        QWidget* body = s.kind == HelpContent::SectionKind::rows       ? plainRows(s.rows)
                        : s.kind == HelpContent::SectionKind::commands ? commands()
                                                                       : locationSection();
        page->addWidget(section(s.headingKey, body));
    }
    // The stretch keeps the sections at the top when the window is taller than they are.
    page->addStretch(1);
    scroll_->setWidget(content);
}

HelpView::~HelpView()
{
    // The rows' observers go before the model they observe.
    subscriptions_.clear();
}

std::function<QWidget*(const std::filesystem::path&)> HelpView::maker(HelpSeams seams)
{
    // Each call builds a new view with its own copy of the seams, and with it a new model.
    return [seams = std::move(seams)](const std::filesystem::path& root) -> QWidget* { return new HelpView(root, seams); };
}

QWidget* HelpView::section(std::string_view headingKey, QWidget* content)
{
    auto* box = new QWidget;
    auto* layout = column(box, 8);
    auto* heading = new QLabel(uiText(headingKey), box);
    manuscriptHeading(*heading, TextStyle::headline);
    layout->addWidget(heading);
    // The heading sits above the card, not inside it.
    auto* card = ManuscriptCard::around(content, box);
    layout->addWidget(card);
    return box;
}

QWidget* HelpView::plainRows(std::span<const HelpContent::Row> rows)
{
    auto* box = new QWidget;
    auto* layout = column(box, 16);
    for (const auto& row : rows) {
        auto* item = new QWidget(box);
        auto* itemLayout = column(item, 2);
        itemLayout->addWidget(text(uiText(row.titleKey), callout(font(), QFont::Medium), false, item));
        itemLayout->addWidget(text(uiText(row.detailKey), callout(font()), true, item));
        layout->addWidget(item);
    }
    return box;
}

QWidget* HelpView::commands()
{
    auto* box = new QWidget;
    auto* layout = column(box, 16);
    // With the tool missing, only the model's sentence is shown, under the object name
    // "toolMissing".
    if (const auto& missing = model_->toolMissing()) {
        // Nothing to run: no intro that promises commands, no rows.
        auto* note = text(QString::fromStdString(*missing), callout(font()), true, box);
        note->setObjectName(QStringLiteral("toolMissing"));
        layout->addWidget(note);
        return box;
    }
    auto* intro = text(uiText(HelpContent::cliIntroKey), callout(font()), true, box);
    intro->setContentsMargins(0, 0, 0, 4);
    layout->addWidget(intro);
    auto& rows = model_->commandRows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto* item = new QWidget(box);
        auto* itemLayout = column(item, 2);
        auto* line = new QHBoxLayout;
        line->setSpacing(8);
        auto* cmd = text(QString::fromStdString(rows[i].cmd), monospacedCallout(font()), false, item);
        cmd->setObjectName(QStringLiteral("cmd"));
        line->addWidget(cmd, 1, Qt::AlignTop);
        line->addSpacing(4);
        auto* button = new QToolButton(item);
        button->setAutoRaise(true); // borderless
        button->setToolTip(uiText(HelpContent::copyKey));
        button->setAccessibleName(button->toolTip());
        button->setCursor(Qt::PointingHandCursor);
        // Draws the icon in the view palette's placeholder colour at each call and records the
        // symbol's name as a property, so the state can be read off the button.
        auto setIcon = [this, button](bool copied) {
            const QString symbol = copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc");
            button->setIcon(SymbolIcon::make(symbol, palette().color(QPalette::PlaceholderText)));
            button->setProperty("symbol", symbol);
        };
        // Set once here, so the button has an icon before any change is observed.
        setIcon(false);
        // The subscription lives in subscriptions_, which the destructor clears before the model
        // goes.
        subscriptions_.push_back(rows[i].copied->copied.observe(setIcon));
        // The lambda keeps the index, not the row; copy checks it against the rows.
        connect(button, &QToolButton::clicked, this, [this, i] { model_->copy(i); });
        line->addWidget(button, 0, Qt::AlignTop);
        itemLayout->addLayout(line);
        itemLayout->addWidget(text(QString::fromStdString(rows[i].detail), callout(font()), true, item));
        layout->addWidget(item);
        copyButtons_.push_back(button);
    }
    return box;
}

QWidget* HelpView::locationSection()
{
    auto* box = new QWidget;
    auto* layout = column(box, 16);
    layout->addWidget(text(uiText(HelpContent::locationNoteKey), callout(font()), true, box));
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    // ElidedLabel shortens a long root to fit the row instead of wrapping it.
    location_ = new ElidedLabel(QString::fromStdString(model_->location()), box);
    location_->setFont(monospacedCallout(font()));
    location_->setForegroundRole(QPalette::PlaceholderText);
    row->addWidget(location_, 1, Qt::AlignVCenter);
    row->addSpacing(8);
    reveal_ = new QPushButton(uiText(HelpContent::locationOpenKey), box);
    QFont small = reveal_->font();
    // The reveal button takes the subheadline scale of its own font.
    small.setPointSizeF(small.pointSizeF() * textStyleScale(TextStyle::subheadline));
    reveal_->setFont(small);
    connect(reveal_, &QPushButton::clicked, this, [this] { model_->revealLibrary(); });
    row->addWidget(reveal_, 0, Qt::AlignVCenter);
    layout->addLayout(row);
    return box;
}

} // namespace ostrel
