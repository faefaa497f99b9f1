#pragma once
// Scripts the station runs in its pages: hooks, custom events, the technician
// shortcuts and the sound unlock.
#include <cstdint>
#include <string>

#include "core/json_text.h"

namespace zav {

// Technician keys in the kiosk page (F5 / Ctrl+R reload, F9 TV, F11 full screen);
// binds itself once per page.
const std::string& technician_shortcut_script();

// Lets the page play sound without a user gesture; the kiosk variant also focuses
// the page.
std::string sound_unlock_script(bool kiosk);

// "window.<hook> && window.<hook>({payload});" with the payload as JSON, non-ASCII kept.
std::string page_hook_script(const std::string& hook, const ordered_json& payload);

// window.dispatchEvent(new CustomEvent('zav_desktop_tv_changed', ...)).
std::string tv_changed_event_script(bool active);

// window.dispatchEvent(new CustomEvent('zav_update_available', ...)) with the whole
// check result as detail, non-ASCII escaped.
std::string update_available_event_script(const ordered_json& check_result);

// window.dispatchEvent(new CustomEvent('zav_update_progress', ...)) with the three
// numbers as decimal literals.
std::string update_progress_event_script(int pct, std::uint64_t downloaded, std::uint64_t total);

}  // namespace zav
