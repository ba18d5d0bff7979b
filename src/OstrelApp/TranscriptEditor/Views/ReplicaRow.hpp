// Paints the replica rows of the list (no widget per row): the rounded fill,
// the header with time code, speaker and the trash button on hover, and the
// text with its bold runs, or the cleared placeholder. Each text is laid out
// once per width and kept until its row changes. The edited row's text area
// takes the height the list's editor reports.
#pragma once

#include <QHash>
#include <QStyledItemDelegate>
#include <QTextLayout>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ostrel {

class ReplicaRow final : public QStyledItemDelegate {
public:
    // What the rows read of the list around them.
    struct Context {
        std::function<bool(std::int64_t)> isCurrent;
        std::function<bool(std::int64_t)> isEditing;
        std::function<bool(std::int64_t)> isHovered;
        std::function<bool()> allSelected;
        std::function<bool()> hasPlayer;
        // The width every row is laid out at (the list's viewport).
        std::function<int()> rowWidth;
        // The edited row's text area height at this width (editor included).
        std::function<int(int textWidth)> editorHeight;
    };

    enum class Part { none, timecode, speaker, trash, text };

    static constexpr int listMargin = 12;
    static constexpr int rowSpacing = 8;
    static constexpr int paddingX = 12;
    static constexpr int paddingY = 8;
    static constexpr int headerGap = 4;
    static constexpr int textInset = 5;

    ReplicaRow(Context context, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Geometry of one row inside the list item rectangle it was given.
    struct Geometry {
        QRect card;
        QRect timecode;
        QRect speaker; // empty without a speaker
        QRect trash;
        QRect text; // the text area, inset included
    };
    Geometry geometry(const QRect& itemRect, const QModelIndex& index) const;
    Part partAt(const QRect& itemRect, const QModelIndex& index, const QPoint& point) const;

    // The width the text wraps at inside an item of this width.
    static int textWidthFor(int itemWidth);
    QFont textFont() const;
    // Drops the laid-out text of these ids (their text changed) or of all.
    void forget(std::int64_t id);
    void forgetAll();
    // The text area height of a laid-out row, if it is laid out (inset included).
    std::optional<int> laidTextHeight(std::int64_t id) const;
    // The same, laying the row out at this item width if needed.
    int textHeight(std::int64_t id, const std::string& stored, int itemWidth) const;

private:
    struct Laid {
        int width = 0;
        std::shared_ptr<QTextLayout> layout;
        int height = 0;
    };
    const Laid& laidOut(std::int64_t id, const std::string& stored, int width) const;
    int headerHeight() const;
    QFont captionFont(bool bold = false) const;

    Context context_;
    mutable QHash<std::int64_t, Laid> laid_;
    mutable int headerHeight_ = -1;
};

} // namespace ostrel
