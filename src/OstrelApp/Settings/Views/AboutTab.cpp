/*
 * Builds the About tab's widgets from an AboutModel and keeps them in step with it through
 * subscriptions held for the widget's lifetime. Every link click goes through linkActivated: the
 * two in-page anchors set the model's EULA or licenses flag, the observers of those flags open the
 * matching sheet, and any other address goes to urlOpener. The update button calls the model's
 * check, and showStatus renders each check state through updateStatusRow. A sheet is built when
 * none is alive, deletes itself on close, and its finish sets the model's flag back to false.
 */
#include "OstrelApp/Settings/Views/AboutTab.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/Legal/Views/LegalSheets.hpp"
#include "OstrelApp/Settings/AboutLinks.hpp"
#include "OstrelApp/Views/DesignColors.hpp"
#include "OstrelApp/Views/ManuscriptHeading.hpp"
#include "OstrelApp/Views/ManuscriptRule.hpp"
#include "OstrelApp/Views/SymbolIcon.hpp"
#include "OstrelApp/Views/ViewText.hpp"

#include <QApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace ostrel {

namespace {

// Scales the base point size by the style's factor and keeps every other font property.
QFont scaled(const QFont& base, TextStyle style)
{
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * textStyleScale(style));
    return font;
}

// Secondary and tertiary text: the placeholder colour, the latter fainter.
QColor secondary(const QWidget& w) { return w.palette().color(QPalette::PlaceholderText); }
QColor tertiary(const QWidget& w)
{
    // The secondary colour at 70% of its alpha.
    QColor c = w.palette().color(QPalette::PlaceholderText);
    c.setAlphaF(c.alphaF() * 0.7);
    return c;
}

// Labels are plain text, so translated strings are never read as markup. They are centred by
// default and callers may realign them. parent must not be null, because its font is the base
// size.
QLabel* textLabel(const QString& text, TextStyle style, const QColor& colour, QWidget* parent, bool wrap = true)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(scaled(parent->font(), style));
    label->setWordWrap(wrap);
    label->setAlignment(Qt::AlignHCenter);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

// The consent warning: icon and text on a faint rounded box.
class ConsentCallout : public QWidget {
public:
    explicit ConsentCallout(QWidget* parent) : QWidget(parent)
    {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 12, 12, 12);
        row->setSpacing(8);
        auto* icon = new QLabel(this);
        // The icon's side is the line height of callout text.
        const int side = QFontMetrics(scaled(font(), TextStyle::callout)).height();
        icon->setPixmap(SymbolIcon::make(QStringLiteral("exclamationmark.shield"), DesignColors::warning())
                            .pixmap(QSize(side, side), devicePixelRatioF()));
        icon->setFixedSize(side, side);
        row->addWidget(icon, 0, Qt::AlignTop);
        auto* text = textLabel(uiText("about.consentWarning"), TextStyle::caption, secondary(*this), this);
        // Overrides the centring textLabel sets, so the warning reads from the leading edge beside
        // the icon.
        text->setAlignment(Qt::AlignLeading | Qt::AlignTop);
        text->setObjectName(QStringLiteral("consentWarning"));
        row->addWidget(text, 1);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The fill comes from the palette's text colour at a low alpha, so it follows the palette.
        QColor fill = palette().color(QPalette::WindowText);
        fill.setAlphaF(0.08 * 0.5); // the quaternary fill at half opacity
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 8, 8);
        painter.fillPath(path, fill);
    }
};

} // namespace

std::function<void(const QString&)>& AboutTab::urlOpener()
{
    // A function-local static: one opener shared by every tab, made on the first call. Tests may
    // assign another one, and when it is empty, outside links do nothing.
    static std::function<void(const QString&)> opener = [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); };
    return opener;
}

QString AboutTab::richText(const LinkedText& line, const QColor& linkColour)
{
    QString html;
    // Plain pieces become escaped text; pieces with an address become anchors in the given colour
    // with no underline. Both the text and the address are escaped, so quotes or angle brackets in
    // either can't break the markup.
    for (const auto& piece : line.pieces()) {
        const QString text = QString::fromStdString(piece.text).toHtmlEscaped();
        if (piece.url.empty()) {
            html += text;
        } else {
            html += QStringLiteral("<a href=\"%1\" style=\"color:%2; text-decoration:none\">%3</a>")
                        .arg(QString::fromStdString(piece.url).toHtmlEscaped(), linkColour.name(QColor::HexArgb), text);
        }
    }
    return html;
}

