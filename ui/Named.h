#pragma once

// Gives a control the name it has in the form, by which tests and style
// sheets find it, and hands it back for the member it initialises.
template <typename Control>
Control* named(Control* control, const char* name)
{
    control->setObjectName(name);
    return control;
}
