// One line of text cut in the middle to the width it is given, recomputed on
// every resize (a path, a command line). It asks for its full width but can
// shrink to a few characters, so the widgets beside it stay visible. The
// full text is its tooltip.
#pragma once

#include <QLabel>

namespace ostrel {

class ElidedLabel : public QLabel {
public:
    explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr);

    void setFullText(const QString& text);
    const QString& fullText() const { return full_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();

    QString full_;
};

} // namespace ostrel