AboutTab::AboutTab(AboutModel& model, QWidget* parent) : QWidget(parent), model_(model)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    // Stretches at the top and the bottom keep the column centred vertically.
    column->addStretch(1);

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("appIcon"));
    QIcon appIcon = qApp->windowIcon();
    // The icon falls back from the application's window icon to a theme icon, and then to a drawn
    // symbol.
    if (appIcon.isNull())
        appIcon = QIcon::fromTheme(QStringLiteral("com.vendrix.Ostrel"));
    if (appIcon.isNull())
        appIcon = SymbolIcon::make(QStringLiteral("scroll"), DesignColors::accent(1.0));
    icon->setPixmap(appIcon.pixmap(QSize(72, 72), devicePixelRatioF()));
    icon->setFixedSize(72, 72);
    // The pixmap is asked for at 72 by 72 for the screen's pixel ratio and scaled into the fixed
    // label.
    icon->setScaledContents(true);
    column->addWidget(icon, 0, Qt::AlignHCenter);

    auto* heading = new QVBoxLayout;
    heading->setSpacing(8);
    auto* name = new QLabel(uiText("about.appName"), this);
    manuscriptHeading(*name, TextStyle::title2);
    heading->addWidget(name, 0, Qt::AlignHCenter);
    heading->addWidget(new ManuscriptRule(44, this), 0, Qt::AlignHCenter);
    version_ = textLabel(QString::fromStdString(model_.versionText()), TextStyle::callout, secondary(*this), this);
    version_->setObjectName(QStringLiteral("version"));
    heading->addWidget(version_);
    check_ = new QPushButton(uiText("settings.about.checkForUpdates"), this);
    check_->setFont(scaled(font(), TextStyle::subheadline)); // the small control size
    heading->addWidget(check_, 0, Qt::AlignHCenter);

    status_ = new QWidget(this);
    auto* statusLayout = new QHBoxLayout(status_);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLayout->setSpacing(6);
    auto* bar = new QProgressBar(status_);
    bar->setRange(0, 0); // busy
    bar->setTextVisible(false);
    // 70% of a 40 by 16 bar, truncated: 28 by 11 pixels.
    bar->setFixedSize(int(40 * 0.7), int(16 * 0.7));
    busy_ = bar;
    statusIcon_ = new QLabel(status_);
    // The status text doesn't wrap, so the row stays on one centred line under the button.
    statusText_ = textLabel({}, TextStyle::caption, secondary(*this), status_, false);
    statusLayout->addWidget(busy_, 0, Qt::AlignVCenter);
    statusLayout->addWidget(statusIcon_, 0, Qt::AlignVCenter);
    statusLayout->addWidget(statusText_, 0, Qt::AlignVCenter);
    heading->addWidget(status_, 0, Qt::AlignHCenter);
    column->addLayout(heading);

    column->addWidget(textLabel(uiText("about.tagline"), TextStyle::callout, secondary(*this), this));

    auto* linkRow = new QHBoxLayout;
    linkRow->setSpacing(24);
    linkRow->addStretch(1);
    // Two entries are in-page anchors handled here; the website is an outside address passed on to
    // urlOpener. Each label's key is "about." plus the entry's name, which also becomes its object
    // name for linksLabel.
    const std::pair<const char*, QString> links[] = {
        {"eula", QStringLiteral("#eula")},
        {"licenses", QStringLiteral("#licenses")},
        {"website", QString::fromUtf8(AboutLinks::website.data(), qsizetype(AboutLinks::website.size()))},
    };
    for (const auto& [which, href] : links) {
        const QString key = QStringLiteral("about.") + QString::fromLatin1(which);
        auto* link = new QLabel(QStringLiteral("<a href=\"%1\">%2</a>").arg(href.toHtmlEscaped(), uiText(key.toStdString()).toHtmlEscaped()), this);
        link->setObjectName(QString::fromLatin1(which));
        link->setTextFormat(Qt::RichText);
        link->setFont(scaled(font(), TextStyle::callout));
        // With outside opening off, every click comes back to linkActivated.
        link->setOpenExternalLinks(false);
        connect(link, &QLabel::linkActivated, this, [this](const QString& target) { linkActivated(target); });
        linkRow->addWidget(link);
        links_.push_back(link);
    }
    linkRow->addStretch(1);
    column->addLayout(linkRow);

    column->addWidget(new ConsentCallout(this));

    credit_ = new QLabel(this);
    credit_->setObjectName(QStringLiteral("credit"));
    credit_->setTextFormat(Qt::RichText);
    credit_->setWordWrap(true);
    credit_->setAlignment(Qt::AlignHCenter);
    credit_->setFont(scaled(font(), TextStyle::caption));
    QPalette creditPalette = credit_->palette();
    creditPalette.setColor(QPalette::WindowText, tertiary(*this));
    credit_->setPalette(creditPalette);
    // Links in the credit line take the secondary colour, while the rest of the line is tertiary.
    credit_->setText(richText(model_.builtOnLine(), secondary(*this)));
    credit_->setOpenExternalLinks(false);
    connect(credit_, &QLabel::linkActivated, this, [this](const QString& target) { linkActivated(target); });
    column->addWidget(credit_);

    column->addWidget(textLabel(uiText("about.copyright"), TextStyle::caption, tertiary(*this), this));
    column->addStretch(1);

    connect(check_, &QPushButton::clicked, this, [this] { model_.checkForUpdates(); });
    // The current state is drawn first, then each change after it.
    showStatus(model_.checkState());
    subscriptions_.push_back(model_.observeCheckState([this](CheckState state) { showStatus(state); }));
    // Only a true value opens a sheet; the false written when a sheet closes is ignored here.
    subscriptions_.push_back(model_.showingEULA.observe([this](bool shown) {
        if (shown)
            openSheet(true);
    }));
    subscriptions_.push_back(model_.showingLicenses.observe([this](bool shown) {
        if (shown)
            openSheet(false);
    }));
}

