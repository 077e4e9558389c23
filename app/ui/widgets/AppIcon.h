#pragma once

#include <QIcon>

namespace tg {

// The application's icon, drawn at start-up so the program needs no resource files.
QIcon applicationIcon();

} // namespace tg
