#pragma once

class QPushButton;

// Return (and the keypad's Enter) presses the push button that has the
// focus, as Space does: what a Windows user expects of every button. Qt does
// so only for auto-default buttons, and in a dialog an auto-default button
// also becomes the dialog's default button, which Return then presses from
// any field; these buttons stay plain, so a dialog keeps no default button.
void pressOnReturn(QPushButton* button);
