#include "ui/qmsetup.h"

#include "loaders/Setup.h"
#include "ui/support/FormScale.h"
#include "ui/support/Named.h"
#include "ui/support/ReturnPresses.h"
#include "ui/support/Pictures.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>

#include <algorithm>

namespace {

// The two edit fields are flat: a single dark line instead of the sunken
// frame, which also leaves the offset's four digits room to show whole in
// its narrow field.
constexpr const char* kFlatEdit = "QLineEdit { border: 1px solid palette(dark); padding: 0px; }";

} // namespace

TFormsetup::TFormsetup(QWidget* parent)
    : QDialog(parent), logo(named(new QLabel(this), "Image1")),
      formatGroup(named(new QGroupBox(" File Format ", this), "GroupFormat")),
      intelHexButton(named(new QRadioButton("Intel Hex", formatGroup), "ButHex")),
      motorolaButton(named(new QRadioButton("Motorola ", formatGroup), "butmot")),
      binaryButton(named(new QRadioButton("Binary", formatGroup), "butbin")),
      laneGroup(named(new QGroupBox(formatGroup), "Groupodeven")),
      oddButton(named(new QRadioButton("Ode", laneGroup), "butode")),
      evenButton(named(new QRadioButton("Even", laneGroup), "buteven")),
      clearButton(named(new QToolButton(laneGroup), "SpeedButton1")),
      portGroup(named(new QGroupBox(" Printer Port ", this), "Grouplpt")),
      lpt1Button(named(new QRadioButton("LPT 1", portGroup), "butp1")),
      lpt2Button(named(new QRadioButton("LPT 2", portGroup), "butp2")),
      delayGroup(named(new QGroupBox(" Delay Time ", this), "Groupdelay")),
      defaultDelayButton(named(new QRadioButton("  Default  ", delayGroup), "butL200")),
      userDelayButton(named(new QRadioButton("  User Define", delayGroup), "butusedef")),
      delayField(named(new QLineEdit("0000", delayGroup), "delaybox")),
      delayUnitLabel(named(new QLabel("Milisec/Byte", delayGroup), "Label1")),
      offsetGroup(named(new QGroupBox(" Offset  ", this), "GroupBox1")),
      offsetLabel(named(new QLabel("OffSet Adress ", offsetGroup), "Label2")),
      offsetField(named(new QLineEdit("0000 ", offsetGroup), "offsetbox")),
      hexLabel(named(new QLabel("Hex", offsetGroup), "Label3")),
      okButton(named(new QPushButton("OK", this), "Button1")),
      portTargetsLabel(named(new QLabel(portGroup), "Labelport"))
{
    setObjectName("Formsetup");
    setWindowTitle("Tarvik");
    // A fixed dialog border: title bar and close box only.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    intelHexButton->setChecked(true);
    lpt1Button->setChecked(true);
    defaultDelayButton->setChecked(true);

    delayField->setMaxLength(4);
    offsetField->setMaxLength(5);

    clearButton->setText("Clear");
    clearButton->setFocusPolicy(Qt::NoFocus); // a speed button never takes the focus
    // OK is a plain button: Enter in an edit field does not dismiss the
    // dialog, Enter on OK itself does.
    pressOnReturn(okButton);

    layOut();

    // Tab order: the groups in the order format, port, delay, OK, offset;
    // inside each group its own order.
    setTabOrder(intelHexButton, binaryButton);
    setTabOrder(binaryButton, motorolaButton);
    setTabOrder(motorolaButton, oddButton);
    setTabOrder(oddButton, evenButton);
    setTabOrder(evenButton, lpt1Button);
    setTabOrder(lpt1Button, lpt2Button);
    setTabOrder(lpt2Button, defaultDelayButton);
    setTabOrder(defaultDelayButton, delayField);
    setTabOrder(delayField, userDelayButton);
    setTabOrder(userDelayButton, okButton);
    setTabOrder(okButton, offsetField);

    connect(clearButton, &QToolButton::clicked, this, &TFormsetup::SpeedButton1Click);
    connect(okButton, &QPushButton::clicked, this, &TFormsetup::Button1Click);
}

