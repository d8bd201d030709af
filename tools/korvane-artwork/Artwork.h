#pragma once

#include <QImage>

namespace korvane::artwork {

// The window's picture: two circular arrows on a dark blue circuit board
// strewn with ones and zeros. Opaque, 295 x 295.
QImage DrawPicture();

// The program's icon at one size: the arrows on a rounded dark blue tile,
// transparent around it.
QImage DrawIcon(int size);

} // namespace korvane::artwork
