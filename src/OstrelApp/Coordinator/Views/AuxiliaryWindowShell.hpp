// The window around an auxiliary window's root view: title, content size,
// minimum or fixed size and buttons from its spec, tinted with the accent,
// centred on first show. Closing only hides it; onWillClose hears every close.
#pragma once

#include <QSize>
#include <QWidget>

#include <functional>
#include <optional>
#include <string_view>

namespace ostrel {

struct AuxiliaryWindowSpec {
    std::string_view titleKey;
    QSize contentSize;
    std::optional<QSize> minimumSize; // none: fixed at the content size unless resizable
    bool resizable = false;
    bool minimizable = false;

    static AuxiliaryWindowSpec onboarding();
    static AuxiliaryWindowSpec settings();
    static AuxiliaryWindowSpec help();
    static AuxiliaryWindowSpec audioDiagnostics();
};

class AuxiliaryWindowShell : public QWidget {
public:
    explicit AuxiliaryWindowShell(const AuxiliaryWindowSpec& spec);

    // Takes `root` (the previous one is deleted).
    void setRoot(QWidget* root);
    QWidget* root() const { return root_; }
    // Shown, raised and activated; centred the first time.
    void bringToFront();

    std::function<void()> onWillClose;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* root_ = nullptr;
    bool centred_ = false;
};

} // namespace ostrel
