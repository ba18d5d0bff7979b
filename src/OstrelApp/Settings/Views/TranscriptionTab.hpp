// The Transcription tab's widgets over TranscriptionTabModel: language and
// engine pickers, the idle-unload slider, the model rows, redaction and the
// advanced group. Controls are set with their signals blocked, so building
// the tab never writes.
#pragma once

#include "OstrelApp/Observable.hpp"
#include "OstrelApp/Settings/TranscriptionTabModel.hpp"

#include <QWidget>

#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace ostrel {

class SliderRow;

// One model row: a progress bar, or the size with reveal and re-download, or
// "not installed" with a download button.
class ModelRowView : public QWidget {
public:
    ModelRowView(TranscriptionTabModel& model, size_t index, QWidget* parent = nullptr);
    void display(const ModelRow& row);

    QProgressBar* progress() const { return progress_; }
    QLabel* status() const { return status_; }
    QPushButton* reveal() const { return reveal_; }
    QPushButton* redownload() const { return redownload_; }
    QPushButton* download() const { return download_; }

private:
    QProgressBar* progress_;
    QLabel* status_;
    QPushButton* reveal_;
    QPushButton* redownload_;
    QPushButton* download_;
};

class TranscriptionTab : public QWidget {
public:
    TranscriptionTab(TranscriptionTabModel& model, QWidget* parent = nullptr);

    QComboBox* languagePicker() const { return language_; }
    QComboBox* enginePicker() const { return engine_; }
    SliderRow* idleRow() const { return idle_; }
    QCheckBox* redactToggle() const { return redact_; }
    QLabel* redactionWarning() const { return warning_; }
    QLabel* engineErrorLine() const { return engineError_; }
    QLabel* nerErrorLine() const { return nerError_; }
    QToolButton* advancedButton() const { return advanced_; }
    QWidget* advancedGroup() const { return advancedGroup_; }
    // GigaAM, Whisper, named entities.
    ModelRowView* modelRow(size_t index) const { return rows_.at(index); }
    // The confirmation shown now, if any.
    QMessageBox* openDialog() const { return dialog_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showPicker(const EnginePicker& picker);
    void showRows(const std::vector<ModelRow>& rows);
    void setAdvanced(bool expanded);
    // A confirmation with two actions, in order; `answer` gets whether the first was chosen.
    void ask(const char* titleKey, const char* messageKey, const char* firstKey, bool destructive,
             std::function<void(bool)> answer);

    TranscriptionTabModel& model_;
    QComboBox* language_;
    QComboBox* engine_;
    SliderRow* idle_ = nullptr;
    QCheckBox* redact_;
    QLabel* warning_;
    QLabel* engineError_;
    QLabel* nerError_;
    QToolButton* advanced_;
    QWidget* advancedGroup_;
    QMessageBox* dialog_ = nullptr;
    std::vector<ModelRowView*> rows_;
    std::vector<Subscription> subscriptions_;
};

} // namespace ostrel
