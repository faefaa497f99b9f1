/*
 * Builds this build's web-view toolkit from the GTK implementation.
 */
#include "platform/gtk/webview_gtk.h"
#include "platform/webview.h"

namespace zav::platform {

std::unique_ptr<WebViewToolkit> make_system_toolkit() { return gtk::make_gtk_toolkit(); }

}  // namespace zav::platform
