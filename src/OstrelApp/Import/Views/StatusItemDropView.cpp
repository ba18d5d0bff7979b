/*
 * Turns drags onto a watched widget into lists of importable files, and gives the widget a short
 * opacity flash on each drop. The constructor makes the widget accept drops and installs the view
 * as its event filter, and each animation value becomes the widget's opacity. eventFilter checks
 * every drag through urlsFromDrag, and on an accepted drop it restarts the flash before it calls
 * onDrop.
 */
#include "OstrelApp/Import/Views/StatusItemDropView.hpp"

#include "OstrelApp/ImportMediaTypes.hpp"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGraphicsOpacityEffect>
#include <QMimeData>
#include <QUrl>
#include <QVariantAnimation>
#include <QWidget>

namespace ostrel {

StatusItemDropView::StatusItemDropView(QWidget* target) : QObject(target), target_(target)
{
    target->setAcceptDrops(true);
    target->installEventFilter(this);
    // The animation is parented to the view, so it goes when the view does.
    flash_ = new QVariantAnimation(this);
    flash_->setDuration(flashMs);
    connect(flash_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { setOpacity(value.toDouble()); });
}

StatusItemDropView::Files StatusItemDropView::urlsFromDrag(const QMimeData* data)
{
    Files files;
    // Null data, or a drag without URLs, gives an empty list, and DragEnter and Drop then ignore
    // the event.
    if (!data || !data->hasUrls())
        return files;
    for (const QUrl& url : data->urls()) {
        // Remote URLs are dropped before the extension filter ever sees them.
        if (url.isLocalFile())
            files.emplace_back(url.toLocalFile().toStdString());
    }
    return ImportMediaTypes::acceptedFiles(files);
}

bool StatusItemDropView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != target_)
        return false;
    switch (event->type()) {
    case QEvent::DragEnter: {
        auto* enter = static_cast<QDragEnterEvent*>(event);
        if (!urlsFromDrag(enter->mimeData()).empty()) {
            enter->setDropAction(Qt::CopyAction);
            enter->accept();
        } else {
            enter->ignore();
        }
        // Drag events are consumed whether they are accepted or not, so the widget itself never
        // handles them.
        return true;
    }
    case QEvent::DragLeave:
        setOpacity(1.0);
        return true;
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        const Files files = urlsFromDrag(drop->mimeData());
        if (files.empty()) {
            drop->ignore();
            return true;
        }
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
        // Stopping first lets a drop that comes during a flash start again from 0.4, instead of
        // carrying on the old run.
        flash_->stop();
        setOpacity(0.4);
        flash_->setStartValue(0.4);
        flash_->setEndValue(1.0);
        flash_->start();
        if (onDrop)
            onDrop(files);
        return true;
    }
    default:
        // Every other event, clicks included, passes through to the widget.
        return false;
    }
}

void StatusItemDropView::setOpacity(double value)
{
    opacity_ = value;
    // target_ is a QPointer, so it reads null once the widget is destroyed; opacity_ is still
    // recorded.
    if (!target_)
        return;
    // A top-level window fades as a whole. A child widget needs a graphics effect, which is made
    // on the first call and reused after that.
    if (target_->isWindow()) {
        target_->setWindowOpacity(value);
        return;
    }
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(target_->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(target_);
        target_->setGraphicsEffect(effect);
    }
    effect->setOpacity(value);
}

} // namespace ostrel