QLabel* AboutTab::linksLabel(const char* which) const
{
    // Searches by object name; any other name gives nullptr.
    for (auto* link : links_) {
        if (link->objectName() == QLatin1String(which))
            return link;
    }
    return nullptr;
}

void AboutTab::linkActivated(const QString& link)
{
    if (link == QLatin1String("#eula"))
        model_.showingEULA = true;
    else if (link == QLatin1String("#licenses"))
        model_.showingLicenses = true;
    else if (urlOpener())
        urlOpener()(link);
}

void AboutTab::showStatus(CheckState state)
{
    const UpdateStatusRow row = updateStatusRow(state);
    // The button is off only while a check runs, so a second check can't be started meanwhile.
    check_->setEnabled(state != CheckState::checking);
    status_->setVisible(row.shown);
    busy_->setVisible(row.busyIndicator);
    statusIcon_->setVisible(!row.symbol.empty());
    if (!row.symbol.empty()) {
        // "green" maps to the success colour and "secondary" to the palette's placeholder colour;
        // any other tint gets the fixed colour.
        const QColor tint = row.symbolTint == "green"     ? DesignColors::success()
                            : row.symbolTint == "secondary" ? secondary(*this)
                                                            : QColor(0xFF, 0x95, 0x00);
        const int side = statusText_->fontMetrics().height();
        statusIcon_->setPixmap(SymbolIcon::make(QString::fromUtf8(row.symbol.data(), qsizetype(row.symbol.size())), tint)
                                   .pixmap(QSize(side, side), devicePixelRatioF()));
        // The symbol's name is also kept as a property, so it can be read back from the label.
        statusIcon_->setProperty("symbol", QString::fromUtf8(row.symbol.data(), qsizetype(row.symbol.size())));
    }
    // Text is cleared whenever the row is hidden.
    statusText_->setText(row.shown ? uiText(row.textKey) : QString());
}

void AboutTab::openSheet(bool eula)
{
    // A reference to the member, so the assignment below fills the right slot.
    QPointer<QWidget>& slot = eula ? eula_ : licenses_;
    // A live sheet is opened again. A closed one was deleted through WA_DeleteOnClose, which
    // leaves the QPointer null, so a new one is built.
    if (!slot) {
        QDialog* sheet = eula ? static_cast<QDialog*>(new EULAView(this)) : new LicensesView(this);
        sheet->setWindowModality(Qt::WindowModal);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        // finished fires on every close, so the model's flag goes back to false however the sheet
        // was dismissed.
        connect(sheet, &QDialog::finished, this, [this, eula] {
            (eula ? model_.showingEULA : model_.showingLicenses) = false;
        });
        slot = sheet;
    }
    // open() shows the sheet window-modal and returns at once.
    static_cast<QDialog*>(slot.data())->open();
}

} // namespace ostrel
