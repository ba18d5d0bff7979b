/*
 * Plays media through a QMediaPlayer and turns its signals into MediaBackendListener calls, with
 * times converted from milliseconds to seconds. The constructor connects the player's signals and
 * the poll timer to lambdas whose receiver is context_, so the destructor can cut every one of
 * them by disconnecting that context before the members are destroyed. play starts the poll timer,
 * while pause and the end of media stop it, so position reports come only during playback. At the
 * end, a final position is reported before endReached.
 */
#include "OstrelApp/Desktop/QtMediaBackend.hpp"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QUrl>

#include <cstdlib>

namespace ostrel {
namespace {

constexpr int pollMilliseconds = 250;

} // namespace

QtMediaBackend::QtMediaBackend()
    : output_(std::make_unique<QAudioOutput>(QMediaDevices::defaultAudioOutput())),
      player_(std::make_unique<QMediaPlayer>())
{
    player_->setAudioOutput(output_.get());
    poll_.setInterval(pollMilliseconds);
    // Each tick reports the player's position through reportPosition, which divides by 1000, so
    // 1500 ms arrives as 1.5 s.
    QObject::connect(&poll_, &QTimer::timeout, &context_, [this] { reportPosition(player_->position()); });
    QObject::connect(player_.get(), &QMediaPlayer::durationChanged, &context_, [this](qint64 ms) {
        // A duration of 0 or less is not reported.
        if (listener_ && ms > 0)
            listener_->durationReported(static_cast<double>(ms) / 1000.0);
    });
    QObject::connect(player_.get(), &QMediaPlayer::errorOccurred, &context_, [this](QMediaPlayer::Error error) {
        if (listener_ && error != QMediaPlayer::NoError)
            listener_->failed();
    });
    QObject::connect(player_.get(), &QMediaPlayer::mediaStatusChanged, &context_,
                     [this](QMediaPlayer::MediaStatus status) {
                         // Invalid media counts as a failure, just as a player error does.
                         if (status == QMediaPlayer::InvalidMedia && listener_)
                             listener_->failed();
                         else if (status == QMediaPlayer::EndOfMedia)
                             reachedEnd();
                     });
}

QtMediaBackend::~QtMediaBackend()
{
    // Before the members go: a player stopping in its destructor must not
    // reach a listener or a half-destroyed adapter.
    listener_ = nullptr;
    poll_.stop();
    // With the listener cleared and these connections gone, nothing the player emits while it is
    // destroyed reaches this object.
    QObject::disconnect(player_.get(), nullptr, &context_, nullptr);
    QObject::disconnect(&poll_, nullptr, &context_, nullptr);
}

void QtMediaBackend::preferFFmpeg()
{
    // With the overwrite flag at 0, setenv never replaces a value that is already present.
    if (!std::getenv("QT_MEDIA_BACKEND"))
        ::setenv("QT_MEDIA_BACKEND", "ffmpeg", 0);
}

bool QtMediaBackend::hasAudioOutput() { return !QMediaDevices::audioOutputs().isEmpty(); }

void QtMediaBackend::setListener(MediaBackendListener* listener) { listener_ = listener; }

void QtMediaBackend::open(const std::filesystem::path& file)
{
    player_->setSource(QUrl::fromLocalFile(QString::fromStdString(file.string())));
}

void QtMediaBackend::play()
{
    player_->play();
    poll_.start();
}

void QtMediaBackend::pause()
{
    poll_.stop();
    player_->pause();
}

void QtMediaBackend::seek(std::int64_t milliseconds) { player_->setPosition(milliseconds); }

void QtMediaBackend::reportPosition(std::int64_t milliseconds)
{
    if (listener_)
        listener_->positionReported(static_cast<double>(milliseconds) / 1000.0);
}

void QtMediaBackend::reachedEnd()
{
    poll_.stop();
    // The restart rule needs the end position; some back-ends have already
    // gone back to 0 when they report the end.
    std::int64_t position = player_->position();
    // If the position has already fallen back to 0, the duration stands in for it: a position of 0
    // with a duration of 61000 ms reports 61.0 s.
    if (position <= 0)
        position = player_->duration();
    reportPosition(position);
    if (listener_)
        listener_->endReached();
}

} // namespace ostrel
