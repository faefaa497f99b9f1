#pragma once
// The web-view engine the windows need: whether it is installed, and the prompt
// that offers to install it.
namespace zav::platform {

// Windows: the WebView2 runtime's client keys or folders. Elsewhere the engine is
// part of the build, so it counts as present.
bool webview_runtime_present();
// Windows: asks whether to open the runtime's download page. Elsewhere nothing.
void prompt_webview_runtime_install();

}  // namespace zav::platform
