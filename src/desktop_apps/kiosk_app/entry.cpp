/*
 * Turns the process into a running kiosk station. run_kiosk_app does process-wide setup first,
 * then parses the command line, builds the web view toolkit, applies the pairing and autostart
 * switches, and finally constructs KioskDesktopApp and enters its window loop. Help or a usage
 * error ends the program before any toolkit is built. A start-up or toolkit failure is reported
 * through error_line and returns 1. The switches are applied only after the toolkit step succeeds,
 * so a toolkit exception leaves the saved pairing and autostart setting as they were.
 */
#include "desktop_apps/kiosk_app/entry.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>

#include "core/log.h"
#include "desktop_apps/kiosk_app/components.h"
#include "desktop_apps/kiosk_app/kiosk_app.h"
#include "desktop_apps/kiosk_app/station_config.h"
#include "platform/env.h"

namespace zav {
namespace fs = std::filesystem;

// Options the user leaves out stay unset, so the saved station configuration keeps its values for
// them.
std::optional<KioskCommandLine> parse_kiosk_command_line(int argc, const char* const* argv, int& exit_code) {
  KioskCommandLine cmd;
  CLI::App app{"ZAV Kiosk Station Desktop"};
  std::string org, device, server;
  auto* org_opt = app.add_option("--org", org, "Mã định danh cơ quan (slug)");
  auto* device_opt = app.add_option("--device", device, "Mã thiết bị kiosk (vd: KIOSK-01)");
  auto* server_opt = app.add_option("--server", server, "Địa chỉ máy chủ frontend");
  app.add_flag("--reset-pairing", cmd.reset_pairing, "Xóa cấu hình ghép đôi đã lưu");
  app.add_flag("--autostart", cmd.autostart, "Bật tự động khởi động cùng Windows (Registry HKCU)");
  app.add_flag("--no-autostart", cmd.no_autostart, "Tắt tự động khởi động cùng Windows");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // CLI11 prints the help here and hands back the exit code for a help request.
    exit_code = app.exit(e);
    return std::nullopt;
  } catch (const CLI::ParseError& e) {
    // Usage errors end the program with status 2, like any command-line tool.
    std::fputs(app.help().c_str(), stderr);
    std::fprintf(stderr, "error: %s\n", e.what());
    exit_code = 2;
    return std::nullopt;
  }
  // count() tells a given option from an absent one, so "--org ''" still yields a set, empty
  // optional, which update_kiosk_config then ignores because it is empty.
  if (org_opt->count()) cmd.org = org;
  if (device_opt->count()) cmd.device = device;
  if (server_opt->count()) cmd.server = server;
  return cmd;
}

void kiosk_startup() {
  platform::set_dpi_awareness();
  // Pages may play sound without a user gesture; must be set before the engine starts.
  platform::set_env("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS",
                    "--autoplay-policy=no-user-gesture-required --enable-features=msAutoplay");
  platform::set_console_utf8();
  get_logger(KIOSK_LOGGER);

  // The station's resources sit in desktop_apps/kiosk_app/ beside the executable.
  fs::path exe_dir = fs::path(platform::executable_path()).parent_path();
  // The first root is the station's own resource folder and the second is the executable's folder.
  set_resource_roots((exe_dir / "desktop_apps" / "kiosk_app").string(), exe_dir.string());

  load_optional_components();
  profile_dir();
  // Clears the published instance; it stays null until a KioskDesktopApp finishes its constructor.
  set_kiosk_app_instance(nullptr);
}

void apply_kiosk_command_line(const KioskCommandLine& cmd) {
  if (cmd.reset_pairing) {
    const std::string path = kiosk_config_file();
    std::error_code ec;
    // A missing file is not an error and prints nothing. A failed removal is reported but does not
    // stop start-up.
    if (fs::exists(path, ec)) {
      if (fs::remove(path, ec) && !ec) {
        console_line("[KIOSK-DESKTOP] >> Đã xóa cấu hình ghép đôi (reset-pairing)");
      } else {
        // The station goes on with the pairing it has; the technician sees why.
        console_line("[KIOSK-DESKTOP] >> Không thể xóa cấu hình ghép đôi (reset-pairing): " + path + ": " +
                     ec.message());
      }
    }
  }
  // When both switches are given, --autostart wins. When neither is given, the autostart setting
  // is not touched.
  if (cmd.autostart) {
    set_autostart_enabled(true);
  } else if (cmd.no_autostart) {
    set_autostart_enabled(false);
  }
}

int run_kiosk_app(int argc, const char* const* argv) {
  try {
    kiosk_startup();
  } catch (const std::exception& e) {
    error_line(std::string("[ERROR] Khong the khoi dong: ") + e.what());
    return 1;
  }

  // Help and usage errors need no display, so the command line comes first.
  int exit_code = 0;
  auto cmd = parse_kiosk_command_line(argc, argv, exit_code);
  if (!cmd) return exit_code;

  std::unique_ptr<platform::WebViewToolkit> toolkit;
  try {
    toolkit = platform::make_system_toolkit();
  } catch (const std::exception& e) {
    error_line(std::string("[ERROR] Khong the khoi dong giao dien cua so: ") + e.what());
    return 1;
  }
  apply_kiosk_command_line(*cmd);

  KioskAppContext context;
  context.toolkit = toolkit.get();
  KioskDesktopApp app(cmd->org, cmd->device, cmd->server, context);
  // A null toolkit means this build has no web view. The app object is still constructed first, so
  // configuration loading and hardware start-up run before the program prints the profile folder
  // and ends with status 1.
  if (!toolkit) {
    console_line("[KIOSK-DESKTOP] >> Ho so du lieu: " + profile_dir());
    console_line(
        "[KIOSK-DESKTOP] >> Bo giao dien cua so (web view) chua co trong ban build nay: "
        "khong the mo cua so Kiosk/TV.");
    return 1;
  }
  app.run();
  return 0;
}

}  // namespace zav
