#include "ui/server_tab_style.h"

#include "host/resource_path.h"
#include "ui/window_resources.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>

namespace orvalis::server_tab_style {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// The images that are themselves a button's disabled look (the start button
// while the server runs, the stop button while it is stopped).
bool is_state_image(const QString& image_name) {
    return image_name == QStringLiteral("start_bbot_s.png") || image_name == QStringLiteral("stop_bbot_n.png");
}

// A light grey copy of an image, alpha kept: the look of a locked button.
QPixmap greyed(const QPixmap& pixmap) {
    QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int grey = 128 + qGray(line[x]) / 2;
            line[x] = qRgba(grey, grey, grey, qAlpha(line[x]));
        }
    }
    return QPixmap::fromImage(image);
}

// Paints what a style sheet cannot do with an image of the button's exact
// size: while pressed the image moved 1 px down and right, while disabled a
// greyed copy (unless the image is a disabled look of its own), both from the
// rendering that suits the screen's pixel density (resource_variant). On
// every button of the tab, with artwork or with its fallback text, it also
// draws the keyboard focus: a dotted ring inside the button's edge, which the
// borderless looks would otherwise not show. The normal and hover states stay
// with the style sheet.
class ImageButtonPainter final : public QObject {
public:
    static constexpr const char* kName = "imageButtonPainter";

    explicit ImageButtonPainter(QPushButton* button) : QObject(button), button_(button) {
        setObjectName(QString::fromLatin1(kName));
        button->installEventFilter(this);
    }

    // The artwork as resource_path found it; empty for a text button.
    void set_image(const std::string& path, bool grey_when_disabled) {
        path_ = path;
        grey_ = grey_when_disabled;
        loaded_ratio_ = 0;
        button_->update();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != button_ || event->type() != QEvent::Paint || in_own_paint_) return false;
        const bool enabled = button_->isEnabled();
        const bool pressed = enabled && button_->isDown();
        const bool own_image = !path_.empty() && (!enabled || pressed);
        const bool ring = enabled && button_->hasFocus();
        if (!own_image && !ring) return false;
        if (own_image) {
            load_for(button_->devicePixelRatioF());
            QPainter painter(button_);
            painter.drawPixmap(pressed ? QPoint(1, 1) : QPoint(0, 0), enabled ? image_ : disabled_);
        } else {
            // The style sheet paints the button, the ring goes on top.
            in_own_paint_ = true;
            QCoreApplication::sendEvent(button_, event);
            in_own_paint_ = false;
        }
        if (ring) draw_focus_ring();
        return true;
    }

private:
    void load_for(qreal ratio) {
        if (ratio == loaded_ratio_) return;
        loaded_ratio_ = ratio;
        image_ = QPixmap(q(resource_variant(path_, ratio)));
        disabled_ = grey_ ? greyed(image_) : image_;
    }

    void draw_focus_ring() {
        QPainter painter(button_);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(255, 255, 255, 235), 1, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(button_->rect()).adjusted(2.5, 2.5, -2.5, -2.5), 2, 2);
    }

    QPushButton* button_;
    std::string path_;
    bool grey_ = false;
    qreal loaded_ratio_ = 0;
    bool in_own_paint_ = false;
    QPixmap image_;
    QPixmap disabled_;
};

ImageButtonPainter* painter_of(QPushButton* button) {
    return static_cast<ImageButtonPainter*>(button->findChild<QObject*>(
        QString::fromLatin1(ImageButtonPainter::kName), Qt::FindDirectChildrenOnly));
}

}  // namespace

QString line_edit(const QString& background) {
    return QStringLiteral(
               "QLineEdit { color: black; background-color: %1; border: 1px solid #cccccc; border-radius: 3px;"
               " padding: 4px 8px; font-size: 12px; }"
               " QLineEdit:focus { border: 1px solid #999999; }"
               " QLineEdit:disabled { color: #666666; background-color: #f5f5f5; }")
        .arg(background);
}

QString error_input() {
    return QStringLiteral(
        "QLineEdit { color: black; background-color: white; border: 2px solid #e74c3c; border-radius: 3px;"
        " padding: 4px 8px; font-size: 12px; }"
        " QLineEdit:focus { border: 2px solid #e74c3c; }");
}

QString status_text(const QString& color) {
    return QStringLiteral("QLabel { color: %1; font-weight: bold; font-size: 12px; }").arg(color);
}

QString plain_label() { return QStringLiteral("QLabel { color: #333333; font-size: 12px; }"); }

QString address_label() { return QStringLiteral("QLabel { color: #333333; font-size: 12px; font-weight: bold; }"); }

QString panel() {
    return QStringLiteral("#whiteContainer { background-color: white; border: 1px solid #d0d0d0; border-radius: 8px; }");
}

QString panel_rule() { return QStringLiteral("QFrame { background-color: #e6e6e6; border: none; }"); }

