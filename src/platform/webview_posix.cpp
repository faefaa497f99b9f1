#include "platform/webview.h"

namespace zav::platform {

// The WebKitGTK toolkit is not part of this build yet.
std::unique_ptr<WebViewToolkit> make_system_toolkit() { return nullptr; }

}  // namespace zav::platform
