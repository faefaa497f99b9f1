#pragma once
// The station's single application object: its configuration, the kiosk and TV
// windows, native printing, heartbeats and fault reports.
//
// The implementation is split by concern: kiosk_app.cpp (construction, shared
// fields), kiosk_windows.cpp (run, windows, guards, screens), kiosk_printing.cpp
// (hardware layer, printer monitor, tickets), kiosk_reporting.cpp (heartbeats,
// fault reports, scanner callbacks), kiosk_offline.cpp (offline issuing and upload).
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/clock.h"
#include "core/json_text.h"
#include "desktop_apps/common/updater.h"
#include "desktop_apps/kiosk_app/kiosk_bridge.h"
#include "desktop_apps/kiosk_app/offline_sync.h"
#include "desktop_apps/kiosk_app/station_config.h"
#include "desktop_apps/kiosk_app/station_printer.h"
#include "desktop_apps/kiosk_app/task_set.h"
#include "platform/webview.h"

namespace zav {

class AgentConfig;
class AgentServer;
class OfflineManager;

// What the application object works with; tests hand in fakes.
struct KioskAppContext {
  platform::WebViewToolkit* toolkit = nullptr;  // null until the windows are built
  Clock* clock = nullptr;                       // null: the system clock
  // The agent configuration file; unset: the agent's own file.
  std::optional<std::string> agent_config_path;
  // Makes the printer manager; unset: the agent's PrinterManager.
  PrinterFactory printer_factory;
  // The long-lived workers started by init_hardware; tests switch one off to drive
  // the other alone.
  bool start_heartbeat_worker = true;
  bool start_printer_monitor = true;
  bool start_offline_sync_worker = true;
  // The local WebSocket agent served from inside the station, and its port.
  bool start_embedded_agent = true;
  std::uint16_t embedded_agent_port = 18899;
  // Tells the offline upload worker whether the server answers; unset: a real TCP
  // connection.
  ReachabilityProbe reachability_probe;
  // The update check 8 s after each kiosk page load; off in tests that are not about
  // it, so they never ask a real update server.
  bool check_updates_after_load = true;
  // How an applied update swaps and ends the program; unset: the updater's own.
  std::optional<ZavAppUpdater::Runtime> updater_runtime;
};

// The effective ticket template with the organisation line and department.
struct EffectiveTemplate {
  ordered_json template_ = ordered_json::object();
  std::string org_name;
  std::string department;
};

// The ticket design used when the organisation's server gives none.
ordered_json default_ticket_template();

class KioskDesktopApp {
 public:
  KioskDesktopApp(std::optional<std::string> org_override = std::nullopt,
                  std::optional<std::string> device_override = std::nullopt,
                  std::optional<std::string> server_override = std::nullopt, KioskAppContext context = {});
  ~KioskDesktopApp();
  KioskDesktopApp(const KioskDesktopApp&) = delete;
  KioskDesktopApp& operator=(const KioskDesktopApp&) = delete;

  // --- configuration ----------------------------------------------------------------

  // Reloads the station configuration, applies the command-line overrides and
  // recomputes the page URLs.
  void update_kiosk_config();
  // Saves a pairing and rebuilds the configuration, one writer at a time with the
  // token rotation of the heartbeat. Returns what save_kiosk_config returned.
  bool save_pairing(const std::string& org_code, const std::string& device_code, const std::string& server_url,
                    const std::string& device_token);
  // Deletes kiosk_config.json and rebuilds the configuration. Throws on failure.
  void reset_pairing();

  KioskConfig kiosk_cfg() const;
  std::string kiosk_url() const;
  std::string tv_url() const;
  ordered_json screen_cfg() const;
  int kiosk_screen_index() const { return kiosk_screen_index_; }
  int tv_screen_index() const { return tv_screen_index_; }
  bool tv_auto_start() const { return tv_auto_start_; }

  // --- windows ------------------------------------------------------------------------

  // Banner, kiosk window and the window loop; returns when the loop ends.
  void run();
  void on_loaded();
  ordered_json toggle_tv_window();
  ordered_json set_screen_mapping(long long kiosk_index, long long tv_index, std::optional<bool> tv_auto_start);
  ordered_json swap_screens();
  void update_taskbar_visibility(bool show = false);
  void update_tv_taskbar_visibility(bool show = false);

  std::shared_ptr<platform::WebWindow> kiosk_window() const;
  std::shared_ptr<platform::WebWindow> tv_window() const;
  std::vector<platform::ScreenInfo> ordered_screens() const;

  // --- hardware and printing ----------------------------------------------------------

  void init_hardware();
  void _notify_printer_status(const std::string& status, const std::string& message = "");
  void start_printer_monitor_worker();
  ordered_json print_ticket_native(const ordered_json& payload);
  EffectiveTemplate get_effective_ticket_template();
  ordered_json test_print_native(const std::string& printer_name = "");

  std::shared_ptr<StationPrinter> printer_manager() const;
  std::shared_ptr<AgentConfig> agent_config() const;
  // The debounced printer status; unset until the printer monitor has started.
  std::optional<std::string> confirmed_printer_status() const;
  // The last scanner status word; unset until the first report.
  std::optional<std::string> scanner_status() const;

  // --- offline issuing ------------------------------------------------------------------

  bool has_offline_store() const;
  // The station's offline store; null when there is none (yet).
  std::shared_ptr<OfflineManager> offline_manager() const;
  ordered_json issue_offline_ticket_native(const ordered_json& request);
  void start_offline_sync_worker();
  ordered_json sync_offline_tickets_manual();

  // --- updates ---------------------------------------------------------------------------

  // An updater for this station (APP_CODE, APP_VERSION, the update server URL).
  ZavAppUpdater make_updater() const;