QString separator() { return QStringLiteral("QFrame#separator { background-color: #d2d2d2; border: none; }"); }

void style_checkbox(QCheckBox* checkbox, const ResourceResolver& resolve) {
    const std::string check_image = resolve("imgs/check_on.png");
    // A ticked box that is locked shows a grey tick (the image when it is
    // there, else a grey square), as a clear box that is locked turns grey.
    const std::string locked_image = resolve("imgs/check_on_dis.png");
    QString checked;
    if (QFileInfo::exists(q(check_image))) {
        const QString url = css_url(q(check_image));
        const QString locked_url = QFileInfo::exists(q(locked_image)) ? css_url(q(locked_image)) : url;
        checked = QStringLiteral(
                      "QCheckBox::indicator:checked { image: %1; border: none; background: transparent; }"
                      " QCheckBox::indicator:checked:hover { image: %1; border: none; background: transparent; }"
                      " QCheckBox::indicator:checked:disabled { image: %2; border: none; background: transparent; }")
                      .arg(url, locked_url);
    } else {
        // 8 px inside the 2 px border keeps the indicator at 12 x 12.
        checked = QStringLiteral(
            "QCheckBox::indicator:checked { width: 8px; height: 8px; background-color: #e4392f;"
            " border: 2px solid #e4392f; }"
            " QCheckBox::indicator:checked:hover { width: 8px; height: 8px; background-color: #e4392f;"
            " border: 2px solid #e4392f; }"
            " QCheckBox::indicator:checked:disabled { width: 8px; height: 8px; background-color: #cccccc;"
            " border: 2px solid #cccccc; }");
    }
    checkbox->setStyleSheet(
        QStringLiteral("QCheckBox { color: #333333; font-size: 12px; spacing: 8px; }"
                       " QCheckBox::indicator { width: 12px; height: 12px; }"
                       " QCheckBox::indicator:unchecked { width: 10px; height: 10px; background-color: white;"
                       " border: 1px solid #cccccc; border-radius: 0px; }"
                       " QCheckBox::indicator:unchecked:hover { border: 1px solid #999999; } ") +
        checked +
        QStringLiteral(" QCheckBox:disabled { color: #aaaaaa; }"
                       " QCheckBox::indicator:unchecked:disabled { background-color: #eeeeee; border: 1px solid #dddddd; }"));
}

void style_image_button(QPushButton* button, const QString& image_name, const QString& text,
                        const ResourceResolver& resolve) {
    const std::string path = resolve("imgs/" + image_name.toStdString());
    if (QFileInfo::exists(q(path))) {
        const QPixmap pixmap(q(path));
        // A file that does not load leaves the button as it is.
        if (pixmap.isNull()) return;
        button->setFixedSize(pixmap.size());
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        button->setText(QString());
        const QString url = css_url(q(path));
        button->setStyleSheet(
            QStringLiteral("QPushButton { background-image: %1; background-repeat: no-repeat;"
                           " background-position: center; background-color: transparent; border: none;"
                           " padding: 0px; margin: 0px; }"
                           " QPushButton:hover { background-image: %1; }"
                           " QPushButton:pressed { background-image: %1; background-position: top left;"
                           " padding-top: 1px; padding-left: 1px; }")
                .arg(url));
        ImageButtonPainter* painter = painter_of(button);
        if (!painter) painter = new ImageButtonPainter(button);
        painter->set_image(path, !is_state_image(image_name));
        return;
    }
    ImageButtonPainter* painter = painter_of(button);
    if (!painter) painter = new ImageButtonPainter(button);
    painter->set_image({}, false);

    // No artwork: the text on a flat colour chosen by the image's role.
    QString normal, hover, pressed, disabled;
    if (image_name.contains(QStringLiteral("stop"))) {
        normal = QStringLiteral("#c0392b"), hover = QStringLiteral("#a93226"), pressed = QStringLiteral("#922b21");
        disabled = QStringLiteral("#cccccc");
    } else if (image_name.contains(QStringLiteral("start"))) {
        normal = QStringLiteral("#27ae60"), hover = QStringLiteral("#229954"), pressed = QStringLiteral("#1e8449");
        disabled = QStringLiteral("#cccccc");
    } else {
        normal = QStringLiteral("#e4392f"), hover = QStringLiteral("#d02920"), pressed = QStringLiteral("#c01810");
        disabled = QStringLiteral("#cccccc");
    }
    button->setText(text);
    QString style = QStringLiteral(
                        "QPushButton { color: white; font-weight: bold; font-size: 12px; background-color: %1;"
                        " border: none; border-radius: 3px; padding: 6px 16px; }"
                        " QPushButton:hover { background-color: %2; }"
                        " QPushButton:pressed { background-color: %3; }")
                        .arg(normal, hover, pressed);
    style += QStringLiteral(" QPushButton:disabled { background-color: %1; }").arg(disabled);
    button->setStyleSheet(style);
}

}  // namespace orvalis::server_tab_style
