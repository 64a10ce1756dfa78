#pragma once
// The program's icons, painted at run time (no image files to ship): the
// application icon and one icon per button role. Numbers are the icon
// resources of the original program.
#include <QIcon>
#include <QImage>

namespace tavok {

enum class IconRole {
    Application = 128,
    Download = 129,
    Initialise = 130,
    Exit = 131,
    ReadBack = 132,
    Write = 134,
    Read = 135,
    FontLibrary = 141,
    Production = 150,  // the production window's button: a number of its own
};

// The icon at `size` x `size` pixels, in colour.
QImage PaintIcon(IconRole role, int size = 32);
QIcon ApplicationIcon();

}  // namespace tavok