void TFormsetup::layOut()
{
    const FormScale scale = FormScale::forPrimaryScreen(kDesignDpi);
    setFont(scale.font("MS Sans Serif", 13));
    // Arial, or one of the faces drawn to its measures, before any other.
    QFont arial = scale.font("Arial", 15);
    arial.setFamilies({"Arial", "Liberation Sans", "Arimo", "Nimbus Sans", "Helvetica"});
    offsetField->setFont(arial);
    QPalette black = offsetField->palette();
    black.setColor(QPalette::Text, Qt::black);
    offsetField->setPalette(black);
    // After the fonts: a style sheet given first would keep the edit fields
    // from inheriting the dialog's font.
    delayField->setStyleSheet(kFlatEdit);
    offsetField->setStyleSheet(kFlatEdit);

    setFixedSize(scale.size(427, 443));
    FormScale::centreOnScreen(this);

    // The logo keeps its proportion to the window: drawn at the scaled size.
    logo->setPixmap(logoPicture(scale.size(61, 40)));
    logo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    scale.place(logo, 32, 8, 79, 48);

    scale.place(formatGroup, 32, 64, 201, 153);
    scale.place(intelHexButton, 24, 40, 89, 25);
    scale.place(motorolaButton, 24, 64, 81, 25);
    scale.place(binaryButton, 24, 88, 57, 25);
    scale.place(laneGroup, 112, 40, 73, 97);
    scale.place(oddButton, 8, 16, 57, 17);
    scale.place(evenButton, 8, 40, 57, 17);
    scale.place(clearButton, 8, 64, 57, 25);

    scale.place(portGroup, 248, 64, 161, 153);
    scale.place(lpt1Button, 40, 48, 65, 25);
    scale.place(lpt2Button, 40, 80, 73, 25);
    scale.place(portTargetsLabel, 12, 110, 145, 36);
    portTargetsLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    scale.place(delayGroup, 32, 224, 201, 153);
    scale.place(defaultDelayButton, 24, 24, 121, 33);
    scale.place(userDelayButton, 24, 56, 113, 25);
    scale.place(delayField, 24, 96, 65, 22);
    scale.place(delayUnitLabel, 96, 104, 86, 18);

    scale.place(offsetGroup, 248, 224, 161, 153);
    scale.place(offsetLabel, 40, 40, 97, 18);
    scale.place(offsetField, 40, 64, 41, 22);
    scale.place(hexLabel, 88, 72, 27, 18);
    // Should the offset field have grown to show its text, "Hex" moves along.
    hexLabel->move(std::max(hexLabel->x(), offsetField->geometry().right() + 1 + scale(7)), hexLabel->y());

    scale.place(okButton, 176, 392, 73, 33);
}

void TFormsetup::SpeedButton1Click()
{
    // A checked radio button cannot be unchecked while its group is
    // exclusive, so the group is opened for the moment it takes.
    for (QRadioButton* lane : {oddButton, evenButton}) {
        lane->setAutoExclusive(false);
        lane->setChecked(false);
        lane->setAutoExclusive(true);
    }
}

void TFormsetup::showPortTargets(const QString& text)
{
    portTargetsLabel->setText(text);
}

eprom::Setup TFormsetup::settings() const
{
    eprom::Setup setup;
    setup.ButHex = intelHexButton->isChecked();
    setup.butmot = motorolaButton->isChecked();
    setup.butbin = binaryButton->isChecked();
    setup.butode = oddButton->isChecked();
    setup.buteven = evenButton->isChecked();
    setup.butp1 = lpt1Button->isChecked();
    setup.butp2 = lpt2Button->isChecked();
    setup.butL200 = defaultDelayButton->isChecked();
    setup.butusedef = userDelayButton->isChecked();
    setup.delaybox = delayField->text().toLocal8Bit().toStdString();
    setup.offsetbox = offsetField->text().toLocal8Bit().toStdString();
    return setup;
}

void TFormsetup::setOffsetText(const QString& text)
{
    offsetField->setText(text);
}

void TFormsetup::setDelayText(const QString& text)
{
    delayField->setText(text);
}

void TFormsetup::Button1Click()
{
    hide();
}
