#include "ui/ProgramWindows.h"

#include "ui/emhelp.h"
#include "ui/qmabout.h"
#include "ui/qmsetup.h"
#include "ui/support/NativeWindowLoss.h"
#include "ui/support/Pictures.h"
#include "ui/support/X11IconName.h"

#include <QApplication>

ProgramWindows::ProgramWindows(eprom::PortBackends& ports)
{
    QApplication::setApplicationName(kApplicationTitle);
    // The desktop entry the program is installed with, for desktops that
    // match windows to their entries by it.
    QGuiApplication::setDesktopFileName(QStringLiteral("eprom-emulator"));
    QApplication::setWindowIcon(programIcon());

    MainForm_ = std::make_unique<TMainForm>(ports);
    // X11 task bars name an entry after its window's title; an iconified
    // window goes by its icon name, which is the application's title.
    MainForm_->setWindowIconText(kApplicationTitle);
    AboutBox_ = std::make_unique<TAboutBox>();
    Formsetup_ = std::make_unique<TFormsetup>();
    Formhelp_ = std::make_unique<TFormhelp>();
    for (QWidget* secondary : std::initializer_list<QWidget*>{AboutBox_.get(), Formsetup_.get(), Formhelp_.get()})
        secondary->setAttribute(Qt::WA_QuitOnClose, false);
    MainForm_->attachWindows(AboutBox_.get(), Formsetup_.get(), Formhelp_.get());
    mainWindowLoss_ = std::make_unique<NativeWindowLoss>(MainForm_.get(), [] { QCoreApplication::quit(); });
}

ProgramWindows::~ProgramWindows()
{
    // The windows go in the reverse order; the main window first stops
    // watching the others, so their hiding on the way out activates nothing.
    mainWindowLoss_.reset();
    MainForm_->detachWindows();
    Formhelp_.reset();
    Formsetup_.reset();
    AboutBox_.reset();
    MainForm_.reset();
}

void ProgramWindows::show()
{
    MainForm_->show();
    setX11IconName(*MainForm_, kApplicationTitle);
    MainForm_->activateWindow();
}
