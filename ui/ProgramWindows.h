#pragma once

#include "ui/emMain.h"

#include <memory>

class NativeWindowLoss;
class TAboutBox;
class TFormhelp;
class TFormsetup;

// The application's title: the caption of every message box and, on X11,
// the main window's icon name (WM_ICON_NAME and _NET_WM_ICON_NAME) and the
// class in its WM_CLASS (task bars show the window's own title,
// "QM - Eprom Emulator").
inline constexpr char kApplicationTitle[] = "DE-DEVOR UREVIROD";

// Start-up of the desktop program: sets the application's title and icon and
// creates the four windows once, hidden, in the order main window, About
// box, setup dialog, help window. They live as long as this object; show()
// puts the main window on the screen, which activates it for the first time.
//
// The main window is the only one that ends the program: the others do not
// keep it running once it has closed, whichever of them are still open. The
// program also ends when another program destroys the main window's native
// window outright.
class ProgramWindows {
public:
    explicit ProgramWindows(eprom::PortBackends& ports);
    ~ProgramWindows();

    void show();

    TMainForm& MainForm() { return *MainForm_; }
    TAboutBox& AboutBox() { return *AboutBox_; }
    TFormsetup& Formsetup() { return *Formsetup_; }
    TFormhelp& Formhelp() { return *Formhelp_; }

private:
    std::unique_ptr<TMainForm> MainForm_;
    std::unique_ptr<TAboutBox> AboutBox_;
    std::unique_ptr<TFormsetup> Formsetup_;
    std::unique_ptr<TFormhelp> Formhelp_;
    std::unique_ptr<NativeWindowLoss> mainWindowLoss_;
};
