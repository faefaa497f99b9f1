/*
 * Loads, cleans and stores the agent's settings. The constructor calls load, which starts from
 * DEFAULT_CONFIG and merges each known section of the file over it: object sections pass through
 * validate_and_sanitize first, other values replace the section as they are. A missing file is
 * written out with the defaults, and a file that cannot be read or parsed leaves the defaults in
 * memory. update and save change the in-memory configuration under mu_ and rewrite the whole file
 * through write_file. The section accessors return copies taken under the same lock, and use the
 * default section when one is absent.
 */
#include "agent/config.h"

#include <cmath>
#include <filesystem>
#include <limits>

#include "agent/agent_paths.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/unicode.h"

namespace zav {
namespace fs = std::filesystem;
namespace {

// Only these top-level keys are taken from the file; any other key in it is dropped during load.
const char* const kSections[] = {"printer", "cccd_scanner", "server", "allowed_origins"};

bool is_section(const std::string& key) {
  for (const char* s : kSections) {
    if (key == s) return true;
  }
  return false;
}

// The text form of a value, as the settings were typed: strings as they are,
// True/False/None for the JSON literals.
std::string text_form(const ordered_json& v) {
  // Strings come back without quotes, so a port typed as "COM4" gives COM4. Arrays and objects
  // fall to the default branch and come back as JSON text.
  switch (v.type()) {
    case ordered_json::value_t::string: return v.get<std::string>();
    case ordered_json::value_t::boolean: return v.get<bool>() ? "True" : "False";
    case ordered_json::value_t::null: return "None";
    case ordered_json::value_t::number_integer:
    case ordered_json::value_t::number_unsigned:
    case ordered_json::value_t::number_float: return v.dump();
    default: return to_wire_json(v, false);
  }
}

// Numbers are truncated toward zero, booleans count 1 or 0, texts are base-10
// integers with white space around. Values beyond the 64-bit range saturate, so
// clamping still gives the nearest bound.
std::optional<long long> to_integer(const ordered_json& v) {
  // Examples: 9.99 gives 9, -3.7 gives -3, true gives 1, and a float NaN or infinity gives no
  // value.
  constexpr long long kMax = std::numeric_limits<long long>::max();
  constexpr long long kMin = std::numeric_limits<long long>::min();
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_unsigned()) {
    auto u = v.get<unsigned long long>();
    return u > static_cast<unsigned long long>(kMax) ? kMax : static_cast<long long>(u);
  }
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    d = std::trunc(d);
    // 9.2e18 lies just below the long long maximum of about 9.22e18, so a larger truncated double
    // is clamped before the cast, where it would otherwise overflow.
    if (d >= 9.2e18) return kMax;
    if (d <= -9.2e18) return kMin;
    return static_cast<long long>(d);
  }
  if (v.is_string()) {
    const std::string t = trim(v.get<std::string>());
    if (auto n = parse_whole_number(t)) return n;
    // A run of digits too long for 64 bits still names a huge number.
    std::size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
    if (i < t.size() && t.find_first_not_of("0123456789_", i) == std::string::npos && t.back() != '_' &&
        t[i] != '_' && t.find("__") == std::string::npos) {
      return t[0] == '-' ? kMin : kMax;
    }
  }
  return std::nullopt;
}

long long clamp(long long v, long long lo, long long hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Keeps letters and digits of any script plus the given ASCII characters, then cuts.
std::string keep_chars(const std::string& text, std::string_view extra, std::size_t max_len) {
  std::string out;
  std::size_t count = 0;
  std::size_t i = 0;
  // count counts kept code points, not bytes, so max_len limits characters, and dropped characters
  // do not count toward it.
  while (i < text.size() && count < max_len) {
    std::size_t start = i;
    // utf8_decode_one advances i past the character. A character that decodes to kReplacementChar
    // is never kept, whatever the letter test says.
    char32_t cp = utf8_decode_one(text, i);
    // extra is matched only for ASCII code points, so a non-ASCII character is kept only as a
    // letter or digit.
    bool keep = (cp < 0x80 && extra.find(static_cast<char>(cp)) != std::string_view::npos) ||
                platform::is_letter(cp) || platform::is_digit(cp);
    if (keep && cp != kReplacementChar) {
      out.append(text, start, i - start);
      ++count;
    }
  }
  return out;
}

// Used for choice settings, so " Windows " matches as windows.
std::string lower_trim(const ordered_json& v) { return to_lower_ascii(trim(text_form(v))); }

}  // namespace

