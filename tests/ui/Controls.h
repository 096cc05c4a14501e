#pragma once

#include <QObject>
#include <QString>
#include <QtGlobal>

// A window's control by its name in the form, e.g.
// control<QPushButton>(main, "butemulat"). A missing one ends the test run:
// every test that asks for a control needs it.
template <typename Control>
Control* control(const QObject& window, const char* name)
{
    Control* found = window.findChild<Control*>(QString::fromLatin1(name));
    if (found == nullptr)
        qFatal("%s has no %s named %s", qPrintable(window.objectName()), Control::staticMetaObject.className(), name);
    return found;
}
