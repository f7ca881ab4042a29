#pragma once

// The main window's tab bar over the three server pages ("FTP", "FTPS",
// "SFTP"): fixed height, no base line, tabs drawn by a style sheet whose look
// depends on whether the tab images are installed. GUI thread only.

#include <QTabBar>

class QEvent;
class QShowEvent;

namespace orvalis {

class CustomTabBar : public QTabBar {
    Q_OBJECT

public:
    explicit CustomTabBar(QWidget* parent = nullptr);
    // Whether both tab images were found, which selects the image style.
    bool image_style() const { return image_style_; }

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    bool image_style_ = false;
};

}  // namespace orvalis
