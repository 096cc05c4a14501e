#pragma once

#include "ui/support/FormScale.h"

#include <QDialog>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;

namespace eprom {
struct Setup;
}

// The setup dialog "Tarvik": file format, byte lane, printer port, delay and
// offset. It keeps no settings of its own: the radio buttons and the two edit
// fields are the settings, and it answers for them when the main window asks
// (port and delay when that becomes active, the rest when Emulat is
// pressed). Shown without blocking the main window, hidden again by OK or the
// close box, never destroyed before the program ends.
class TFormsetup final : public QDialog {
    Q_OBJECT
public:
    explicit TFormsetup(QWidget* parent = nullptr);

    // The settings as the controls hold them now (the file name apart,
    // which is the main window's).
    eprom::Setup settings() const;
    // The two resets of a bad field's text.
    void setOffsetText(const QString& text);
    void setDelayText(const QString& text);

    // Below the two port buttons: what each of them drives, e.g.
    // "LPT 1: /dev/parport0" and "LPT 2: simulated", one per line.
    void showPortTargets(const QString& text);

    // "Clear" (object "SpeedButton1"): neither lane button checked, which
    // loads all bytes.
    void SpeedButton1Click();
    // "OK" (object "Button1"): hides the dialog; nothing is checked, copied
    // or applied.
    void Button1Click();

private:
    // The form is drawn at 120 pixels per inch.
    static constexpr int kDesignDpi = FormScale::kLargeFonts;

    void layOut();

    // The controls. Each carries the object name in the comment beside it,
    // by which the tests (and Qt's tools) find it, and its caption; the
    // settings value (eprom::Setup) names its fields after the same objects.
    QLabel* const logo;                     // "Image1": the product picture
    QGroupBox* const formatGroup;           // "GroupFormat": " File Format "
    QRadioButton* const intelHexButton;     // "ButHex": "Intel Hex" (checked at start)
    QRadioButton* const motorolaButton;     // "butmot": "Motorola "
    QRadioButton* const binaryButton;       // "butbin": "Binary"
    QGroupBox* const laneGroup;             // "Groupodeven": the byte lane, inside the format group
    QRadioButton* const oddButton;          // "butode": "Ode", the odd-address bytes
    QRadioButton* const evenButton;         // "buteven": "Even", the even-address bytes
    QToolButton* const clearButton;         // "SpeedButton1": "Clear", neither lane: all bytes
    QGroupBox* const portGroup;             // "Grouplpt": " Printer Port "
    QRadioButton* const lpt1Button;         // "butp1": "LPT 1" (checked at start)
    QRadioButton* const lpt2Button;         // "butp2": "LPT 2"
    QGroupBox* const delayGroup;            // "Groupdelay": " Delay Time "
    QRadioButton* const defaultDelayButton; // "butL200": "  Default  ", one delay unit (checked at start)
    QRadioButton* const userDelayButton;    // "butusedef": "  User Define", the units in delayField
    QLineEdit* const delayField;            // "delaybox": four decimal digits, "0000" at start
    QLabel* const delayUnitLabel;           // "Label1": "Milisec/Byte"
    QGroupBox* const offsetGroup;           // "GroupBox1": " Offset  "
    QLabel* const offsetLabel;              // "Label2": "OffSet Adress "
    QLineEdit* const offsetField;           // "offsetbox": four hex digits, "0000 " at start
    QLabel* const hexLabel;                 // "Label3": "Hex"
    QPushButton* const okButton;            // "Button1": "OK", hides the dialog
    QLabel* const portTargetsLabel;         // "Labelport": what LPT 1 and LPT 2 drive
};
