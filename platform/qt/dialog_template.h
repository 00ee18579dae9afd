#pragma once
// Dialogs built from control tables. A dialog's table gives each control's
// number, kind, text, position and size in dialog units; the builder converts
// them to pixels with the dialog font's base units (a horizontal unit is a
// quarter of the font's average character width, a vertical unit an eighth
// of its character cell), creates one widget per row and names it by its
// number ("ctl_<n>"). Buttons report their number to onCommand(); number 1
// is OK and 2 is Cancel, and Enter and Escape act as those two.
//
// An owner-drawn row is a placeholder for one of the program's drawn controls
// (a knob, a fader, a picture button): the control takes its place, number
// and rectangle with attach().

#include "platform/qt/window_messages.h"

#include <QDialog>
#include <QFont>
#include <QRect>
#include <QString>

#include <string>
#include <vector>

class QButtonGroup;

namespace kelvane {

enum class ControlKind {
    pushButton,
    defaultPushButton,
    checkBox,
    radioButton,
    edit,
    text,
    groupBox,
    shade, // a recessed panel behind a group of controls
    listBox,
    comboBox,
    ownerDrawn,   // placeholder for a drawn control
    pictureFrame, // shows the picture named "1000 + id"
};

// Style bits of a row.
namespace controlStyle {
constexpr unsigned left = 0;
constexpr unsigned centre = 1u << 0;
constexpr unsigned right = 1u << 1;
constexpr unsigned disabled = 1u << 2;
constexpr unsigned hidden = 1u << 3;
constexpr unsigned group = 1u << 4;  // starts a new group of radio buttons
constexpr unsigned raised = 1u << 5; // a shade standing out instead of recessed
constexpr unsigned readOnly = 1u << 6;
constexpr unsigned noPrefix = 1u << 7; // "&" is shown, not an access key
} // namespace controlStyle

struct ControlTemplate {
    int id = 0;
    ControlKind kind = ControlKind::text;
    std::string text;
    int x = 0, y = 0, cx = 0, cy = 0; // dialog units
    unsigned style = 0;
    int maxLength = 0; // edits: 0 = no limit

    bool operator==(const ControlTemplate&) const = default;
};

struct DialogTemplate {
    int resourceId = 0;
    std::string caption;
    std::string fontName = "MS Sans Serif";
    int fontPoints = 8;
    int cx = 0, cy = 0; // client size in dialog units
    std::vector<ControlTemplate> controls;

    bool operator==(const DialogTemplate&) const = default;
};

// Base units of a dialog font: pixels per 4 horizontal and per 8 vertical units.
struct DialogUnits {
    int baseX = 6;
    int baseY = 13;
    static DialogUnits forFont(const QFont& font);
    int toPixelsX(int du) const;
    int toPixelsY(int du) const;
    QRect toPixels(int x, int y, int cx, int cy) const;
};

// Disabled controls keep their texts readable: engraved grey on the dialog's grey.
void greyTextWhenDisabled(QWidget* dialog);

// The dialog font of a template: its face at its point size on a 96 dpi screen.
QFont dialogFont(const char* faceName, int points);

class TemplateDialog : public QDialog, public WindowMessageHandler {
    Q_OBJECT
public:
    explicit TemplateDialog(const DialogTemplate& layout, QWidget* parent = nullptr);

    const DialogUnits& units() const { return units_; }
    int resourceId() const { return resourceId_; }

    QWidget* control(int id) const;
    template <class T>
    T* control(int id) const
    {
        return qobject_cast<T*>(control(id));
    }

    // Puts `replacement` in the place of control `id`: its parent, rectangle,
    // number, visibility and place in the tab order. Returns false (and leaves
    // the replacement alone) when the dialog has no such control.
    bool attach(int id, QWidget* replacement);

    LParam windowMessage(const WindowMessage&) override { return 0; }

    void reject() override;

signals:
    void commandIssued(int id);

protected:
    // A button, check box or radio button with number `id` was pressed, or
    // Enter (1) or Escape (2). The default closes on 1 and 2.
    virtual void onCommand(int id);
    bool event(QEvent* event) override;

private:
    void build(const DialogTemplate& layout);
    QWidget* makeControl(const ControlTemplate& row);

    DialogUnits units_;
    int resourceId_ = 0;
    QButtonGroup* radioGroup_ = nullptr;
};

} // namespace kelvane
