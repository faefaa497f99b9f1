/*
 * Reports the engine as present and shows no install prompt.
 */
#include "platform/webview_runtime.h"

namespace zav::platform {

bool webview_runtime_present() { return true; }
void prompt_webview_runtime_install() {}

}  // namespace zav::platform
