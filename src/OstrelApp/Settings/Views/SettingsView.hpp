// The settings window's content: a tab view of four tabs at a fixed
// 520 x 560 over the decorative background. setTab() can replace a tab's widget.
#pragma once

#include "OstrelApp/Settings/SettingsWindowModel.hpp"

#include <QWidget>

class QTabWidget;

namespace ostrel {

class AboutTab;
class GeneralTab;
class RecordingTab;
class TranscriptionTab;

class SettingsView : public QWidget {
public:
    enum Tab { general = 0, recording = 1, transcription = 2, about = 3 };

    explicit SettingsView(SettingsWindowModel& model, QWidget* parent = nullptr);

    QTabWidget* tabs() const { return tabs_; }
    GeneralTab* generalTab() const { return general_; }
    RecordingTab* recordingTab() const { return recording_; }
    TranscriptionTab* transcriptionTab() const { return transcription_; }
    AboutTab* aboutTab() const { return about_; }
    // Replaces the placeholder of a later tab (the view takes the widget).
    void setTab(Tab tab, QWidget* widget);

private:
    QTabWidget* tabs_;
    GeneralTab* general_;
    RecordingTab* recording_;
    TranscriptionTab* transcription_;
    AboutTab* about_;
};

} // namespace ostrel
