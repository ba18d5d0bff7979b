/*
 * Builds the audio diagnostics window's widgets once and redraws them from each
 * AudioDiagnosticsState the model publishes. The constructor lays out a scrolled column: heading,
 * intro, verdict card, permissions group, the model-pack and audio-process groups, then the
 * detection statistics with a copy button; buttons only forward to the model. render updates the
 * fixed labels in place and hands the two lists to renderModels and renderHolders, which empty
 * their rows widget and rebuild every row. Showing the view starts the model's ticking and hiding
 * it stops it.
 */
#include "OstrelApp/Diagnostics/Views/AudioDiagnosticsView.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/Diagnostics/AudioDiagnosticsModel.hpp"
#include "OstrelApp/Views/DecorativeBackground.hpp"
#include "OstrelApp/Views/DesignColors.hpp"
#include "OstrelApp/Views/ManuscriptGlassButton.hpp"
#include "OstrelApp/Views/ManuscriptHeading.hpp"
#include "OstrelApp/Views/ManuscriptRule.hpp"
#include "OstrelApp/Views/SymbolIcon.hpp"
#include "OstrelApp/Views/ViewText.hpp"

#include <QFontDatabase>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace ostrel {

namespace {

// Copies exactly size() bytes, so the view need not end in a null character.
QString fromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }
// Looks a key up in the shared AppStrings and fills in its arguments, e.g. an edge key with its
// elapsed seconds.
QString uiFormat(std::string_view key, std::initializer_list<AppFormatArgument> arguments)
{
    return QString::fromStdString(AppStrings::shared().format(key, arguments));
}

// Scales the base point size by the style's factor; bold means DemiBold rather than full Bold.
QFont styled(const QFont& base, TextStyle style, bool bold = false)
{
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * textStyleScale(style));
    if (bold)
        font.setWeight(QFont::DemiBold);
    return font;
}

// Caption 2 is a step below caption.
QFont caption2(const QFont& base)
{
    QFont font = base;
    // For example a 10 pt base font gives 7 pt.
    font.setPointSizeF(base.pointSizeF() * 0.7);
    return font;
}

// Secondary text takes the palette's placeholder colour, so it follows palette changes.
void secondary(QLabel& label) { label.setForegroundRole(QPalette::PlaceholderText); }

// Tertiary text is the window text colour at 35 % opacity, set on the label's own palette so only
// this label fades.
void tertiary(QLabel& label)
{
    QPalette palette = label.palette();
    QColor faint = palette.color(QPalette::WindowText);
    faint.setAlphaF(0.35);
    palette.setColor(QPalette::WindowText, faint);
    label.setPalette(palette);
}

// An icon-only label: the symbol drawn at size × size, its name kept in the "symbol" property so
// it can be read back from the widget, a width of at least 18 px so icons line up in one column,
// and no accessible name of its own.
QLabel* symbolLabel(std::string_view name, const QColor& color, int size, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setPixmap(SymbolIcon::make(fromUtf8(name), color).pixmap(QSize(size, size)));
    label->setProperty("symbol", fromUtf8(name));
    label->setFixedWidth(std::max(size, 18));
    label->setAlignment(Qt::AlignCenter);
    label->setAccessibleName({});
    return label;
}

// A plain horizontal line in the palette's Mid colour, placed between rows.
QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

// A tag: its text in caption 2 on a capsule of its colour at 18 %.
QLabel* tag(std::string_view key, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(uiText(key), parent);
    label->setFont(caption2(parent->font()));
    QColor fill = color;
    fill.setAlphaF(0.18);
    // The 2 px top and bottom padding adds 4 to the line height, so half of that rounds the ends
    // fully: a 14 px line height gives a 9 px radius on an 18 px tall label.
    const int radius = (label->fontMetrics().height() + 4) / 2;
    label->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: %3px; padding: 2px 8px; }")
                             .arg(color.name(QColor::HexArgb), fill.name(QColor::HexArgb))
                             .arg(radius));
    // The key stays on the label, so a tag can be identified without its translated text.
    label->setProperty("tagKey", fromUtf8(key));
    return label;
}

