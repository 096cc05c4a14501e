#pragma once

#include "ui/FormScale.h"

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

    // "Clear": neither lane button checked, which loads all bytes.
    void SpeedButton1Click();
    // "OK": hides the dialog; nothing is checked, copied or applied.
    void Button1Click();

private:
    // The form is drawn at 120 pixels per inch.
    static constexpr int kDesignDpi = FormScale::kLargeFonts;

    void layOut();

    QLabel* const Image1;
    QGroupBox* const GroupFormat;
    QRadioButton* const ButHex;
    QRadioButton* const butmot;
    QRadioButton* const butbin;
    QGroupBox* const Groupodeven;
    QRadioButton* const butode;
    QRadioButton* const buteven;
    QToolButton* const SpeedButton1;
    QGroupBox* const Grouplpt;
    QRadioButton* const butp1;
    QRadioButton* const butp2;
    QGroupBox* const Groupdelay;
    QRadioButton* const butL200;
    QRadioButton* const butusedef;
    QLineEdit* const delaybox;
    QLabel* const Label1;
    QGroupBox* const GroupBox1;
    QLabel* const Label2;
    QLineEdit* const offsetbox;
    QLabel* const Label3;
    QPushButton* const Button1;
    QLabel* const Labelport;
};
