// The two 660 x 520 sheets of the About tab: the agreement (with copy and
// share) and the third-party notices. They keep no state: Done closes them.
#pragma once

#include <QDialog>

#include <string>

namespace ostrel {

class EULAView : public QDialog {
public:
    explicit EULAView(QWidget* parent = nullptr);
};

class LicensesView : public QDialog {
public:
    explicit LicensesView(QWidget* parent = nullptr);
    // The text the sheet shows (LicenseNotices::compose over the bundle).
    static std::string notices();
};

} // namespace ostrel
