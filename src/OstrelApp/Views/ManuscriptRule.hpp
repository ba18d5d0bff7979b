// The thin accent bar under headings: width x 2 px, radius 1, the accent at 55 %.
#pragma once

#include <QWidget>

namespace ostrel {

class ManuscriptRule : public QWidget {
public:
    static constexpr double opacity = 0.55;

    explicit ManuscriptRule(int width, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace ostrel
