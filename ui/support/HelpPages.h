#pragma once

#include <QImage>
#include <QSize>

// The help window's two pages, monochrome charts of what a user sets up for
// each memory type the emulator stands in for: page 1 for the 8 KB model,
// page 2 for the 32 KB model.
QSize helpPageSize(int page);
QImage helpPage(int page);
