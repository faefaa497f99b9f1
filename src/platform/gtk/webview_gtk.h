#pragma once
// The WebKitGTK toolkit. Internal to the platform layer: the rest of the program
// reaches it through make_system_toolkit().
#include <memory>

#include "platform/webview.h"

namespace zav::platform::gtk {

// Initialises GTK on the calling thread, which becomes the toolkit's UI thread: run()
// must be called there. Throws std::runtime_error when no display can be opened.
//
// When the environment variable ZAV_SCREENSHOT_DIR names a folder, every window
// writes a PNG picture of its page there (named after its title) after each load and
// every few seconds, for machines without a screen to look at.
std::unique_ptr<WebViewToolkit> make_gtk_toolkit();

}  // namespace zav::platform::gtk
