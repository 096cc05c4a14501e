#include "ui/qmsetup.h"

#include "loaders/Setup.h"
#include "ui/FormScale.h"
#include "ui/Named.h"
#include "ui/Pictures.h"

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
    : QDialog(parent), Image1(named(new QLabel(this), "Image1")),
      GroupFormat(named(new QGroupBox(" File Format ", this), "GroupFormat")),
      ButHex(named(new QRadioButton("Intel Hex", GroupFormat), "ButHex")),
      butmot(named(new QRadioButton("Motorola ", GroupFormat), "butmot")),
      butbin(named(new QRadioButton("Binary", GroupFormat), "butbin")),
      Groupodeven(named(new QGroupBox(GroupFormat), "Groupodeven")),
      butode(named(new QRadioButton("Ode", Groupodeven), "butode")),
      buteven(named(new QRadioButton("Even", Groupodeven), "buteven")),
      SpeedButton1(named(new QToolButton(Groupodeven), "SpeedButton1")),
      Grouplpt(named(new QGroupBox(" Printer Port ", this), "Grouplpt")),
      butp1(named(new QRadioButton("LPT 1", Grouplpt), "butp1")),
      butp2(named(new QRadioButton("LPT 2", Grouplpt), "butp2")),
      Groupdelay(named(new QGroupBox(" Delay Time ", this), "Groupdelay")),
      butL200(named(new QRadioButton("  Default  ", Groupdelay), "butL200")),
      butusedef(named(new QRadioButton("  User Define", Groupdelay), "butusedef")),
      delaybox(named(new QLineEdit("0000", Groupdelay), "delaybox")),
      Label1(named(new QLabel("Milisec/Byte", Groupdelay), "Label1")),
      GroupBox1(named(new QGroupBox(" Offset  ", this), "GroupBox1")),
      Label2(named(new QLabel("OffSet Adress ", GroupBox1), "Label2")),
      offsetbox(named(new QLineEdit("0000 ", GroupBox1), "offsetbox")),
      Label3(named(new QLabel("Hex", GroupBox1), "Label3")), Button1(named(new QPushButton("OK", this), "Button1")),
      Labelport(named(new QLabel(Grouplpt), "Labelport"))
{
    setObjectName("Formsetup");
    setWindowTitle("Tarvik");
    // A fixed dialog border: title bar and close box only.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    ButHex->setChecked(true);
    butp1->setChecked(true);
    butL200->setChecked(true);

    delaybox->setMaxLength(4);
    offsetbox->setMaxLength(5);

    SpeedButton1->setText("Clear");
    SpeedButton1->setFocusPolicy(Qt::NoFocus); // a speed button never takes the focus
    // OK is a plain button: Enter in an edit field does not dismiss the dialog.
    Button1->setAutoDefault(false);

    layOut();

    // Tab order: the groups in the order format, port, delay, OK, offset;
    // inside each group its own order.
    setTabOrder(ButHex, butbin);
    setTabOrder(butbin, butmot);
    setTabOrder(butmot, butode);
    setTabOrder(butode, buteven);
    setTabOrder(buteven, butp1);
    setTabOrder(butp1, butp2);
    setTabOrder(butp2, butL200);
    setTabOrder(butL200, delaybox);
    setTabOrder(delaybox, butusedef);
    setTabOrder(butusedef, Button1);
    setTabOrder(Button1, offsetbox);

    connect(SpeedButton1, &QToolButton::clicked, this, &TFormsetup::SpeedButton1Click);
    connect(Button1, &QPushButton::clicked, this, &TFormsetup::Button1Click);
}

void TFormsetup::layOut()
{
    const FormScale scale = FormScale::forPrimaryScreen(kDesignDpi);
    setFont(scale.font("MS Sans Serif", 13));
    // Arial, or one of the faces drawn to its measures, before any other.
    QFont arial = scale.font("Arial", 15);
    arial.setFamilies({"Arial", "Liberation Sans", "Arimo", "Nimbus Sans", "Helvetica"});
    offsetbox->setFont(arial);
    QPalette black = offsetbox->palette();
    black.setColor(QPalette::Text, Qt::black);
    offsetbox->setPalette(black);
    // After the fonts: a style sheet given first would keep the edit fields
    // from inheriting the dialog's font.
    delaybox->setStyleSheet(kFlatEdit);
    offsetbox->setStyleSheet(kFlatEdit);

    setFixedSize(scale.size(427, 443));
    FormScale::centreOnScreen(this);

    // The logo keeps its proportion to the window: drawn at the scaled size.
    Image1->setPixmap(logoPicture(scale.size(61, 40)));
    Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    scale.place(Image1, 32, 8, 79, 48);

    scale.place(GroupFormat, 32, 64, 201, 153);
    scale.place(ButHex, 24, 40, 89, 25);
    scale.place(butmot, 24, 64, 81, 25);
    scale.place(butbin, 24, 88, 57, 25);
    scale.place(Groupodeven, 112, 40, 73, 97);
    scale.place(butode, 8, 16, 57, 17);
    scale.place(buteven, 8, 40, 57, 17);
    scale.place(SpeedButton1, 8, 64, 57, 25);

    scale.place(Grouplpt, 248, 64, 161, 153);
    scale.place(butp1, 40, 48, 65, 25);
    scale.place(butp2, 40, 80, 73, 25);
    scale.place(Labelport, 12, 110, 145, 36);
    Labelport->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    scale.place(Groupdelay, 32, 224, 201, 153);
    scale.place(butL200, 24, 24, 121, 33);
    scale.place(butusedef, 24, 56, 113, 25);
    scale.place(delaybox, 24, 96, 65, 22);
    scale.place(Label1, 96, 104, 86, 18);

    scale.place(GroupBox1, 248, 224, 161, 153);
    scale.place(Label2, 40, 40, 97, 18);
    scale.place(offsetbox, 40, 64, 41, 22);
    scale.place(Label3, 88, 72, 27, 18);
    // Should the offset field have grown to show its text, "Hex" moves along.
    Label3->move(std::max(Label3->x(), offsetbox->geometry().right() + 1 + scale(7)), Label3->y());

    scale.place(Button1, 176, 392, 73, 33);
}

void TFormsetup::SpeedButton1Click()
{
    // A checked radio button cannot be unchecked while its group is
    // exclusive, so the group is opened for the moment it takes.
    for (QRadioButton* lane : {butode, buteven}) {
        lane->setAutoExclusive(false);
        lane->setChecked(false);
        lane->setAutoExclusive(true);
    }
}

void TFormsetup::showPortTargets(const QString& text)
{
    Labelport->setText(text);
}

eprom::Setup TFormsetup::settings() const
{
    eprom::Setup setup;
    setup.ButHex = ButHex->isChecked();
    setup.butmot = butmot->isChecked();
    setup.butbin = butbin->isChecked();
    setup.butode = butode->isChecked();
    setup.buteven = buteven->isChecked();
    setup.butp1 = butp1->isChecked();
    setup.butp2 = butp2->isChecked();
    setup.butL200 = butL200->isChecked();
    setup.butusedef = butusedef->isChecked();
    setup.delaybox = delaybox->text().toLocal8Bit().toStdString();
    setup.offsetbox = offsetbox->text().toLocal8Bit().toStdString();
    return setup;
}

void TFormsetup::setOffsetText(const QString& text)
{
    offsetbox->setText(text);
}

void TFormsetup::setDelayText(const QString& text)
{
    delaybox->setText(text);
}

void TFormsetup::Button1Click()
{
    hide();
}
