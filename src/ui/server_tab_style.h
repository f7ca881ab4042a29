#pragma once

// The looks of the server tabs: the style sheets of their fields, labels,
// panel and rules, the check boxes' indicator, and the image buttons, which
// show their artwork or, where it is missing, their text on a flat colour.
// The tab says what each widget is; this file says how it looks. Every style
// sheet carries a selector, so that none reaches the dialogs and menus opened
// over the tab. GUI thread only.

#include <QString>

#include <functional>
#include <string>

class QCheckBox;
class QPushButton;

namespace orvalis::server_tab_style {

// Where an image resource lies: "imgs/check_on.png" -> its path.
using ResourceResolver = std::function<std::string(const std::string& relative_path)>;

// The line-edit look on `background`: black text, a thin grey border that
// darkens under focus, and locked text #666666 on #f5f5f5.
QString line_edit(const QString& background = QStringLiteral("white"));
// A refused credential or folder: the same with a 2 px red border, also under
// focus, on white.
QString error_input();
// The bold 12 px status texts in `color`.
QString status_text(const QString& color);
// The plain labels (#333333 at 12 px) and the PC address (the same, bold).
QString plain_label();
QString address_label();
// The white panel with its rounded border, the thin rules inside it, and the
// rule under the auto-start check box.
QString panel();
QString panel_rule();
QString separator();

// The checkbox look: text #333333 at 12 px, a 12 x 12 indicator; clear a
// white square, ticked the image "imgs/check_on.png" (locked
// "imgs/check_on_dis.png") or, without it, a square filled with #e4392f.
void style_checkbox(QCheckBox* checkbox, const ResourceResolver& resolve);

// The image button "imgs/" + `image_name`: with the artwork the button takes
// its exact size and shows it (pressed 1 px down and right, locked greyed
// unless the image is itself a locked look); an image that does not load
// leaves the button as it is; without the file the button shows `text` on a
// flat colour chosen by the image's role (stop, start, other). Every button
// styled here draws a focus ring.
void style_image_button(QPushButton* button, const QString& image_name, const QString& text,
                        const ResourceResolver& resolve);

}  // namespace orvalis::server_tab_style
