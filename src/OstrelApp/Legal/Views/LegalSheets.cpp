/*
 * Builds the two fixed-size legal dialogs: each constructor makes its text box (and, for the
 * agreement, the copy and share buttons), then build() lays out the header row, divider and box
 * and wires both Done and the window-wide close key to accept. The agreement's buttons read the
 * text again at each press, while the box shows the text read once at construction. The licence
 * text comes from LicenseNotices::compose over the bundle's Legal folder.
 */
#include "OstrelApp/Legal/Views/LegalSheets.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/Legal/EULAResource.hpp"
#include "OstrelApp/Legal/LegalResources.hpp"
#include "OstrelApp/Legal/LicenseNotices.hpp"
#include "OstrelApp/Legal/Views/LegalTextActions.hpp"
#include "OstrelApp/MainMenu.hpp"
#include "OstrelApp/Views/DesignColors.hpp"
#include "OstrelApp/Views/ManuscriptHeading.hpp"

#include <QAction>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ostrel {

namespace {

constexpr QSize sheetSize(660, 520);

QString qs(const std::string& text) { return QString::fromStdString(text); }

QFont styled(QFont font, TextStyle style, bool bold = false)
{
    // Scales the given font's point size by the style's factor instead of setting an absolute
    // size, so the sheet's own font is the base.
    font.setPointSizeF(font.pointSizeF() * textStyleScale(style));
    font.setBold(bold);
    return font;
}

// Title, then `extra` widgets, then Done; a divider; the text box.
void build(QDialog& sheet, const char* titleKey, QWidget* extra, QScrollArea* box)
{
    sheet.setFixedSize(sheetSize);
    auto* column = new QVBoxLayout(&sheet);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 16, 16, 16);
    header->setSpacing(12);
    auto* title = new QLabel(qs(AppStrings::shared().text(titleKey)));
    title->setFont(styled(sheet.font(), TextStyle::headline, true));
    header->addWidget(title);
    header->addStretch(1);
    if (extra)
        header->addWidget(extra);
    auto* done = new QPushButton(qs(AppStrings::shared().text("alert.done")));
    done->setObjectName(QStringLiteral("done"));
    QObject::connect(done, &QPushButton::clicked, &sheet, &QDialog::accept);
    header->addWidget(done);
    column->addLayout(header);
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);
    // Stretch factor 1 gives the text box all the height left after the header and divider.
    column->addWidget(box, 1);
    // The sheet is a window of its own: the main menu's close key (which
    // the window under it carries) has to be its own too.
    auto* close = new QAction(&sheet);
    close->setShortcut(QKeySequence(QString::fromUtf8(MainMenu::closeShortcut.data(), MainMenu::closeShortcut.size())));
    // WindowShortcut makes the key active whenever this sheet's window is active, whichever child
    // has focus.
    close->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(close, &QAction::triggered, &sheet, &QDialog::accept);
    sheet.addAction(close);
    DesignColors::tint(sheet);
}

} // namespace

EULAView::EULAView(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(qs(AppStrings::shared().text("about.eula.title")));
    // The lambda rereads the agreement at each press; the box below holds the copy read now.
    auto* buttons = LegalTextActions::makeButtons([] { return EULAResource::text(); });
    auto* box = LegalTextActions::makeTextBox(qs(EULAResource::text()), styled(font(), TextStyle::callout));
    build(*this, "about.eula.title", buttons, box);
}

LicensesView::LicensesView(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(qs(AppStrings::shared().text("about.licenses.title")));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The monospaced system font takes its size from the sheet's font scaled to caption, not from
    // its own default size.
    mono.setPointSizeF(font().pointSizeF() * textStyleScale(TextStyle::caption));
    auto* box = LegalTextActions::makeTextBox(qs(notices()), mono);
    build(*this, "about.licenses.title", nullptr, box);
}

std::string LicensesView::notices()
{
    return LicenseNotices::compose(LegalResources::folder(), AppStrings::shared());
}

} // namespace ostrel