// Built fresh on every call, so callers may change the returned object without touching the
// defaults.
ordered_json AgentConfig::DEFAULT_CONFIG() {
  ordered_json printer = ordered_json::object();
  printer["driver"] = "windows";
  printer["printer_name"] = "default";
  printer["network_ip"] = "192.168.1.200";
  printer["network_port"] = 9100;
  printer["paper_width_mm"] = 80;
  printer["print_qr"] = true;
  printer["qr_size"] = 6;
  printer["vietnamese_mode"] = "clean_ascii";
  printer["cut_paper"] = true;
  printer["auto_fallback_mock"] = true;

  ordered_json scanner = ordered_json::object();
  scanner["enabled"] = false;
  scanner["port"] = "COM3";
  scanner["baudrate"] = 9600;
  scanner["timeout"] = 1.0;

  ordered_json server = ordered_json::object();
  server["host"] = "127.0.0.1";
  server["port"] = 18899;

  ordered_json cfg = ordered_json::object();
  cfg["printer"] = std::move(printer);
  cfg["cccd_scanner"] = std::move(scanner);
  cfg["server"] = std::move(server);
  cfg["allowed_origins"] =
      ordered_json::array({"localhost", "127.0.0.1", default_frontend_host(), default_frontend_domain_suffix()});
  return cfg;
}

// load runs before the lock is taken; only the assignment into config_ is guarded.
AgentConfig::AgentConfig(std::optional<std::string> config_path)
    : config_path_(config_path ? *config_path : (fs::path(agent_module_dir()) / "agent_config.json").string()) {
  ordered_json loaded = load();
  std::lock_guard lock(mu_);
  config_ = std::move(loaded);
}

ordered_json AgentConfig::load() const {
  std::error_code ec;
  // When the existence check itself errors, ec receives the error and the file is treated as
  // missing, so the defaults are written to the path.
  if (!fs::exists(config_path_, ec)) {
    // First start: the file is created with the defaults.
    ordered_json defaults = DEFAULT_CONFIG();
    write_file(config_path_, defaults);
    return defaults;
  }
  try {
    ordered_json data = parse_json(platform::read_file(config_path_));
    // Any throw in this block (unreadable file, bad JSON, a top level that is not an object, an
    // object given for a list section) reaches the catch below. The defaults are then used in
    // memory and the file is left as it is.
    if (!data.is_object()) throw std::runtime_error("cấu hình không phải đối tượng JSON");
    ordered_json cfg = DEFAULT_CONFIG();
    for (auto it = data.begin(); it != data.end(); ++it) {
      const std::string& key = it.key();
      if (!is_section(key)) continue;
      if (it->is_object()) {
        // Object sections merge key by key, so keys absent from the file keep their default
        // values.
        ordered_json cleaned = validate_and_sanitize(key, *it);
        ordered_json& target = cfg[key];
        // allowed_origins is the only section whose default is not an object, so an object given
        // for it ends the load with the defaults.
        if (!target.is_object()) throw std::runtime_error("'" + key + "' không thể gộp vào danh sách");
        for (auto c = cleaned.begin(); c != cleaned.end(); ++c) target[c.key()] = c.value();
      } else {
        // A non-object value replaces the section whole without cleaning: an allowed_origins list,
        // or even a printer section given as a string.
        cfg[key] = *it;
      }
    }
    return cfg;
  } catch (const std::exception& e) {
    console_line("[WARN] Loi doc " + config_path_ + ": " + e.what() + ". Su dung cau hinh mac dinh.");
    return DEFAULT_CONFIG();
  }
}

void AgentConfig::write_file(const std::string& path_text, const ordered_json& cfg) {
  try {
    fs::path path(path_text);
    // create_directories throws on failure, and that lands in the catch like any other write
    // error.
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::string text = to_file_json(cfg);
    const std::string eol = platform::native_line_end();
    // The JSON text is built with LF line ends and switched to the platform's line end, such as CR
    // LF, before the atomic replace.
    if (eol != "\n") text = replace_all(text, "\n", eol);
    platform::write_file_atomic(path_text, text);
  } catch (const std::exception& e) {
    console_line("[ERROR] Khong the ghi cau hinh " + path_text + ": " + e.what());
  }
}

void AgentConfig::save(const std::optional<ordered_json>& data) {
  std::lock_guard lock(mu_);
  // Without data, the current configuration is simply written back to the file.
  if (data) config_ = *data;
  write_file(config_path_, config_);
}

