// A content block dressed as a card: the content 16 px in from every edge,
// taking the full width, on a rounded rectangle (radius 12) filled with the
// palette's Base, washed with the accent at 4 % and edged inside by a 1 px line
// of WindowText at 6 %. Put the content into contentLayout().
#pragma once

#include <QWidget>

class QVBoxLayout;

namespace ostrel {

class ManuscriptCard : public QWidget {
public:
    static constexpr int padding = 16;
    static constexpr double cornerRadius = 12;

    explicit ManuscriptCard(QWidget* parent = nullptr);
    // A card holding one widget (reparented into it).
    static ManuscriptCard* around(QWidget* content, QWidget* parent = nullptr);

    QVBoxLayout* contentLayout() const { return layout_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* layout_;
};

} // namespace ostrel
