// The About tab's widgets over AboutModel: icon, heading, version line, the
// update button with its status row, tagline, the three links, the consent
// callout, the credit line and the copyright. The agreement and notices open
// as window-modal sheets.
#pragma once

#include "OstrelApp/Observable.hpp"
#include "OstrelApp/Settings/AboutModel.hpp"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

class QLabel;
class QPushButton;

namespace ostrel {

class AboutTab : public QWidget {
public:
    explicit AboutTab(AboutModel& model, QWidget* parent = nullptr);

    // Opens an outside address; QDesktopServices::openUrl unless replaced (tests).
    static std::function<void(const QString& url)>& urlOpener();

    // The credit line as rich text, every piece HTML-escaped.
    static QString richText(const LinkedText& line, const QColor& linkColour);

    QPushButton* checkButton() const { return check_; }
    QWidget* statusRow() const { return status_; }
    QLabel* statusText() const { return statusText_; }
    QLabel* versionLabel() const { return version_; }
    QLabel* creditLabel() const { return credit_; }
    QLabel* linksLabel(const char* which) const; // "eula", "licenses", "website"
    QWidget* eulaSheet() const { return eula_; }
    QWidget* licensesSheet() const { return licenses_; }

private:
    void showStatus(CheckState state);
    void openSheet(bool eula);
    void linkActivated(const QString& link);

    AboutModel& model_;
    QLabel* version_;
    QPushButton* check_;
    QWidget* status_;
    QWidget* busy_;
    QLabel* statusIcon_;
    QLabel* statusText_;
    QLabel* credit_;
    std::vector<QLabel*> links_;
    QPointer<QWidget> eula_;
    QPointer<QWidget> licenses_;
    std::vector<Subscription> subscriptions_;
};

} // namespace ostrel
