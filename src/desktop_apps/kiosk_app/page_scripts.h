#pragma once
// Scripts the station runs in its pages: hooks, custom events, the technician
// shortcuts and the sound unlock.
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

}  // namespace zav
