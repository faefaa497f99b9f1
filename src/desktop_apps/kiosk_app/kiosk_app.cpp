/*
 * Construction, teardown and the shared, mutex-guarded state of KioskDesktopApp. The constructor
 * reads the station configuration with the command-line overrides, then the screen configuration,
 * then starts the hardware layer, and only after all that publishes itself through an atomic
 * global pointer for the bridge. Accessors copy their field while holding the mutex that guards
 * it, so callers on other threads get a snapshot rather than a reference. The destructor
 * unpublishes the object, stops short-lived tasks and worker threads, and finally stops the
 * embedded agent.
 */
#include "desktop_apps/kiosk_app/kiosk_app.h"

#include <filesystem>

#include "agent/config.h"
#include "agent/daemon/agent_server.h"

namespace zav {
namespace {
std::atomic<KioskDesktopApp*> g_instance{nullptr};

// Missing keys and non-integer values fall back. For example, "tv_screen_index": "2" (a string)
// gives 1.
int int_member(const ordered_json& cfg, const char* key, int fallback) {
  auto it = cfg.find(key);
  if (it == cfg.end() || !it->is_number_integer()) return fallback;
  return it->get<int>();
}
}  // namespace

KioskDesktopApp* kiosk_app_instance() { return g_instance.load(); }
void set_kiosk_app_instance(KioskDesktopApp* app) { g_instance.store(app); }

KioskDesktopApp::KioskDesktopApp(std::optional<std::string> org_override, std::optional<std::string> device_override,
                                 std::optional<std::string> server_override, KioskAppContext context)
    : context_(std::move(context)),
      clock_(context_.clock ? context_.clock : &system_clock()),
      org_override_(std::move(org_override)),
      device_override_(std::move(device_override)),
      server_override_(std::move(server_override)) {
  update_kiosk_config();
  ordered_json screens = load_screen_config();
  {
    std::lock_guard lock(cfg_mu_);
    screen_cfg_ = screens;
  }
  // These are read from the local copy after the lock is released. The defaults put the kiosk on
  // screen 0 and the TV on screen 1.
  kiosk_screen_index_ = int_member(screens, "kiosk_screen_index", 0);
  tv_screen_index_ = int_member(screens, "tv_screen_index", 1);
  auto auto_start = screens.find("tv_auto_start");
  // Only a JSON true switches auto-start on; "true" as a string or the number 1 leaves it off.
  tv_auto_start_ = auto_start != screens.end() && auto_start->is_boolean() && auto_start->get<bool>();
  init_hardware();
  // Publishing comes last so the bridge never reaches a half-built object.
  set_kiosk_app_instance(this);
}

KioskDesktopApp::~KioskDesktopApp() {
  KioskDesktopApp* self = this;
  // The global is cleared only if it still points at this object, so an instance published later
  // is left alone.
  g_instance.compare_exchange_strong(self, nullptr);
  tasks_.stop_and_join();
  // Every worker is asked to stop before any join, so they wind down side by side rather than one
  // after another.
  heartbeat_thread_.request_stop();
  monitor_thread_.request_stop();
  offline_sync_thread_.request_stop();
  if (heartbeat_thread_.joinable()) heartbeat_thread_.join();
  if (monitor_thread_.joinable()) monitor_thread_.join();
  if (offline_sync_thread_.joinable()) offline_sync_thread_.join();
  std::shared_ptr<AgentServer> agent;
  {
    std::lock_guard lock(agent_mu_);
    // The agent is moved out under agent_mu_ and stopped after the lock is released, so stop()
    // never runs while that mutex is held.
    agent = std::move(embedded_agent_);
  }
  if (agent) agent->stop();
}

void KioskDesktopApp::update_kiosk_config() {
  KioskConfig cfg = load_kiosk_config();
  // Command-line values are taken exactly as typed.
  if (org_override_ && !org_override_->empty()) cfg.org_code = *org_override_;
  if (device_override_ && !device_override_->empty()) cfg.device_code = *device_override_;
  if (server_override_ && !server_override_->empty()) cfg.server_url = *server_override_;
  // The URLs are computed before the lock is taken. Config and URLs are then replaced together, so
  // readers never see one without the other.
  auto [kiosk, tv] = resolve_kiosk_urls(cfg);
  std::lock_guard lock(cfg_mu_);
  kiosk_cfg_ = std::move(cfg);
  kiosk_url_ = std::move(kiosk);
  tv_url_ = std::move(tv);
}

bool KioskDesktopApp::save_pairing(const std::string& org_code, const std::string& device_code,
                                   const std::string& server_url, const std::string& device_token) {
  // pairing_mu_ covers both the file write and the reload, so no other pairing writer can slip in
  // between them.
  std::lock_guard lock(pairing_mu_);
  // On failure the in-memory configuration stays as it was.
  if (!save_kiosk_config(org_code, device_code, server_url, device_token)) return false;
  update_kiosk_config();
  return true;
}

void KioskDesktopApp::reset_pairing() {
  std::lock_guard lock(pairing_mu_);
  const std::string path = kiosk_config_file();
  // These throwing overloads let filesystem errors escape to the caller, and the configuration is
  // then not rebuilt.
  if (std::filesystem::exists(path)) std::filesystem::remove(path);
  update_kiosk_config();
}

KioskConfig KioskDesktopApp::kiosk_cfg() const {
  std::lock_guard lock(cfg_mu_);
  return kiosk_cfg_;
}

std::string KioskDesktopApp::kiosk_url() const {
  std::lock_guard lock(cfg_mu_);
  return kiosk_url_;
}

std::string KioskDesktopApp::tv_url() const {
  std::lock_guard lock(cfg_mu_);
  return tv_url_;
}

ordered_json KioskDesktopApp::screen_cfg() const {
  std::lock_guard lock(cfg_mu_);
  return screen_cfg_;
}

std::shared_ptr<platform::WebWindow> KioskDesktopApp::kiosk_window() const {
  std::lock_guard lock(win_mu_);
  return kiosk_window_;
}

std::shared_ptr<platform::WebWindow> KioskDesktopApp::tv_window() const {
  std::lock_guard lock(win_mu_);
  return tv_window_;
}

std::shared_ptr<StationPrinter> KioskDesktopApp::printer_manager() const {
  std::lock_guard lock(hw_mu_);
  return printer_mgr_;
}

std::shared_ptr<AgentConfig> KioskDesktopApp::agent_config() const {
  std::lock_guard lock(hw_mu_);
  return agent_config_;
}

std::optional<std::string> KioskDesktopApp::confirmed_printer_status() const {
  std::lock_guard lock(status_mu_);
  return confirmed_printer_status_;
}

std::optional<std::string> KioskDesktopApp::scanner_status() const {
  std::lock_guard lock(status_mu_);
  return scanner_status_;
}

void KioskDesktopApp::set_scanner_status(const std::string& st) {
  std::lock_guard lock(status_mu_);
  scanner_status_ = st;
}

// Returns what TaskSet::spawn reports about starting the task.
bool KioskDesktopApp::start_task(const std::string& name, std::function<void(std::stop_token)> fn) {
  return tasks_.spawn(name, std::move(fn));
}

bool KioskDesktopApp::wait_for_tasks(std::chrono::milliseconds timeout) const { return tasks_.wait_idle(timeout); }

}  // namespace zav