// The verdict card's background: a rounded rectangle filled with the success colour while active,
// else the accent colour, at 10 % opacity; the children draw on top.
class VerdictCard : public QWidget {
public:
    using QWidget::QWidget;
    void setActive(bool active)
    {
        // Repaints only when the value changes, since render calls this for every state.
        if (active_ != active) {
            active_ = active;
            update();
        }
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = active_ ? DesignColors::success() : DesignColors::accent();
        fill.setAlphaF(0.1);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 12, 12);
        painter.fillPath(path, fill);
    }

private:
    bool active_ = false;
};

// Returns the group box and hands back its inner column through layout so the caller can fill it;
// the column keeps 4 px margins and 8 px spacing.
QGroupBox* group(std::string_view titleKey, QWidget* parent, QVBoxLayout** layout)
{
    auto* box = new QGroupBox(uiText(titleKey), parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(4, 4, 4, 4);
    column->setSpacing(8);
    *layout = column;
    return box;
}

// Empties a rows widget: each layout item is taken out, its widget deleted and the item freed,
// until takeAt finds none; render only adds widgets to these layouts.
void clear(QWidget& box)
{
    auto* layout = box.layout();
    while (auto* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

// Rows made while the window is shown stay hidden until shown themselves.
void showRows(QWidget& box)
{
    // Only direct children need it; the labels inside each row were made before the row was shown
    // and appear along with it.
    for (auto* child : box.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        child->show();
}

} // namespace

AudioDiagnosticsView::AudioDiagnosticsView(AudioDiagnosticsModel& model, QWidget* parent)
    : QWidget(parent), model_(model)
{
    DecorativeBackground::behind(*this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // Scrolls vertically only: the bar is always present, so the content width does not shift when
    // it outgrows the height, and nothing scrolls sideways.
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Neither the viewport nor the content fills its background, so what is painted behind the
    // view shows through.
    scroll->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget(scroll);
    content->setAutoFillBackground(false);
    // The content never shrinks below 460 × 420; a shorter window scrolls instead.
    content->setMinimumSize(460, 420);
    scroll->setWidget(content);
    outer->addWidget(scroll);

    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);

    // Heading with its rule.
    auto* heading = new QWidget(content);
    auto* headingColumn = new QVBoxLayout(heading);
    headingColumn->setContentsMargins(0, 0, 0, 0);
    headingColumn->setSpacing(8);
    auto* title = new QLabel(uiText("diag.title"), heading);
    manuscriptHeading(*title, TextStyle::title2);
    headingColumn->addWidget(title);
    headingColumn->addWidget(new ManuscriptRule(44, heading));
    column->addWidget(heading);

    auto* intro = new QLabel(uiText("diag.intro"), content);
    intro->setWordWrap(true);
    intro->setFont(styled(font(), TextStyle::callout));
    secondary(*intro);
    column->addWidget(intro);

    // Verdict card.
    auto* card = new VerdictCard(content);
    // Kept as a plain widget pointer; render casts it back to VerdictCard to set its state.
    verdictCard_ = card;
    auto* cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(16, 16, 16, 16);
    cardColumn->setSpacing(8);
    auto* verdictRow = new QHBoxLayout;
    verdictRow->setSpacing(6);
    verdictIcon_ = new QLabel(card);
    verdictText_ = new QLabel(card);
    verdictText_->setFont(styled(font(), TextStyle::headline, true));
    verdictRow->addWidget(verdictIcon_);
    // The text takes the spare width (stretch 1), the icon only its own.
    verdictRow->addWidget(verdictText_, 1);
    cardColumn->addLayout(verdictRow);
    detector_ = new QLabel(card);
    detector_->setFont(styled(font(), TextStyle::caption));
    secondary(*detector_);
    cardColumn->addWidget(detector_);
    // The last-edge line; render hides it until the detector has reported an edge.
    edge_ = new QLabel(card);
    edge_->setFont(caption2(font()));
    tertiary(*edge_);
    cardColumn->addWidget(edge_);
    column->addWidget(card);

    // Permissions.
    QVBoxLayout* permissionsColumn = nullptr;
    auto* permissions = group("diag.permissions.title", content, &permissionsColumn);
    auto* micRow = new QHBoxLayout;
    micRow->setSpacing(8);
    micRow->addWidget(new QLabel(uiText("diag.permissions.mic.label"), permissions));
    micRow->addStretch(1);
    micStatus_ = new QLabel(permissions);
    secondary(*micStatus_);
    micRow->addWidget(micStatus_);
    // Shown only while the microphone status is anything other than authorized; see render.
    request_ = new QPushButton(uiText("diag.permissions.request"), permissions);
    micRow->addWidget(request_);
    permissionsColumn->addLayout(micRow);
    permissionsColumn->addWidget(divider(permissions));
    auto* systemRow = new QHBoxLayout;
    systemRow->setSpacing(8);
    systemRow->addWidget(new QLabel(uiText("diag.permissions.systemAudio.label"), permissions));
    systemRow->addStretch(1);
    systemAudioResult_ = new QLabel(permissions);
    // A failure text can be long, so it wraps and takes the row's spare width.
    systemAudioResult_->setWordWrap(true);
    secondary(*systemAudioResult_);
    systemRow->addWidget(systemAudioResult_, 1);
    test_ = new QPushButton(permissions);
    manuscriptGlassButton(*test_, true);
    // The glass look draws the title 8 px in from each side; room for the longer one.
    test_->setMinimumWidth(std::max(test_->fontMetrics().horizontalAdvance(uiText("diag.permissions.testing")),
                                    test_->fontMetrics().horizontalAdvance(uiText("diag.permissions.testCapture"))) +
                           24);
    // Sized for both titles, the button keeps its width when render swaps the test title for the
    // testing one.
    systemRow->addWidget(test_);
    permissionsColumn->addLayout(systemRow);
    column->addWidget(permissions);

    // Model packs and audio processes: groups whose rows are rebuilt.
    const auto rowsGroup = [&](std::string_view titleKey) {
        QVBoxLayout* groupColumn = nullptr;
        column->addWidget(group(titleKey, content, &groupColumn));
        auto* rows = new QWidget(content);
        auto* rowsColumn = new QVBoxLayout(rows);
        rowsColumn->setContentsMargins(0, 0, 0, 0);
        rowsColumn->setSpacing(8);
        groupColumn->addWidget(rows);
        return rows;
    };
    // Each group holds an inner rows widget; clear and showRows act on that widget alone, so the
    // group box and its own layout survive every rebuild.
    models_ = rowsGroup("diag.models.title");
    holders_ = rowsGroup("diag.holders.title");

    // Detection statistics.
    QVBoxLayout* detectionColumn = nullptr;
    // The statistics group spaces its items at 6 px, tighter than the other groups' 8.
    auto* detection = group("diag.detection.title", content, &detectionColumn);
    detectionColumn->setSpacing(6);
    auto* summaryRow = new QHBoxLayout;
    summaryRow->setSpacing(8);
    summary_ = new QLabel(detection);
    // The summary uses the system fixed-width font scaled like caption text, wraps, and can be
    // selected with the mouse.
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(font().pointSizeF() * textStyleScale(TextStyle::caption));
    summary_->setFont(mono);
    summary_->setWordWrap(true);
    summary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    secondary(*summary_);
    summaryRow->addWidget(summary_, 1, Qt::AlignTop);
    summaryRow->addSpacing(4);
    copy_ = new QToolButton(detection);
    copy_->setAutoRaise(true);
    // The copy button shows only an icon, so its tooltip and accessible name carry the text.
    copy_->setIcon(SymbolIcon::make(QStringLiteral("doc.on.doc"), palette().color(QPalette::WindowText)));
    copy_->setToolTip(uiText("diag.detection.copy"));
    copy_->setAccessibleName(uiText("diag.detection.copy"));
    summaryRow->addWidget(copy_, 0, Qt::AlignTop);
    detectionColumn->addLayout(summaryRow);
    auto* note = new QLabel(uiText("diag.detection.note"), detection);
    note->setWordWrap(true);
    note->setFont(caption2(font()));
    tertiary(*note);
    detectionColumn->addWidget(note);
    column->addWidget(detection);
    column->addStretch(1);

    // The buttons only forward; the model decides, e.g. a test click while one runs is ignored
    // there as well as blocked by the disabled button here.
    connect(request_, &QPushButton::clicked, this, [this] { model_.requestMic(); });
    connect(test_, &QPushButton::clicked, this, [this] { model_.testSystemAudio(); });
    connect(copy_, &QToolButton::clicked, this, [this] { model_.copyReport(); });

    // Draws the current state at once; after that each state the observer receives re-renders the
    // whole view.
    render(model_.state.get());
    subscriptions_.push_back(model_.state.observe([this](const AudioDiagnosticsState& state) { render(state); }));
}

// The view's visibility drives the model: ticks run only between show and hide, so the model polls
// only while the window is visible.
void AudioDiagnosticsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    model_.appear();
}

void AudioDiagnosticsView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    model_.disappear();
}

void AudioDiagnosticsView::render(const AudioDiagnosticsState& state)
{
    // The card and icon follow the raw holder list, while the detector line shows the debounced
    // detector, so the two can differ until its debounce and hold times pass.
    const bool active = !state.externalHolders().empty();
    static_cast<VerdictCard*>(verdictCard_)->setActive(active);
    const QColor iconColor = active ? DesignColors::success() : palette().color(QPalette::PlaceholderText);
    const auto symbol = active ? std::string_view("waveform.circle.fill") : std::string_view("circle");
    verdictIcon_->setPixmap(SymbolIcon::make(fromUtf8(symbol), iconColor).pixmap(QSize(18, 18)));
    verdictIcon_->setProperty("symbol", fromUtf8(symbol));
    verdictText_->setText(uiText(state.verdictKey()));
    // The verdict text takes the icon's colour through its own palette.
    QPalette verdictPalette = verdictText_->palette();
    verdictPalette.setColor(QPalette::WindowText, iconColor);
    verdictText_->setPalette(verdictPalette);
    detector_->setText(uiText(state.detectorKey()));
    // Visible only once the detector has an edge; e.g. an edge at elapsed 42 formats its key with
    // 42.
    edge_->setVisible(state.lastEdge.has_value());
    if (state.lastEdge)
        edge_->setText(uiFormat(state.lastEdge->key, {state.lastEdge->elapsed}));

    micStatus_->setText(uiText(MicStatus::textKey(state.micStatus)));
    // The request button appears for every other status, restricted and denied included.
    request_->setVisible(state.micStatus != MicStatus::authorized);

    // With no result the label is hidden and emptied; a failure shows the layer's error text
    // inside the failed message.
    systemAudioResult_->setVisible(state.systemAudioResult.has_value());
    if (const auto& result = state.systemAudioResult)
        systemAudioResult_->setText(result->ok ? uiText("diag.systemAudio.ok")
                                               : uiFormat("diag.systemAudio.failed", {result->failure}));
    else
        systemAudioResult_->clear();
    // While a test runs the button reads "testing" and is disabled, so no second test can be
    // clicked.
    test_->setText(uiText(state.systemAudioTesting ? "diag.permissions.testing" : "diag.permissions.testCapture"));
    test_->setEnabled(!state.systemAudioTesting);

    // Both lists are torn down and rebuilt on every render rather than updated in place.
    renderModels(state);
    renderHolders(state);
    summary_->setText(QString::fromStdString(state.stats.summary()));
}

void AudioDiagnosticsView::renderModels(const AudioDiagnosticsState& state)
{
    clear(*models_);
    auto* rows = static_cast<QVBoxLayout*>(models_->layout());
    // The last row's name decides where dividers stop: a divider follows each row whose name
    // differs from it, so the list ends without a trailing line.
    const std::string last = state.modelRows.empty() ? std::string() : state.modelRows.back().name;
    for (const auto& entry : state.modelRows) {
        auto* row = new QWidget(models_);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        // Pack names are fixed texts; the named-entity row's is a key.
        auto* name = new QLabel(entry.name == "settings.model.ner" ? uiText(entry.name) : QString::fromStdString(entry.name), row);
        name->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // Sizes as the settings window's model rows write them.
        const QString statusText = entry.status == "size" && entry.bytes
                                       ? QLocale().formattedDataSize(*entry.bytes, 1, QLocale::DataSizeSIFormat)
                                       : uiText(entry.status);
        // For a "size" row with 1 500 000 000 bytes the status reads 1.5 GB (powers of 1000, one
        // decimal); a "size" row without bytes, like any other status, is looked up as a key.
        auto* status = new QLabel(statusText, row);
        status->setTextInteractionFlags(Qt::TextSelectableByMouse);
        secondary(*status);
        line->addWidget(name);
        line->addStretch(1);
        line->addWidget(status);
        rows->addWidget(row);
        if (entry.name != last)
            rows->addWidget(divider(models_));
    }
    showRows(*models_);
}

void AudioDiagnosticsView::renderHolders(const AudioDiagnosticsState& state)
{
    clear(*holders_);
    auto* rows = static_cast<QVBoxLayout*>(holders_->layout());
    // With no holders a single wrapped note replaces the list, and the function returns before the
    // row loop.
    if (state.holders.empty()) {
        auto* empty = new QLabel(uiText("diag.holders.empty"), holders_);
        empty->setFont(styled(font(), TextStyle::callout));
        empty->setWordWrap(true);
        secondary(*empty);
        rows->addWidget(empty);
        showRows(*holders_);
        return;
    }
    for (const auto& holder : state.holders) {
        const auto& process = holder.process;
        auto* row = new QWidget(holders_);
        // The pid rides on the row as a property, so a row can be matched to its process.
        row->setProperty("pid", process.pid);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 2, 0, 2);
        line->setSpacing(8);
        const QColor muted = palette().color(QPalette::PlaceholderText);
        // Input running gets a green microphone; otherwise a muted speaker.
        line->addWidget(process.runningInput ? symbolLabel("mic.fill", DesignColors::success(), 16, row)
                                             : symbolLabel("speaker.wave.2.fill", muted, 16, row));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        QString name;
        // selfApp and pidLabel come from keys; processName and identifier fall to the default case
        // and show the text the model chose.
        switch (holder.name.kind) {
        case HolderName::Kind::selfApp:
            name = uiText("diag.holders.selfApp");
            break;
        case HolderName::Kind::pidLabel:
            name = uiFormat("diag.pidLabel", {int64_t(process.pid)});
            break;
        default:
            name = QString::fromStdString(holder.name.text);
        }
        auto* nameLabel = new QLabel(name, row);
        // Plain text, so a process name containing markup is shown literally instead of being
        // parsed as rich text.
        nameLabel->setTextFormat(Qt::PlainText);
        nameLabel->setFont(styled(font(), TextStyle::callout));
        texts->addWidget(nameLabel);
        // The second line is the app identifier, or the pid label when there is none.
        auto* second = new QLabel(process.appId.empty() ? uiFormat("diag.pidLabel", {int64_t(process.pid)})
                                                        : QString::fromStdString(process.appId),
                                  row);
        second->setTextFormat(Qt::PlainText);
        second->setFont(caption2(font()));
        tertiary(*second);
        texts->addWidget(second);
        line->addLayout(texts);
        line->addStretch(1);
        // Tags come in the model's order; mic is green, audio muted, and the remaining one,
        // diag.tag.ostrel, takes the accent colour.
        for (const auto key : holder.tags()) {
            const QColor color = key == "diag.tag.mic"     ? DesignColors::success()
                                 : key == "diag.tag.audio" ? muted
                                                           : DesignColors::accent();
            line->addWidget(tag(key, color, row));
        }
        rows->addWidget(row);
    }
    showRows(*holders_);
}

} // namespace ostrel
