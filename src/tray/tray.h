// The tray icon and its menu on the desktop's app-indicator
// (libayatana-appindicator3 or libappindicator3, loaded at run time).
#pragma once
#include "common/result.h"

namespace velmora {

class AppHandle;

// Builds the tray and starts its refresher. UI thread, after gtk_init, once.
// No app-indicator library at all is fatal (the process ends).
Status create_tray(AppHandle& app);

// Removes the private folder holding the icon file; safe to call twice.
// Called on the way out (the process ends with _exit, so atexit is not enough).
void remove_tray_files();

}  // namespace velmora