  // --- heartbeats, fault reports, embedded agent ----------------------------------------

  void start_embedded_hardware_agent();
  // True once the embedded agent serves its port.
  bool embedded_agent_running() const;
  void _on_embedded_cccd_scanned(const ordered_json& parsed, const std::string& raw_qr);
  void _on_embedded_scanner_status(const std::string& st, const std::string& err_text);
  void send_heartbeat_now(std::optional<std::string> printer_status = std::nullopt,
                          std::optional<std::string> scanner_status = std::nullopt);
  void report_printer_error_to_server(const std::string& ticket_number = "---",
                                      const std::string& error_detail = "Lỗi máy in nhiệt");
  void report_scanner_error_to_server(const std::string& error_detail = "Lỗi máy quét CCCD");
  void start_heartbeat_worker();

  // --- plumbing -------------------------------------------------------------------------

  KioskDesktopBridge& bridge() { return bridge_; }
  Clock& clock() const { return *clock_; }
  platform::WebViewToolkit* toolkit() const { return context_.toolkit; }
  // Starts a short-lived background task; nothing waits for it.
  bool start_task(const std::string& name, std::function<void(std::stop_token)> fn);
  // Waits (real time) until no short-lived task runs; for tests and orderly ends.
  bool wait_for_tasks(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  std::size_t running_tasks() const { return tasks_.running(); }

  std::atomic<bool> is_fullscreen{true};
  std::atomic<bool> allow_exit{false};
  std::atomic<bool> allow_tv_close{false};

 private:
  // windows
  void kiosk_minimize_guard();
  bool kiosk_close_guard();
  bool tv_close_guard();
  void tv_minimize_guard();
  void tv_closed(std::uint64_t generation);
  ordered_json toggle_tv_window_locked();
  bool close_tv_window(const char* failure_log);
  void raise_tv_changed(bool active);
  void print_banner(const std::vector<platform::ScreenInfo>& screens, int kiosk_idx);
  void run_in_kiosk(const std::string& script);
  // The automatic check after a kiosk page load, once its wait is over.
  void check_updates_after_load();

  // printing
  std::shared_ptr<StationPrinter> create_printer_manager();
  void printer_monitor_loop(std::stop_token stop);
  ordered_json print_ticket_unguarded(const ordered_json& payload);

  // offline issuing
  struct OfflineUpload {
    std::string server_url;
    std::string org_code;
    std::string device_code;
    std::string device_token;
  };
  void create_offline_store();
  ordered_json issue_offline_unguarded(const ordered_json& request);
  // Puts a page's organisation code into the working configuration when it has none.
  void adopt_org_code(const std::string& org_code);
  OfflineUpload choose_offline_upload(const ordered_json& unsynced) const;
  void offline_sync_loop(std::stop_token stop);
  // One pass of the upload worker; returns how long to wait before the next.
  Clock::duration offline_sync_cycle(int& failures);

  // reporting
  void heartbeat_loop(std::stop_token stop);
  void heartbeat_cycle();
  void set_scanner_status(const std::string& st);
  void rotate_device_token(const KioskConfig& sent, const std::string& new_token);

  KioskAppContext context_;
  Clock* clock_;
  KioskDesktopBridge bridge_;
  std::optional<std::string> org_override_;
  std::optional<std::string> device_override_;
  std::optional<std::string> server_override_;

  mutable std::mutex cfg_mu_;  // kiosk_cfg_, kiosk_url_, tv_url_, screen_cfg_
  KioskConfig kiosk_cfg_;
  std::string kiosk_url_;
  std::string tv_url_;
  ordered_json screen_cfg_;
  std::atomic<int> kiosk_screen_index_{0};
  std::atomic<int> tv_screen_index_{1};
  std::atomic<bool> tv_auto_start_{false};
  // One writer of kiosk_config.json and kiosk_cfg_ at a time: pairing save and reset
  // against the heartbeat's token rotation.
  std::mutex pairing_mu_;

  mutable std::mutex win_mu_;  // kiosk_window_, tv_window_, tv_generation_
  std::shared_ptr<platform::WebWindow> kiosk_window_;
  std::shared_ptr<platform::WebWindow> tv_window_;
  std::uint64_t tv_generation_ = 0;
  // One TV open, close or move at a time, so two quick toggles never leave an
  // orphaned (and locked) TV window behind.
  std::mutex tv_toggle_mu_;

  mutable std::mutex hw_mu_;  // agent_config_, printer_mgr_
  std::shared_ptr<AgentConfig> agent_config_;
  std::shared_ptr<StationPrinter> printer_mgr_;

  mutable std::mutex status_mu_;  // confirmed_printer_status_, scanner_status_
  std::optional<std::string> confirmed_printer_status_;
  std::optional<std::string> scanner_status_;

  mutable std::mutex offline_mu_;  // offline_mgr_
  std::shared_ptr<OfflineManager> offline_mgr_;

  mutable std::mutex agent_mu_;  // embedded_agent_
  std::shared_ptr<AgentServer> embedded_agent_;

  TaskSet tasks_;
  std::jthread heartbeat_thread_;
  std::jthread monitor_thread_;
  std::jthread offline_sync_thread_;
};

// An updater for this station: APP_CODE, APP_VERSION and get_backend_api_url(), with
// the given way of swapping and ending the program (unset: the updater's own).
ZavAppUpdater make_station_updater(const std::optional<ZavAppUpdater::Runtime>& runtime = std::nullopt);

// The published application object through which the bridge reaches the station;
// null until construction has finished.
KioskDesktopApp* kiosk_app_instance();
void set_kiosk_app_instance(KioskDesktopApp* app);

}  // namespace zav
