/*
 * Measures and paints the list's rows as an item delegate. Both sizeHint and paint get the text
 * from laidOut, which caches one QTextLayout per replica id together with the width it wrapped at.
 * They get the row's parts from geometry, which splits an item rectangle into the card, the header
 * parts and the text area; partAt reuses geometry for hit testing. The Context callbacks supply
 * the list's state: current, edited and hovered rows, select-all, player, row width and editor
 * height. The cache checks only id and width, so the list must call forget or forgetAll when a
 * text or the font changes.
 */
#include "OstrelApp/TranscriptEditor/Views/ReplicaRow.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/TranscriptEditor/ReplicaRowRules.hpp"
#include "OstrelApp/TranscriptEditor/Views/EditorFonts.hpp"
#include "OstrelApp/TranscriptEditor/Views/ReplicaListModel.hpp"
#include "OstrelApp/Views/DesignColors.hpp"
#include "OstrelApp/Views/SymbolIcon.hpp"
#include "OstrelCore/Transcript/InlineMarkdown.hpp"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace ostrel {

namespace {

// The trash icon's edge in pixels; the header height and the trash hit rectangle are both derived
// from it.
constexpr int trashSize = 14;

// Runs of the stored text, with line feeds as line separators for QTextLayout.
std::pair<QString, QList<QTextLayout::FormatRange>> styledText(const QString& markdown)
{
    // Each bold run becomes a FormatRange that starts at the plain length built so far. Runs "a "
    // and bold "bc" give plain "a bc" with a range of start 2 and length 2.
    QString plain;
    QList<QTextLayout::FormatRange> formats;
    for (const auto& run : InlineMarkdown::attributedString(markdown.toStdString())) {
        QString part = QString::fromStdString(run.text);
        // A line separator breaks the line inside a single QTextLayout paragraph, where a line
        // feed would not.
        part.replace(QLatin1Char('\n'), QChar::LineSeparator);
        if (run.bold) {
            QTextLayout::FormatRange range;
            range.start = static_cast<int>(plain.size());
            range.length = static_cast<int>(part.size());
            range.format.setFontWeight(QFont::Bold);
            formats << range;
        }
        plain += part;
    }
    return {plain, formats};
}

// The rows only ever show ReplicaListModel; reading it directly keeps a
// layout pass over thousands of rows free of QVariant conversions.
const SharedTranscript::Replica* replicaOf(const QModelIndex& index)
{
    // The static_cast holds only because the rows are used with ReplicaListModel alone.
    return static_cast<const ReplicaListModel*>(index.model())->replicaAt(index.row());
}

bool isFirst(const QModelIndex& index) { return index.row() == 0; }
// The last row gets listMargin below it instead of rowSpacing.
bool isLast(const QModelIndex& index) { return index.row() == index.model()->rowCount() - 1; }

} // namespace

ReplicaRow::ReplicaRow(Context context, QObject* parent) : QStyledItemDelegate(parent), context_(std::move(context)) {}

QFont ReplicaRow::textFont() const { return QApplication::font(); }

QFont ReplicaRow::captionFont(bool bold) const
{
    QFont font = EditorFonts::caption(QApplication::font());
    if (bold)
        font.setWeight(QFont::DemiBold);
    return font;
}

int ReplicaRow::headerHeight() const
{
    // Asked for every row of every layout pass: measured once per font.
    if (headerHeight_ < 0)
        headerHeight_ = std::max(QFontMetrics(captionFont()).height(), trashSize + 4);
    return headerHeight_;
}

// An item 600 wide gives 600 - 24 - 24 - 10 = 542. The floor of 1 keeps the wrap width positive in
// a very narrow viewport.
int ReplicaRow::textWidthFor(int itemWidth) { return std::max(1, itemWidth - 2 * listMargin - 2 * paddingX - 2 * textInset); }

void ReplicaRow::forget(std::int64_t id) { laid_.remove(id); }
void ReplicaRow::forgetAll()
{
    laid_.clear();
    headerHeight_ = -1;
}

std::optional<int> ReplicaRow::laidTextHeight(std::int64_t id) const
{
    const auto found = laid_.constFind(id);
    if (found == laid_.cend())
        return std::nullopt;
    // The inset is added on both sides, the same as textHeight, so the two methods agree.
    return found->height + 2 * textInset;
}

int ReplicaRow::textHeight(std::int64_t id, const std::string& stored, int itemWidth) const
{
    return laidOut(id, stored, textWidthFor(itemWidth)).height + 2 * textInset;
}