ordered_json AgentConfig::validate_and_sanitize(const std::string& section, const ordered_json& values) {
  // Non-object input yields an empty object, so merging it changes nothing.
  if (!values.is_object()) return ordered_json::object();
  // Keys not handled below pass through unchanged, as do all keys of other sections, including
  // unknown keys.
  ordered_json out = values;
  auto has = [&](const char* key) { return out.contains(key); };

  if (section == "printer") {
    if (has("driver")) {
      std::string d = lower_trim(out["driver"]);
      bool known = d == "windows" || d == "network" || d == "serial" || d == "mock" || d == "file";
      out["driver"] = known ? d : "windows";
    }
    if (has("paper_width_mm")) {
      auto n = to_integer(out["paper_width_mm"]);
      // Paper width snaps to one of two sizes: 57 or 58 gives 58, while 59 or 100 gives 80. A
      // value that cannot be converted also gives 80.
      out["paper_width_mm"] = n ? (*n <= 58 ? 58 : 80) : 80;
    }
    if (has("qr_size")) {
      auto n = to_integer(out["qr_size"]);
      // Out-of-range values are clamped, so 0 gives 1 and 12 gives 8. Text that is not a number
      // gives the default 6.
      out["qr_size"] = n ? clamp(*n, 1, 8) : 6;
    }
    if (has("network_port")) {
      auto n = to_integer(out["network_port"]);
      out["network_port"] = n ? clamp(*n, 1, 65535) : 9100;
    }
    if (has("network_ip")) {
      std::string ip = keep_chars(text_form(out["network_ip"]), "_.-", 64);
      out["network_ip"] = ip.empty() ? "192.168.1.200" : ip;
    }
    if (has("printer_name")) {
      // NUL bytes are removed and invalid UTF-8 is dropped, then cp_cut limits the name with 128.
      std::string name = replace_all(text_form(out["printer_name"]), std::string_view("\0", 1), "");
      out["printer_name"] = cp_cut(utf8_drop_invalid(name), 128);
    }
    if (has("vietnamese_mode")) {
      std::string m = lower_trim(out["vietnamese_mode"]);
      out["vietnamese_mode"] = (m == "clean_ascii" || m == "raw_utf8") ? m : "clean_ascii";
    }
  } else if (section == "cccd_scanner") {
    if (has("port")) {
      std::string port = keep_chars(text_form(out["port"]), "_/.-", 32);
      out["port"] = port.empty() ? "COM3" : port;
    }
    if (has("baudrate")) {
      auto n = to_integer(out["baudrate"]);
      // Only an exact listed rate is kept. For example, 14400 gives 9600, while the number
      // 115200.9 truncates to 115200 and is kept.
      static const long long kRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
      long long rate = 9600;
      if (n) {
        for (long long r : kRates) {
          if (*n == r) rate = r;
        }
      }
      out["baudrate"] = rate;
    }
  }
  return out;
}

void AgentConfig::update(const std::string& section, const ordered_json& values) {
  std::lock_guard lock(mu_);
  // A missing section is created as an empty object, so the values merge into it.
  if (!config_.contains(section)) config_[section] = ordered_json::object();
  ordered_json& current = config_[section];
  if (current.is_object() && values.is_object()) {
    ordered_json cleaned = validate_and_sanitize(section, values);
    for (auto it = cleaned.begin(); it != cleaned.end(); ++it) current[it.key()] = it.value();
  } else {
    // When either side is not an object, the section is replaced whole by the raw values, without
    // cleaning.
    current = values;
  }
  // The file is written while mu_ is still held, so concurrent updates reach the file one after
  // another.
  write_file(config_path_, config_);
}

ordered_json AgentConfig::section(const char* name) const {
  std::lock_guard lock(mu_);
  if (config_.is_object()) {
    auto it = config_.find(name);
    if (it != config_.end()) return *it;
  }
  // Reached when save was given data that lacks this section, or when config_ is not an object.
  return DEFAULT_CONFIG()[name];
}

ordered_json AgentConfig::printer() const { return section("printer"); }
ordered_json AgentConfig::cccd_scanner() const { return section("cccd_scanner"); }
ordered_json AgentConfig::server() const { return section("server"); }
ordered_json AgentConfig::allowed_origins() const { return section("allowed_origins"); }

ordered_json AgentConfig::config() const {
  std::lock_guard lock(mu_);
  return config_;
}

}  // namespace zav
