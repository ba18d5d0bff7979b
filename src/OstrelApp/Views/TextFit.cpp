#include "OstrelApp/Views/TextFit.hpp"

#include "OstrelApp/Views/ElidedLabel.hpp"
#include "OstrelApp/Views/ManuscriptGlassButton.hpp"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QTabBar>

namespace ostrel::TextFit {

namespace {

QString nameOf(const QWidget& w)
{
    QString name = QString::fromLatin1(w.metaObject()->className());
    if (!w.objectName().isEmpty())
        name += QLatin1Char('#') + w.objectName();
    return name;
}

void check(std::vector<Cut>& cuts, const QWidget& w, const QString& text, int needed, int given)
{
    if (needed > given)
        cuts.push_back({nameOf(w), text, needed, given});
}

void checkLabel(std::vector<Cut>& cuts, const QLabel& label)
{
    // A path or command line, cut in the middle on purpose (the whole text is its tooltip).
    if (dynamic_cast<const ElidedLabel*>(&label) || label.text().isEmpty())
        return;
    if (label.wordWrap()) {
        check(cuts, label, label.text(), label.heightForWidth(label.width()), label.height());
        return;
    }
    const QSize hint = label.sizeHint();
    check(cuts, label, label.text(), hint.width(), label.width());
    check(cuts, label, label.text(), hint.height(), label.height());
}

void checkCombo(std::vector<Cut>& cuts, const QComboBox& combo)
{
    if (combo.isEditable() || combo.currentText().isEmpty())
        return;
    QStyleOptionComboBox option;
    option.initFrom(&combo);
    option.editable = false;
    option.frame = combo.hasFrame();
    option.currentText = combo.currentText();
    option.currentIcon = combo.itemIcon(combo.currentIndex());
    option.iconSize = combo.iconSize();
    option.subControls = QStyle::SC_All;
    const QRect field = combo.style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, &combo);
    int needed = combo.fontMetrics().horizontalAdvance(option.currentText);
    if (!option.currentIcon.isNull())
        needed += option.iconSize.width() + 4;
    check(cuts, combo, option.currentText, needed, field.width());
}

void checkLineEdit(std::vector<Cut>& cuts, const QLineEdit& edit)
{
    // What an empty field says must read whole; typed text may scroll.
    if (!edit.text().isEmpty() || edit.placeholderText().isEmpty())
        return;
    // The text area as QLineEdit lays it out: the style's contents, the text
    // margins, and its own 2 px a side.
    QStyleOptionFrame option;
    option.initFrom(&edit);
    option.rect = edit.contentsRect();
    option.lineWidth = edit.hasFrame() ? edit.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &edit) : 0;
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    const QRect field = edit.style()->subElementRect(QStyle::SE_LineEditContents, &option, &edit);
    const QMargins margins = edit.textMargins();
    const int given = field.width() - margins.left() - margins.right() - 2 * 2;
    check(cuts, edit, edit.placeholderText(), edit.fontMetrics().horizontalAdvance(edit.placeholderText()), given);
}

void checkTabs(std::vector<Cut>& cuts, const QTabBar& bar)
{
    // A bar narrower than its tabs' hints elides them or scrolls them away.
    QStringList texts;
    for (int i = 0; i < bar.count(); ++i)
        texts << bar.tabText(i);
    check(cuts, bar, texts.join(QStringLiteral(" | ")), bar.sizeHint().width(), bar.width());
}

void checkWidget(std::vector<Cut>& cuts, const QWidget& w)
{
    if (const auto* button = qobject_cast<const QAbstractButton*>(&w)) {
        if (button->text().isEmpty())
            return;
        const int hint = button->sizeHint().width();
        if (hint > button->width()) {
            check(cuts, w, button->text(), hint, button->width());
            return;
        }
        // The application's own button look draws the title itself, in its own margins.
        if (const auto title = glassTitleWidth(*button); title && button->icon().isNull())
            check(cuts, w, button->text(), button->fontMetrics().horizontalAdvance(button->text()), *title);
    } else if (const auto* label = qobject_cast<const QLabel*>(&w)) {
        checkLabel(cuts, *label);
    } else if (const auto* combo = qobject_cast<const QComboBox*>(&w)) {
        checkCombo(cuts, *combo);
    } else if (const auto* bar = qobject_cast<const QTabBar*>(&w)) {
        checkTabs(cuts, *bar);
    } else if (const auto* edit = qobject_cast<const QLineEdit*>(&w)) {
        checkLineEdit(cuts, *edit);
    }
}

} // namespace

std::vector<Cut> cutTexts(const QWidget& root)
{
    std::vector<Cut> cuts;
    checkWidget(cuts, root);
    for (const QWidget* w : root.findChildren<QWidget*>()) {
        // A dialog is a window of its own, looked at when it is shown.
        if (w->window() != root.window() || !w->isVisibleTo(&root))
            continue;
        checkWidget(cuts, *w);
    }
    return cuts;
}

QString describe(const std::vector<Cut>& cuts)
{
    QString out;
    for (const auto& cut : cuts)
        out += QStringLiteral("%1 \"%2\": needs %3 px, has %4\n").arg(cut.widget, cut.text).arg(cut.needed).arg(cut.given);
    return out;
}

} // namespace ostrel::TextFit
