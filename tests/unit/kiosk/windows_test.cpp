/*
 * Drives the desktop kiosk app through the KioskAppTest fixture's fake toolkit, environment,
 * server and autostart store. It checks the startup banner, the kiosk and TV window options, the
 * close and minimise guards, the tasks timed after a page load, TV toggling, screen mapping and
 * taskbar lockdown. Each test sets environment values and screens before start(), then
 * open_windows() builds the kiosk window. run_for() lets a span of scheduled time pass, and
 * settle() is called after TV toggles before the new window is inspected. PageScriptTest runs the
 * injected page scripts under Node.js against stub window objects and skips when node is not
 * installed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "core/text.h"
#include "desktop_apps/kiosk_app/page_scripts.h"
#include "unit/kiosk/kiosk_test_support.h"

namespace zav {
namespace {
using namespace std::chrono_literals;

using testing::KioskAppTest;
using testing::LogCapture;
using testing::StationOptions;
using testing::TempDir;

// Compact wire text, so whole bridge responses are compared as exact strings, key order and
// message text included.
std::string wire(const ordered_json& j) { return to_wire_json(j, false); }

// Scripts the kiosk page receives when the TV window opens or closes; tests compare the kiosk's
// latest script with these.
const std::string kTvOn = tv_changed_event_script(true);
const std::string kTvOff = tv_changed_event_script(false);

// Counts exact matches, used to check how often a call such as "restore" or a given script reached
// a fake window.
std::size_t count(const std::vector<std::string>& v, const std::string& item) {
  return static_cast<std::size_t>(std::count(v.begin(), v.end(), item));
}

class WindowsTest : public KioskAppTest {
 protected:
  // The list starts with the 1920x1080 screen at x=1366, yet the banner numbers the 1366x768
  // screen at the origin as Man 1, so numbering does not follow this order.
  void two_screens() { toolkit_.set_screens({{1366, 0, 1920, 1080, "lobby"}, {0, 0, 1366, 768, "touch"}}); }
};

TEST_F(WindowsTest, RunShowsTheBannerAndOpensTheLockedKioskWindow) {
  pair("so-tu-phap", "KIOSK-01", "s3cr3t-token");
  // The value is a zero-based index: "1" shows as Man 2 in the banner and places the kiosk at
  // x=1366, the second screen's left edge.
  env_.set("ZAV_KIOSK_SCREEN", "1");
  two_screens();
  start();
  // Created after start(), so it holds what open_windows() prints, the banner included.
  LogCapture logs;
  auto kiosk = open_windows();
  // The banner is framed by two lines of 65 '='; the comparison starts at the first of them.
  const std::string rule(65, '=');
  // The activation token is printed as *** in the kiosk URL, and the loop below checks that the
  // raw token appears on no console line.
  const std::vector<std::string> want = {
      rule,
      "  KHOI DONG UNG DUNG KIOSK DESKTOP WINDOWS (2 MAN HINH)",
      "  [DA GHEP DOI] Co quan: so-tu-phap | Thiet bi: KIOSK-01",
      "  URL Kiosk: " + server_.base_url() + "/so-tu-phap/kiosk?device=KIOSK-01&activate_token=***",
      "  URL TV:    " + server_.base_url() + "/so-tu-phap/tv?kiosk=KIOSK-01",
      "  Luu tru Persistent Data: " + profile_.str(),
      "  Cau hinh man hinh: Kiosk=Man 2, TV=Man 2, AutoStart TV=False",
      "  Khoi dong cung Windows: BAT (Registry HKCU\\...\\Run)",
      "[*] Phat hien 2 man hinh Windows.",
      "    - Man 1: 1366x768 at (0, 0) [Chinh]",
      "    - Man 2: 1920x1080 at (1366, 0) [KIOSK] [TV SẢNH]",
      rule,
  };
  std::vector<std::string> lines = logs.console_lines();
  auto first = std::find(lines.begin(), lines.end(), rule);
  ASSERT_NE(first, lines.end());
  // Takes at most want.size() lines from the first rule, so a log that ends early gives a shorter
  // vector and fails the comparison instead of reading past the end.
  EXPECT_EQ(std::vector<std::string>(first, first + static_cast<std::ptrdiff_t>(
                                                        std::min<std::size_t>(want.size(), lines.end() - first))),
            want);
  for (const auto& line : lines) EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
  EXPECT_FALSE(autostart_.entries.empty()) << "autostart is on by default";

  const auto& o = kiosk->options();
  EXPECT_EQ(o.title, "ZAV Kiosk Station - Bộ Phận Một Cửa (so-tu-phap)");
  EXPECT_EQ(o.url, app_->kiosk_url());
  EXPECT_EQ(std::tuple(o.x, o.y, o.width, o.height), std::tuple(1366, 0, 1366, 768));
  EXPECT_TRUE(o.fullscreen);
  EXPECT_TRUE(o.on_top);
  const std::string origin = platform::url_origin(app_->kiosk_url());
  // A bridge call from the kiosk page's own origin is answered; the next call, from another
  // origin, gets success false.
  EXPECT_EQ(parse_json(kiosk->call_bridge("get_app_version_info", "[]", origin))["app_code"], "kiosk_station");
  // Pages of other sites are refused.
  EXPECT_EQ(parse_json(kiosk->call_bridge("exit_kiosk_app", "[]", "https://evil.example"))["success"], false);
  // Exactly one toolkit run, storing data in the profile folder, with private mode and debug both
  // off.
  ASSERT_EQ(toolkit_.runs().size(), 1u);
  EXPECT_EQ(toolkit_.runs()[0].storage_path, profile_.str());
  EXPECT_FALSE(toolkit_.runs()[0].private_mode);
  EXPECT_FALSE(toolkit_.runs()[0].debug);
}

// With no screens and no pairing, the title carries the waiting suffix, the banner points to the
// pairing and admin pages, reports zero screens and prints no TV URL.
TEST_F(WindowsTest, UnpairedBannerAndTitle) {
  toolkit_.set_screens({});
  start();
  LogCapture logs;
  auto kiosk = open_windows();
  EXPECT_EQ(kiosk->options().title, "ZAV Kiosk Station - Bộ Phận Một Cửa (Chờ Ghép Đôi)");
  EXPECT_TRUE(logs.contains("  [CHUA GHEP DOI] Dang mo Cong Ghep Doi Thiet Bi 6 so (/kiosk)"));
  EXPECT_TRUE(logs.contains("  -> Vui long dung tai khoan Quan tri vien truy cap /admin de xac nhan ghep doi."));
  EXPECT_TRUE(logs.contains("[*] Phat hien 0 man hinh Windows."));
  EXPECT_FALSE(logs.contains("URL TV:"));
}

TEST_F(WindowsTest, CloseAndMinimiseGuards) {
  two_screens();
  start();
  auto kiosk = open_windows();
  LogCapture logs;
  // fire_closing returns whether the close may go ahead; false here keeps the locked kiosk open
  // and logs the refusal.
  EXPECT_FALSE(kiosk->fire_closing());
  EXPECT_FALSE(kiosk->is_destroyed());
  EXPECT_TRUE(logs.contains("[KIOSK-DESKTOP] >> Tu choi thoat ngoai le (Kiosk dang khoa, chi dong qua Menu Ky thuat)"));

  ASSERT_EQ(app_->toggle_tv_window()["active"], true);
  settle();
  auto tv = newest_window();
  EXPECT_FALSE(tv->fire_closing());
  EXPECT_TRUE(logs.contains("[KIOSK-DESKTOP] >> Tu choi tat TV ngoai le (Chi tat qua Menu Ky thuat)"));
  tv->fire_minimized();
  kiosk->fire_minimized();
  EXPECT_TRUE(logs.contains("[KIOSK-DESKTOP] >> TV bi thu nho (Win+D) -> Tu dong phuc hoi Fullscreen ngay!"));
  EXPECT_TRUE(logs.contains("[KIOSK-DESKTOP] >> Kiosk bi thu nho (Win+D) -> Tu dong phuc hoi Fullscreen ngay!"));
  // Minimising either window leads to exactly one restore each within 100 ms of scheduled time.
  run_for(100ms);
  EXPECT_EQ(count(tv->calls(), "restore"), 1u);
  EXPECT_EQ(count(kiosk->calls(), "restore"), 1u);

  // Once allow_exit is set, a minimised kiosk gets no further restore even after 1 s, and both
  // windows accept closing; the TV close also clears tv_window().
  app_->allow_exit = true;
  kiosk->fire_minimized();
  run_for(1s);
  EXPECT_EQ(count(kiosk->calls(), "restore"), 1u) << "an exiting kiosk is not restored";
  EXPECT_TRUE(tv->fire_closing());
  EXPECT_EQ(app_->tv_window(), nullptr);
  EXPECT_TRUE(kiosk->fire_closing());
}

TEST_F(WindowsTest, FourTimedTasksAfterEachKioskLoad) {
  two_screens();
  // "yes" counts as on for auto-start, as "1" does in the next test.
  env_.set("ZAV_TV_AUTO_START", "yes");
  start();
  auto kiosk = open_windows();
  LogCapture logs;
  // Timeline from this load at t=0: taskbar hide at 500 ms, kiosk sound unlock at 1000 ms, a
  // second hide at 1200 ms, the technician shortcut script at 1500 ms and, with auto-start, the TV
  // at 2500 ms. The run_for steps land one millisecond either side of these.
  kiosk->fire_loaded();
  run_for(499ms);
  EXPECT_EQ(count(kiosk->calls(), "taskbar:hide"), 0u);
  run_for(1ms);
  EXPECT_EQ(count(kiosk->calls(), "taskbar:hide"), 1u);
  run_for(500ms);
  EXPECT_EQ(count(kiosk->scripts(), sound_unlock_script(true)), 1u);
  EXPECT_TRUE(logs.contains("[KIOSK-DESKTOP] >> Da inject mo khoa AudioContext Kiosk thanh cong"));
  run_for(700ms);
  EXPECT_EQ(count(kiosk->calls(), "taskbar:hide"), 2u) << "locked again 1.2 s later";
  run_for(299ms);
  EXPECT_EQ(count(kiosk->scripts(), technician_shortcut_script()), 0u);
  run_for(1ms);
  EXPECT_EQ(count(kiosk->scripts(), technician_shortcut_script()), 1u);
  EXPECT_EQ(app_->tv_window(), nullptr);
  run_for(1s);
  ASSERT_NE(app_->tv_window(), nullptr) << "auto-started 1 s after the shortcuts";
  EXPECT_TRUE(logs.contains("[KIOSK-DESKTOP] >> Tu dong bat TV Sanh theo cau hinh auto_start..."));
  EXPECT_EQ(kiosk->scripts().back(), kTvOn);
  auto tv = newest_window();
  // The new TV gets its own taskbar hide 500 ms after opening, before its page has loaded.
  run_for(500ms);
  EXPECT_EQ(count(tv->calls(), "taskbar:hide"), 1u);
  tv->fire_loaded();
  // The TV's own load then brings a second hide and the TV variant of the unlock script within
  // 1200 ms.
  run_for(1200ms);
  EXPECT_EQ(count(tv->calls(), "taskbar:hide"), 2u);
  EXPECT_EQ(count(tv->scripts(), sound_unlock_script(false)), 1u);
  // Lets every task from the first round finish before the reload.
  run_for(10s);

  // A reload runs all four again; the TV already open is not opened twice.
  kiosk->fire_loaded();
  // This time the kiosk's unlock step also reaches the open TV with the kiosk variant, since the
  // TV did not exist at the first unlock.
  run_for(10s);
  EXPECT_EQ(toolkit_.windows().size(), 2u);
  EXPECT_EQ(count(kiosk->scripts(), technician_shortcut_script()), 2u) << "the script itself binds once per page";
  EXPECT_EQ(count(tv->scripts(), sound_unlock_script(true)), 1u) << "the open TV is unlocked with the kiosk";
  EXPECT_TRUE(logs.contains("[KIOSK-DESKTOP] >> Da inject mo khoa AudioContext TV Sảnh thanh cong"));
}

// Without two_screens() auto-start opens no TV even after 20 s; failing scripts are only logged,
// and both taskbar hides still happen.
TEST_F(WindowsTest, NoAutomaticTvOnOneScreenAndFailingScriptsAreHarmless) {
  env_.set("ZAV_TV_AUTO_START", "1");
  start();
  auto kiosk = open_windows();
  // Every script evaluation on the kiosk now fails, so both the shortcut and the unlock steps take
  // their error paths.
  kiosk->fail_scripts = true;
  LogCapture logs;
  kiosk->fire_loaded();
  run_for(20s);
  EXPECT_EQ(toolkit_.windows().size(), 1u);
  EXPECT_TRUE(logs.contains("Không thể inject shortcut F9: script failed"));
  EXPECT_TRUE(logs.contains("Lỗi evaluate_js unlock audio: script failed"));
  EXPECT_EQ(count(kiosk->calls(), "taskbar:hide"), 2u);
}

TEST_F(WindowsTest, TvToggleOnOneAndTwoScreens) {
  pair();
  start();
  auto kiosk = open_windows();
  LogCapture logs;
  // With one screen the TV opens on Man 1 alongside the kiosk.
  EXPECT_EQ(wire(app_->toggle_tv_window()), R"({"active": true, "message": "Đã bật TV sảnh trên Màn 1"})");
  settle();
  auto tv = newest_window();
  const auto& o = tv->options();
  EXPECT_EQ(o.title, "ZAV TV Sảnh - Gọi Số Tập Trung (so-tu-phap)");
  EXPECT_EQ(o.url, app_->tv_url());
  EXPECT_EQ(std::tuple(o.x, o.y, o.width, o.height, o.fullscreen), std::tuple(0, 0, 1366, 768, false))
      << "one screen: windowed on the same screen";
  EXPECT_TRUE(o.on_top);
  EXPECT_FALSE(o.bridge) << "the TV page has no bridge";
  EXPECT_EQ(kiosk->scripts().back(), kTvOn);
  EXPECT_TRUE(logs.contains("[KIOSK-DESKTOP] >> Mo TV Sanh tren Man 1 (1920x1080 at 0,0) (Fullscreen: False)..."));

  // A second toggle closes the TV: its window is destroyed, tv_window() is cleared, allow_tv_close
  // is false again and kTvOff goes to the kiosk.
  EXPECT_EQ(wire(app_->toggle_tv_window()), R"({"active": false, "message": "Đã tắt TV sảnh"})");
  settle();
  EXPECT_TRUE(tv->is_destroyed());
  EXPECT_EQ(app_->tv_window(), nullptr);
  EXPECT_FALSE(app_->allow_tv_close);
  EXPECT_EQ(kiosk->scripts().back(), kTvOff);
  EXPECT_TRUE(logs.contains("[KIOSK-DESKTOP] >> Da tat Cua so Man hinh TV Sanh"));

  // Two screens, an index beyond them: the last screen, full screen.
  two_screens();
  // The app is stopped and started again with the two screens and ZAV_TV_SCREEN=5 in place; x=1366
  // below is the second screen's left edge.
  stop();
  env_.set("ZAV_TV_SCREEN", "5");
  start();
  open_windows();
  EXPECT_EQ(app_->toggle_tv_window()["message"], "Đã bật TV sảnh trên Màn 2");
  settle();
  const auto& o2 = newest_window()->options();
  EXPECT_EQ(std::tuple(o2.x, o2.y, o2.fullscreen), std::tuple(1366, 0, true));
}

TEST_F(WindowsTest, ALateClosedEventNeverClearsANewerTvWindow) {
  two_screens();
  start();
  auto kiosk = open_windows();
  app_->toggle_tv_window();
  auto first = newest_window();
  // A copy of the first window's closed callback, kept so it can be fired after that window has
  // been replaced.
  auto first_closed = first->options().events.closed;
  // Off, then on again: the second toggle closes the first TV and the third opens a new one.
  app_->toggle_tv_window();
  app_->toggle_tv_window();
  settle();
  auto second = newest_window();
  ASSERT_NE(first, second);
  LogCapture logs;
  first_closed();  // the toolkit reports the end of the first window only now
  // The late event leaves the newer window in place and logs nothing, so the closed handler acts
  // only for its own window.
  EXPECT_EQ(app_->tv_window(), second);
  EXPECT_FALSE(logs.contains("Cua so TV Sanh da dong."));

  second->destroy();  // closed from outside the program
  // Closing the current window from outside clears tv_window(), logs the closure and sends kTvOff
  // to the kiosk.
  EXPECT_EQ(app_->tv_window(), nullptr);
  EXPECT_TRUE(logs.contains("[KIOSK-DESKTOP] >> Cua so TV Sanh da dong."));
  EXPECT_EQ(kiosk->scripts().back(), kTvOff);
}

TEST_F(WindowsTest, ConcurrentTogglesNeverLeaveTwoTvWindows) {
  two_screens();
  start();
  open_windows();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Four threads make 60 toggles in all, each through a fresh bridge object, racing on the TV
    // state.
    threads.emplace_back([this] {
      for (int i = 0; i < 15; ++i) KioskDesktopBridge{}.dispatch("toggle_tv_screen", "[]");
    });
  }
  for (auto& t : threads) t.join();
  settle();
  std::size_t alive = 0;
  auto all = toolkit_.windows();
  // Index 0 is the kiosk window opened first; later windows are TVs, and the live ones must number
  // one when tv_window() is set and zero otherwise.
  for (std::size_t i = 1; i < all.size(); ++i) alive += all[i]->is_destroyed() ? 0 : 1;
  EXPECT_EQ(alive, app_->tv_window() ? 1u : 0u);
}

TEST_F(WindowsTest, ScreenMappingClampsSavesAndMovesTheTv) {
  two_screens();
  // A saved mapping of kiosk 0 and TV 1, plus an unknown "note" key, is in place before start.
  testing::write_text_file(screen_config_file(), R"({"kiosk_screen_index": 0, "tv_screen_index": 1, "note": "x"})");
  start();
  auto kiosk = open_windows();
  app_->toggle_tv_window();
  settle();
  auto old_tv = newest_window();
  const auto kiosk_calls = kiosk->calls().size();

  // Arguments are kiosk index, TV index and auto-start; a null auto-start is saved as false. The
  // TV is open, so it is closed and reopened on TV screen 0.
  EXPECT_EQ(wire(call("set_screen_mapping", "[1, 0, null]")),
            R"({"success": true, "message": "Đã lưu: Kiosk ở Màn 2, TV ở Màn 1. Đã chuyển TV Sảnh sang màn hình mới!", "kiosk_screen_index": 1, "tv_screen_index": 0, "tv_auto_start": false})");
  settle();
  EXPECT_TRUE(old_tv->is_destroyed());
  auto new_tv = newest_window();
  EXPECT_EQ(app_->tv_window(), new_tv);
  EXPECT_EQ(std::tuple(new_tv->options().x, new_tv->options().y), std::tuple(0, 0)) << "reopened on the primary";
  EXPECT_EQ(kiosk->calls().size(), kiosk_calls) << "the kiosk stays until the next start";
  // The rewritten file keeps only the three mapping keys; "note" is gone.
  EXPECT_EQ(testing::read_text_file(screen_config_file()),
            to_file_json({{"kiosk_screen_index", 1}, {"tv_screen_index", 0}, {"tv_auto_start", false}}));

  app_->toggle_tv_window();
  settle();
  // With the TV now closed, 7 is clamped to 1 (the last of two screens), the string "-3" comes out
  // as 0, and the message defers the kiosk position to the next start with no TV move.
  EXPECT_EQ(wire(call("set_screen_mapping", R"([7, "-3", true])")),
            R"({"success": true, "message": "Đã lưu: Kiosk ở Màn 2, TV ở Màn 1. Vị trí Kiosk sẽ áp dụng ở lần khởi động tới.", "kiosk_screen_index": 1, "tv_screen_index": 0, "tv_auto_start": true})");
  EXPECT_EQ(call("swap_screens")["kiosk_screen_index"], 0);
  ordered_json back = call("swap_screens");
  EXPECT_EQ(std::tuple(back["kiosk_screen_index"], back["tv_screen_index"], back["tv_auto_start"]),
            std::tuple(ordered_json(1), ordered_json(0), ordered_json(true)))
      << "swapping twice restores the assignment";
  // load_screen_config reads back what the last swap saved.
  EXPECT_EQ(load_screen_config(), ordered_json({{"kiosk_screen_index", 1}, {"tv_screen_index", 0}, {"tv_auto_start", true}}));
}

TEST_F(WindowsTest, TaskbarLockdownSetsTheIcon) {
  TempDir resources("zav-res");
  testing::write_text_file(resources.file("icon.ico"), "ico");
  // Both resource roots point at the folder holding icon.ico, so the lockdown finds the icon
  // there.
  set_resource_roots(resources.str(), resources.str());
  start();
  auto kiosk = open_windows();
  LogCapture logs;
  // Hiding the kiosk from the taskbar sets the icon first and hides last, as the final two
  // recorded calls.
  app_->update_taskbar_visibility(false);
  auto calls = kiosk->calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2], "icon:" + resources.file("icon.ico"));
  EXPECT_EQ(calls.back(), "taskbar:hide");
  EXPECT_TRUE(logs.contains("[KIOSK-DESKTOP] >> Kiosk Taskbar Lockdown: ShowInTaskbar=False, TopMost=True"));
  app_->toggle_tv_window();
  settle();
  // true shows the TV in the taskbar, and the log reports TopMost off for that case.
  app_->update_tv_taskbar_visibility(true);
  EXPECT_EQ(newest_window()->calls().back(), "taskbar:show");
  EXPECT_TRUE(logs.contains("[KIOSK-DESKTOP] >> TV Sảnh Taskbar Lockdown: ShowInTaskbar=True, TopMost=False"));
  kiosk->destroy();
  const auto n = kiosk->calls().size();
  app_->update_taskbar_visibility(false);
  EXPECT_EQ(kiosk->calls().size(), n) << "a destroyed window is left alone";
  // The roots are cleared at the end, since the temporary folder goes away with resources.
  set_resource_roots("", "");
}

TEST_F(WindowsTest, RunWithoutAToolkitOpensNothing) {
  KioskAppContext c = context();
  c.toolkit = nullptr;
  // With no toolkit, run() opens no kiosk window and a TV toggle reports inactive with its fixed
  // message.
  app_ = std::make_unique<KioskDesktopApp>(std::nullopt, std::nullopt, std::nullopt, c);
  LogCapture logs;
  app_->run();
  EXPECT_EQ(app_->kiosk_window(), nullptr);
  EXPECT_EQ(wire(call("toggle_tv_screen")), R"({"active": false, "message": "App chưa khởi tạo"})");
}

// The page scripts, run in Node.js against a minimal page.
class PageScriptTest : public ::testing::Test {
 protected:
  // Returns "SKIP" when node cannot be run so the test can skip. Otherwise it writes the program
  // to t.js and returns everything node prints, stderr included, so an uncaught error's text
  // becomes the output and fails the exact comparison.
  std::string run_node(const std::string& program) {
    if (std::system("node --version >/dev/null 2>&1") != 0) return "SKIP";
    std::string path = dir_.file("t.js");
    testing::write_text_file(path, program);
    std::string out;
    FILE* p = popen(("node " + path + " 2>&1").c_str(), "r");
    if (!p) return "popen failed";
    // Reads output in chunks of up to 511 characters until end of stream.
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    return out;
  }
  // A JSON string literal is also a valid JavaScript string literal, so the C++ script text can be
  // pasted into the program and passed to eval.
  static std::string js_string(const std::string& s) { return to_wire_json(ordered_json(s), false); }
  TempDir dir_{"zav-js"};
};

TEST_F(PageScriptTest, ShortcutsBindOncePerPageAndCallTheBridge) {
  const std::string program = R"JS(
const calls = [];
const listeners = [];
const window = {
  addEventListener: (type, fn) => { if (type === 'keydown') listeners.push(fn); },
  location: { reload: () => calls.push('location.reload') },
};
globalThis.window = window;
const script = )JS" + js_string(technician_shortcut_script()) + R"JS(;
eval(script); eval(script);  // a reload of the same document
if (listeners.length !== 1) throw new Error('listeners: ' + listeners.length);
const press = (key, ctrl) => {
  let prevented = false;
  listeners[0]({ key, ctrlKey: !!ctrl, preventDefault: () => { prevented = true; } });
  return prevented;
};
const api = {
  reload_all: (h) => calls.push('reload_all:' + h), reload_kiosk: (h) => calls.push('reload_kiosk:' + h),
  toggle_tv_screen: () => calls.push('tv'), toggle_kiosk_fullscreen: () => calls.push('fs'),
};
window.zav = { api };
const results = [press('F5'), press('r', true), press('R', true), press('F5', true), press('F9'), press('F11'), press('x')];
delete api.reload_all;
press('F5');
window.zav = undefined;
press('F5'); press('F9');
console.log(JSON.stringify({ calls, results }));
)JS";
  // Trace: F5, Ctrl+r, Ctrl+R and Ctrl+F5 each call reload_all(true) and are prevented; F9 calls
  // toggle_tv_screen and F11 toggle_kiosk_fullscreen; plain x is left alone. With reload_all
  // removed, F5 falls back to reload_kiosk(true); with no window.zav, F5 uses location.reload and
  // F9 records nothing.
  const std::string out = run_node(program);
  if (out == "SKIP") GTEST_SKIP() << "node is not installed";
  EXPECT_EQ(trim(out),
            R"({"calls":["reload_all:true","reload_all:true","reload_all:true","reload_all:true","tv","fs","reload_kiosk:true","location.reload"],"results":[true,true,true,true,true,true,false]})");
}

TEST_F(PageScriptTest, SoundUnlockTriesEveryWayAndSwallowsFailures) {
  const std::string program = R"JS(
const calls = [];
function run(script, setup) {
  const window = {};
  setup(window);
  globalThis.window = window;
  eval(script);
}
const kiosk = )JS" + js_string(sound_unlock_script(true)) + R"JS(;
const tv = )JS" + js_string(sound_unlock_script(false)) + R"JS(;
const setup = (w) => {
  w.AudioContext = function () { this.resume = () => { calls.push('resume'); return Promise.reject(new Error('no')); }; };
  w.audioQueue = { unlockAudio: () => { calls.push('queue'); return Promise.reject(new Error('no')); } };
  w.__unlockAudio = () => { calls.push('hook'); throw new Error('sync'); };
  w.focus = () => calls.push('focus');
};
run(kiosk, setup);
run(tv, setup);
run(tv, (w) => { w.webkitAudioContext = function () { throw new Error('blocked'); }; w.__unlockAudio = () => calls.push('hook2'); });
setTimeout(() => console.log(JSON.stringify(calls)), 10);
)JS";
  // Every step throws or rejects, yet later steps still run: the kiosk variant calls resume, the
  // audio queue, the hook and focus, and the TV variant does the same without focus. A throwing
  // webkitAudioContext still lets the hook run. The 10 ms timeout lets rejections settle; an
  // unhandled one would put Node's error text into the output.
  const std::string out = run_node(program);
  if (out == "SKIP") GTEST_SKIP() << "node is not installed";
  EXPECT_EQ(trim(out), R"(["resume","queue","hook","focus","resume","queue","hook","hook2"])");
}

}  // namespace
}  // namespace zav
