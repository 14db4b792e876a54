// The pictures of the window: drawn here, so the program needs no icon theme and no image files.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace admin {

enum class Glyph { Start, Stop, Settings, Channels, Users, Operators, About, Hide, Exit };

QIcon toolIcon(Glyph glyph);
// The program's own icon: a speech bubble with a V (window, tray, about box).
QIcon appIcon();
QPixmap appPicture(int size);

}  // namespace admin