const ReplicaRow::Laid& ReplicaRow::laidOut(std::int64_t id, const std::string& stored, int width) const
{
    // A changed row is forgotten by the list, so id and width identify the layout.
    auto found = laid_.find(id);
    // A hit needs the same width too; a resized viewport lays the text out again and replaces the
    // entry.
    if (found != laid_.end() && found->width == width)
        return *found;
    const QString markdown = QString::fromStdString(stored);
    Laid laid;
    laid.width = width;
    laid.layout = std::make_shared<QTextLayout>();
    // Empty text lays out the italic placeholder instead, so a cleared row keeps at least one line
    // of height.
    if (markdown.isEmpty()) {
        QFont italic = textFont();
        italic.setItalic(true);
        laid.layout->setText(QString::fromStdString(AppStrings::shared().text("editor.deletedPlaceholder")));
        laid.layout->setFont(italic);
    } else {
        auto [plain, formats] = styledText(markdown);
        laid.layout->setText(plain);
        laid.layout->setFont(textFont());
        laid.layout->setFormats(formats);
    }
    QTextOption option;
    // Wraps at word boundaries, and inside a word only when that word is wider than the line.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    laid.layout->setTextOption(option);
    laid.layout->setCacheEnabled(true);
    laid.layout->beginLayout();
    qreal y = 0;
    // Every line gets the full width and is stacked under the one before; y ends as the total
    // height.
    for (QTextLine line = laid.layout->createLine(); line.isValid(); line = laid.layout->createLine()) {
        line.setLineWidth(width);
        line.setPosition({0, y});
        y += line.height();
    }
    laid.layout->endLayout();
    // Rounding up keeps fractional line heights from clipping the last line.
    laid.height = static_cast<int>(std::ceil(y));
    // The entry for the id is replaced. The returned reference points into the hash, so callers
    // use it before the next insertion, which can rehash.
    return *laid_.insert(id, std::move(laid));
}

ReplicaRow::Geometry ReplicaRow::geometry(const QRect& itemRect, const QModelIndex& index) const
{
    Geometry g;
    const int top = isFirst(index) ? listMargin : 0;
    const int bottom = isLast(index) ? listMargin : rowSpacing;
    // The first row gets a top margin and the other rows sit flush; the card is then inset from
    // the item on every side.
    g.card = itemRect.adjusted(listMargin, top, -listMargin, -bottom);
    const QRect inner = g.card.adjusted(paddingX, paddingY, -paddingX, -paddingY);
    const int header = headerHeight();
    const QFontMetrics caption(captionFont());
    const QFontMetrics speakerMetrics(captionFont(true));
    const QString timecode = index.data(ReplicaListModel::TimecodeRole).toString();
    // The time code is as wide as its text plus 2 px of slack, and as tall as the header.
    g.timecode = QRect(inner.left(), inner.top(), caption.horizontalAdvance(timecode) + 2, header);
    const QVariant speaker = index.data(ReplicaListModel::SpeakerRole);
    // Without a speaker, g.speaker stays an empty QRect; paint and partAt both test for that.
    if (speaker.isValid())
        g.speaker = QRect(g.timecode.right() + 1 + 8, inner.top(),
                          speakerMetrics.horizontalAdvance(speaker.toString()) + 2, header);
    // The trash area sits against the right edge of the inner area and is trashSize + 4 wide.
    g.trash = QRect(inner.right() - trashSize - 2, inner.top(), trashSize + 4, header);
    // The text area starts below the header and the gap and runs to the inner bottom. Its height
    // is clamped at 0.
    g.text = QRect(inner.left(), inner.top() + header + headerGap, inner.width(),
                   std::max(0, inner.bottom() - (inner.top() + header + headerGap) + 1));
    return g;
}

QSize ReplicaRow::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // One width for measuring and painting, whatever rectangle the view passes.
    const int itemWidth = context_.rowWidth ? context_.rowWidth() : option.rect.width();
    const int width = textWidthFor(itemWidth);
    const auto* replica = replicaOf(index);
    // A row with no replica gets no height.
    if (!replica)
        return {itemWidth, 0};
    int textHeight = 0;
    // The edited row takes the height the editor reports, so the row grows with the editor. A
    // middle row with a 40 px text area and an 18 px header is 0 + 8 + 18 + 4 + 40 + 8 + 8 = 86 px
    // tall.
    if (context_.isEditing && context_.isEditing(replica->id) && context_.editorHeight)
        textHeight = context_.editorHeight(width);
    else
        textHeight = laidOut(replica->id, replica->text, width).height + 2 * textInset;
    const int top = isFirst(index) ? listMargin : 0;
    const int bottom = isLast(index) ? listMargin : rowSpacing;
    return {itemWidth, top + paddingY + headerHeight() + headerGap + textHeight + paddingY + bottom};
}

