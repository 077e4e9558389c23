#pragma once

namespace tg {

// Qt 6.4's AT-SPI bridge reads the second argument of every
// org.freedesktop.DBus.Properties call without checking that there is one, so a
// single Properties.GetAll from any client on the accessibility bus (a screen
// reader, an inspector, gdbus) crashes the application. This puts a guard in front
// of the bridge's objects that refuses such calls with an error and passes every
// other call on unchanged. Call once the QApplication exists; the guard is
// installed as soon as the bridge registers its objects.
void guardAccessibilityBus();

} // namespace tg
