/*
 * Builds the JavaScript snippets the station runs inside its web pages: a key handler bound once
 * per page, an audio unlock, calls to page-defined hook functions, and window CustomEvents for TV,
 * update and download-progress notices. Each function only returns source text; running it is the
 * caller's job.
 */
#include "desktop_apps/kiosk_app/page_scripts.h"

namespace zav {

const std::string& technician_shortcut_script() {
  // Built once and returned by reference. The __zav_f9_bound flag stops a second injection into
  // the same page from adding a second listener. Reload tries reload_all, then reload_kiosk, then
  // a plain page reload.
  static const std::string script = R"JS((function () {
  if (window.__zav_f9_bound) { return; }
  window.__zav_f9_bound = true;
  window.addEventListener('keydown', function (e) {
    var api = (window.zav && window.zav.api) || null;
    var has = function (name) { return !!api && typeof api[name] === 'function'; };
    var key = e.key;
    if (key === 'F5' || (e.ctrlKey && (key === 'r' || key === 'R' || key === 'F5'))) {
      e.preventDefault();
      if (has('reload_all')) { api.reload_all(true); }
      else if (has('reload_kiosk')) { api.reload_kiosk(true); }
      else { window.location.reload(); }
      return;
    }
    if (key === 'F9') {
      e.preventDefault();
      if (has('toggle_tv_screen')) { api.toggle_tv_screen(); }
      return;
    }
    if (key === 'F11') {
      e.preventDefault();
      if (has('toggle_kiosk_fullscreen')) { api.toggle_kiosk_fullscreen(); }
    }
  });
})();)JS";
  return script;
}

std::string sound_unlock_script(bool kiosk) {
  // Each unlock attempt sits in its own try block, and quiet swallows rejected promises, so one
  // missing or failing mechanism does not stop the others. The text is left open so the kiosk line
  // can go in before the closing "})();".
  std::string script = R"JS((function () {
  var quiet = function (p) { if (p && typeof p.catch === 'function') { p.catch(function () {}); } };
  try {
    var Ctx = window.AudioContext || window.webkitAudioContext;
    if (Ctx) { quiet(new Ctx().resume()); }
  } catch (e) {}
  try {
    if (window.audioQueue && typeof window.audioQueue.unlockAudio === 'function') { quiet(window.audioQueue.unlockAudio()); }
  } catch (e) {}
  try {
    if (typeof window.__unlockAudio === 'function') { quiet(window.__unlockAudio()); }
  } catch (e) {}
)JS";
  if (kiosk) script += "  try { window.focus(); } catch (e) {}\n";
  script += "})();";
  return script;
}

std::string page_hook_script(const std::string& hook, const ordered_json& payload) {
  // The "window.hook &&" guard turns the call into a no-op when the page has not defined the hook.
  return "window." + hook + " && window." + hook + "(" + to_wire_json(payload, false) + ");";
}

std::string tv_changed_event_script(bool active) {
  return std::string("window.dispatchEvent(new CustomEvent('zav_desktop_tv_changed', { detail: { active: ") +
         (active ? "true" : "false") + " } }));";
}

std::string update_available_event_script(const ordered_json& check_result) {
  // Every non-ASCII character escaped: the detail is a script literal whatever the
  // server put in its texts (U+2028 included).
  return "window.dispatchEvent(new CustomEvent('zav_update_available', { detail: " + to_wire_json(check_result, true) +
         " }));";
}

std::string update_progress_event_script(int pct, std::uint64_t downloaded, std::uint64_t total) {
  return "window.dispatchEvent(new CustomEvent('zav_update_progress', { detail: { progress: " + std::to_string(pct) +
         ", downloaded: " + std::to_string(downloaded) + ", total: " + std::to_string(total) + " } }));";
}

}  // namespace zav
