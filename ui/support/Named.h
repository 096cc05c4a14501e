#pragma once

// Gives a control the name it has in the form, by which it can be found
// (findChild), and hands it back for the member it initialises.
template <typename Control>
Control* named(Control* control, const char* name)
{
    control->setObjectName(name);
    return control;
}
