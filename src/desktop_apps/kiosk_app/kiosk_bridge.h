#pragma once
// The page-facing bridge. It holds no state of its own: every operation reaches the
// station through the published application object.
namespace zav {

class KioskDesktopBridge {};

}  // namespace zav