void ReplicaRow::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto* replica = replicaOf(index);
    if (!replica)
        return;
    const auto id = replica->id;
    const bool hasText = !replica->text.empty();
    const Geometry g = geometry(option.rect, index);
    const bool current = context_.isCurrent && context_.isCurrent(id);
    const bool editing = context_.isEditing && context_.isEditing(id);
    const bool hovered = context_.isHovered && context_.isHovered(id);
    // ReplicaRowRules picks the fill from the four states; clear draws no card at all.
    const auto fill = ReplicaRowRules::rowBackground(current, context_.allSelected && context_.allSelected(), editing,
                                                     hovered);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (fill != ReplicaRowRules::Fill::clear) {
        QPainterPath card;
        card.addRoundedRect(g.card, 8, 8);
        // The edited card uses the palette's Base colour under the editor; the other fills use the
        // accent at the opacity the rules give.
        const QColor colour = fill == ReplicaRowRules::Fill::editing
                                  ? option.palette.color(QPalette::Base)
                                  : DesignColors::accent(ReplicaRowRules::accentOpacity(fill));
        painter->fillPath(card, colour);
    }

    const QColor secondary = option.palette.color(QPalette::PlaceholderText);
    const bool player = context_.hasPlayer && context_.hasPlayer();
    painter->setFont(captionFont());
    QColor timecodeColour = current ? DesignColors::accent() : secondary;
    // Without a player, the time code is drawn at 60% of its alpha.
    if (!player)
        timecodeColour.setAlphaF(timecodeColour.alphaF() * 0.6f);
    painter->setPen(timecodeColour);
    painter->drawText(g.timecode, Qt::AlignLeft | Qt::AlignVCenter, index.data(ReplicaListModel::TimecodeRole).toString());
    if (!g.speaker.isEmpty()) {
        painter->setFont(captionFont(true));
        painter->setPen(DesignColors::accent());
        painter->drawText(g.speaker, Qt::AlignLeft | Qt::AlignVCenter, index.data(ReplicaListModel::SpeakerRole).toString());
    }
    // The trash icon shows only on a hovered row that has text. partAt applies the same test, so a
    // hidden icon cannot be clicked.
    if (hovered && hasText) {
        const QIcon trash = SymbolIcon::make(QStringLiteral("trash"), secondary);
        trash.paint(painter, QRect(g.trash.left() + 2, g.trash.top() + (g.trash.height() - trashSize) / 2, trashSize,
                                   trashSize));
    }
    // The edited row's text is not painted, because the list's editor lies over it.
    if (!editing) {
        // The width comes from the same source as in sizeHint, so the cached layout is reused
        // instead of laid out again.
        const Laid& laid = laidOut(id, replica->text, textWidthFor(context_.rowWidth ? context_.rowWidth() : option.rect.width()));
        QColor ink = option.palette.color(QPalette::Text);
        if (!hasText)
            ink.setAlphaF(0.35f); // tertiary
        painter->setPen(ink);
        laid.layout->draw(painter, QPointF(g.text.left() + textInset, g.text.top() + textInset));
    }
    painter->restore();
}

ReplicaRow::Part ReplicaRow::partAt(const QRect& itemRect, const QModelIndex& index, const QPoint& point) const
{
    const Geometry g = geometry(itemRect, index);
    // Points in the margins between cards hit nothing.
    if (!g.card.contains(point))
        return Part::none;
    const auto id = index.data(ReplicaListModel::IdRole).toLongLong();
    // The parts are tested in order (time code, speaker, trash, text) and the first match wins.
    if (g.timecode.contains(point))
        return Part::timecode;
    if (!g.speaker.isEmpty() && g.speaker.contains(point))
        return Part::speaker;
    if (g.trash.contains(point) && context_.isHovered && context_.isHovered(id)
        && !index.data(ReplicaListModel::TextRole).toString().isEmpty())
        return Part::trash;
    if (g.text.contains(point))
        return Part::text;
    return Part::none;
}

} // namespace ostrel
