// zav-demo-server: a small stand-in for an organisation's frontend server, for trying
// the station on one machine. It serves the demo pages (pairing portal, kiosk page,
// TV page, pairing approval page) from a folder and answers the backend endpoints the
// station calls, printing every request it receives.
//
//   zav-demo-server [--port 8765] [--root DIR] [--approve-after SECONDS]
//
// Loopback only: it listens on 127.0.0.1.
#include <utility>  // before Asio, for its coroutine support with GCC 12

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <CLI/CLI.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json_text.h"
#include "platform/env.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using zav::ordered_json;
using Clock = std::chrono::steady_clock;

namespace {

// One issued ticket, kept in issue order. category holds the category's display name rather than
// its id, and called turns true once call_next hands the ticket to its counter.
struct Ticket {
  std::string number;
  std::string category;
  std::string counter;
  bool called = false;
};

// One device pairing, keyed by its six-digit code. device_code and device_token are made at start
// but returned only after approved is true; org_code stays "demo" unless an approval names another
// organisation.
struct Pairing {
  std::string code;
  Clock::time_point started;
  bool approved = false;
  std::string org_code = "demo";
  std::string device_code;
  std::string device_token;
};

struct Options {
  unsigned short port = 8765;
  std::string root;
  // Seconds after start at which a pairing approves itself on its next status poll; a negative
  // value leaves approval to the approve endpoint only.
  int approve_after = 8;
  int poll_hardware_ms = 0;  // > 0: the kiosk page asks the station for its hardware this often
};

// Draws n decimal digits from one generator seeded once per process, so leading zeros are kept,
// e.g. "042917" for n = 6.
std::string random_digits(int n) {
  static std::mt19937 rng{std::random_device{}()};
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>('0' + rng() % 10);
  return s;
}

// Joins two 64-bit draws in hex without padding, so the token is between 2 and 32 characters long.
std::string random_token() {
  static std::mt19937_64 rng{std::random_device{}()};
  std::ostringstream os;
  os << std::hex << rng() << rng();
  return os.str();
}

// Formats local wall-clock time as hour:minute day/month/year; localtime_r is the reentrant POSIX
// call, so connection threads can call it at the same time.
std::string now_text() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%H:%M %d/%m/%Y", &tm);
  return buf;
}

// Serialises output from the connection threads and the caller thread so lines never interleave;
// endl flushes each line.
void log_line(const std::string& line) {
  static std::mutex mu;
  std::lock_guard lock(mu);
  std::cout << "[DEMO] " << line << std::endl;
}

// One service category: the id clients send, the display name, the one-letter ticket prefix and
// the counter that serves it.
struct Categories {
  const char* id;
  const char* name;
  const char* prefix;
  const char* counter;
};
constexpr Categories kCategories[] = {
    {"ho-tich", "Hộ tịch", "A", "Quầy 1"},
    {"dat-dai", "Đất đai - Xây dựng", "B", "Quầy 2"},
    {"chung-thuc", "Chứng thực", "C", "Quầy 3"},
    {"kinh-doanh", "Đăng ký kinh doanh", "D", "Quầy 4"},
};

// Holds all mutable demo data behind one mutex, shared by every connection thread and the
// background caller. Each method that touches that data locks for its whole body; org_config reads
// only the fixed options and takes no lock.
class DemoState {
 public:
  explicit DemoState(Options o) : options_(std::move(o)) {}

  // Builds the config from the fixed category table and echoes org back as the code, so any org
  // name gets the same categories. demo_poll_hardware_ms is present only when the option is
  // positive.
  ordered_json org_config(const std::string& org) const {
    ordered_json c;
    c["id"] = 1;
    c["code"] = org;
    c["name"] = "UBND Phường Bến Nghé (demo)";
    c["department"] = "Bộ Phận Một Cửa";
    ordered_json cats = ordered_json::array();
    for (const auto& k : kCategories) cats.push_back({{"id", k.id}, {"name", k.name}, {"counter_name", k.counter}});
    c["categories"] = cats;
    if (options_.poll_hardware_ms > 0) c["demo_poll_hardware_ms"] = options_.poll_hardware_ms;
    c["theme_config"]["ticket_template"] = {{"header_text", "UBND PHƯỜNG BẾN NGHÉ"},
                                            {"footer_text", "Cảm ơn quý khách đã chờ"},
                                            {"show_qr", true},
                                            {"show_counter", true}};
    return c;
  }

  // An unknown or empty category id falls back to the first category. Numbers count up per prefix,
  // so the third "dat-dai" ticket is "B003". qr_url points at this server's /{org}/track/{number}
  // page on the loopback address and configured port.
  ordered_json take_ticket(const std::string& org, const std::string& category_id) {
    std::lock_guard lock(mu_);
    const Categories* cat = &kCategories[0];
    for (const auto& k : kCategories) {
      if (category_id == k.id) cat = &k;
    }
    // operator[] creates a zero counter the first time a prefix is seen.
    int& seq = sequence_[cat->prefix];
    ++seq;
    char number[16];
    // %03d pads to three digits; past 999 the number simply grows, e.g. "A1000", which still fits
    // the buffer.
    std::snprintf(number, sizeof number, "%s%03d", cat->prefix, seq);
    int waiting = 0;
    // Counted before the new ticket is appended, so the first ticket of a category reports 0
    // ahead.
    for (const auto& t : tickets_) waiting += (!t.called && t.category == cat->name);
    tickets_.push_back({number, cat->name, cat->counter, false});
    ordered_json t;
    t["ticket_number"] = number;
    t["org_name"] = "UBND PHƯỜNG BẾN NGHÉ";
    t["category_name"] = cat->name;
    t["waiting_ahead"] = waiting;
    t["created_at"] = now_text();
    t["counter_name"] = cat->counter;
    t["qr_url"] = "http://127.0.0.1:" + std::to_string(options_.port) + "/" + org + "/track/" + number;
    return t;
  }

  // Counters call the oldest waiting ticket now and then, so the TV page has
  // something to announce.
  void call_next() {
    std::lock_guard lock(mu_);
    // tickets_ is in issue order, so the first uncalled entry is the oldest waiting one; when none
    // is waiting nothing happens.
    for (auto& t : tickets_) {
      if (!t.called) {
        t.called = true;
        // The newest call goes to the front and the list keeps at most 8 entries, so the board
        // shows the latest calls first.
        called_.insert(called_.begin(), t);
        if (called_.size() > 8) called_.pop_back();
        log_line("Goi so " + t.number + " toi " + t.counter);
        return;
      }
    }
  }

  ordered_json board() const {
    std::lock_guard lock(mu_);
    ordered_json b;
    b["called"] = ordered_json::array();
    for (const auto& t : called_) {
      b["called"].push_back({{"ticket_number", t.number}, {"counter_name", t.counter}, {"category_name", t.category}});
    }
    int waiting = 0;
    // Counts uncalled tickets across all categories, not per category.
    for (const auto& t : tickets_) waiting += !t.called;
    b["waiting"] = waiting;
    b["time"] = now_text();
    return b;
  }

  // Registers a fresh code with its device credentials. expires_in is a fixed figure; pairings are
  // never removed from the map.
  ordered_json start_pairing() {
    std::lock_guard lock(mu_);
    Pairing p;
    p.code = random_digits(6);
    p.started = Clock::now();
    p.device_code = "KIOSK-" + random_digits(2);
    p.device_token = random_token();
    pairings_[p.code] = p;
    log_line("Ma ghep doi moi: " + p.code + " (tu dong xac nhan sau " + std::to_string(options_.approve_after) + " giay, hoac tai /admin)");
    return {{"code", p.code}, {"expires_in", 600}};
  }

  // nullopt: unknown code.
  std::optional<ordered_json> pairing_status(const std::string& code) {
    std::lock_guard lock(mu_);
    auto it = pairings_.find(code);
    if (it == pairings_.end()) return std::nullopt;
    Pairing& p = it->second;
    // Approval is applied lazily on read. With approve_after 8, the first poll at or after 8 s
    // marks the code approved; with 0, the very first poll does.
    if (!p.approved && options_.approve_after >= 0 &&
        Clock::now() - p.started >= std::chrono::seconds(options_.approve_after)) {
      p.approved = true;
      log_line("Ma " + code + " duoc tu dong xac nhan (demo)");
    }
    ordered_json s;
    s["code"] = p.code;
    s["status"] = p.approved ? "approved" : "pending";
    // The organisation and device credentials leave the server only once the pairing is approved.
    if (p.approved) {
      s["org_code"] = p.org_code;
      s["device_code"] = p.device_code;
      s["device_token"] = p.device_token;
    }
    return s;
  }

  // Approves whether or not auto-approval has run yet, and an empty org keeps the current
  // org_code. Returns false only for an unknown code, which route turns into a 404.
  bool approve(const std::string& code, const std::string& org) {
    std::lock_guard lock(mu_);
    auto it = pairings_.find(code);
    if (it == pairings_.end()) return false;
    it->second.approved = true;
    if (!org.empty()) it->second.org_code = org;
    log_line("Ma " + code + " duoc xac nhan cho co quan " + it->second.org_code);
    return true;
  }

  // Lists every pairing, approved ones included, in ascending code order because pairings_ is a
  // std::map.
  ordered_json pending_pairings() const {
    std::lock_guard lock(mu_);
    ordered_json list = ordered_json::array();
    for (const auto& [code, p] : pairings_) {
      list.push_back({{"code", code}, {"status", p.approved ? "approved" : "pending"}, {"org_code", p.org_code}});
    }
    return list;
  }

  // 409 for a batch seen before, as a real backend does.
  std::pair<int, ordered_json> sync_batch(const ordered_json& body) {
    std::lock_guard lock(mu_);
    const std::string batch = body.value("batch_id", std::string());
    // An empty or missing batch_id is never recorded, so such batches are always accepted. A
    // non-empty id is refused on every later send, even if its tickets differ.
    if (!batch.empty() && !batches_.insert(batch).second) {
      return {409, {{"success", false}, {"error", "Lô đã được ghi nhận"}}};
    }
    ordered_json ids = ordered_json::array();
    // Echoes the local_id of each ticket that has one. Tickets without one, and a missing or
    // non-array tickets member, are skipped, so synced_count can be 0.
    if (body.contains("tickets") && body["tickets"].is_array()) {
      for (const auto& t : body["tickets"]) {
        if (t.contains("local_id")) ids.push_back(t["local_id"]);
      }
    }
    return {200, {{"success", true}, {"synced_local_ids", ids}, {"synced_count", ids.size()}}};
  }

  const Options& options() const { return options_; }

 private:
  Options options_;
  mutable std::mutex mu_;
  // Last number issued per ticket prefix.
  std::map<std::string, int> sequence_;
  std::vector<Ticket> tickets_;
  // Most recent calls first, at most 8.
  std::vector<Ticket> called_;
  std::map<std::string, Pairing> pairings_;
  // Every non-empty batch_id accepted so far, used for the 409 check.
  std::set<std::string> batches_;
};

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// Splits on '/' and drops empty segments, so "/api//v1/" gives {"api", "v1"} and "/" gives an
// empty list.
std::vector<std::string> split_path(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : path) {
    if (c == '/') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

// Compares extensions case-sensitively, so ".HTML" falls through to application/octet-stream.
std::string content_type_for(const fs::path& p) {
  const std::string ext = p.extension().string();
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".js") return "text/javascript; charset=utf-8";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  if (ext == ".ico") return "image/x-icon";
  if (ext == ".json") return "application/json";
  return "application/octet-stream";
}

// Every response carries no-store so pages are refetched, and mirrors the request's keep-alive.
// prepare_payload sets Content-Length from the body.
Response make(const Request& req, http::status status, std::string body, std::string type) {
  Response res{status, req.version()};
  res.set(http::field::server, "zav-demo-server");
  res.set(http::field::content_type, type);
  res.set(http::field::cache_control, "no-store");
  res.keep_alive(req.keep_alive());
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

// Casts the plain int to Beast's status enum, so callers can pass codes such as 201 or 409
// directly.
Response json(const Request& req, int status, const ordered_json& body) {
  return make(req, static_cast<http::status>(status), zav::to_wire_json(body, false), "application/json; charset=utf-8");
}

// Reads the whole file in binary, and a file that cannot be opened becomes a plain-text 404. The
// type comes from the resolved name, so /favicon.ico, served from favicon.svg, goes out as
// image/svg+xml.
Response file(const Request& req, const Options& o, const std::string& relative) {
  const fs::path path = fs::path(o.root) / relative;
  std::ifstream in(path, std::ios::binary);
  if (!in) return make(req, http::status::not_found, "Không tìm thấy", "text/plain; charset=utf-8");
  std::ostringstream os;
  os << in.rdbuf();
  return make(req, http::status::ok, os.str(), content_type_for(path));
}

// Any parse failure yields an empty object, so callers' value() lookups fall back to defaults. For
// example, an unparsable ticket request issues a ticket in the first category.
ordered_json parse_body(const Request& req) {
  try {
    return zav::parse_json(req.body());
  } catch (...) {
    return ordered_json::object();
  }
}

// Matches routes in order against the path, with the query string cut off, and treats HEAD as GET.
// A request that matches nothing, including a known path with the wrong method, ends in the JSON
// 404 at the bottom.
Response route(DemoState& state, const Request& req) {
  std::string target(req.target());
  const std::string path = target.substr(0, target.find('?'));
  const auto parts = split_path(path);
  const bool get = req.method() == http::verb::get || req.method() == http::verb::head;
  const bool post = req.method() == http::verb::post;
  const Options& o = state.options();

  // Pages.
  if (get && path == "/") return file(req, o, "index.html");
  // A bare /kiosk serves the pairing portal, while /{org}/kiosk below serves the kiosk page
  // itself.
  if (get && parts.size() == 1 && parts[0] == "kiosk") return file(req, o, "portal.html");
  if (get && parts.size() == 1 && parts[0] == "tv") return file(req, o, "tv.html");
  if (get && parts.size() == 1 && parts[0] == "admin") return file(req, o, "admin.html");
  // Any first segment is accepted as the org and never read, so every organisation gets the same
  // page.
  if (get && parts.size() == 2 && parts[1] == "kiosk") return file(req, o, "kiosk.html");
  if (get && parts.size() == 2 && parts[1] == "tv") return file(req, o, "tv.html");
  // Matches /{org}/track/{number}, the form that take_ticket writes into qr_url.
  if (get && parts.size() == 3 && parts[1] == "track") return file(req, o, "track.html");
  // Only one level under /static is served, so /static/a/b.js falls through to the 404. A name
  // containing ".." gets a 400.
  if (get && parts.size() == 2 && parts[0] == "static") {
    if (parts[1].find("..") != std::string::npos) return make(req, http::status::bad_request, "", "text/plain");
    return file(req, o, parts[1]);
  }
  if (get && path == "/favicon.ico") return file(req, o, "favicon.svg");

  // The station's backend endpoints.
  if (parts.size() >= 3 && parts[0] == "api" && parts[1] == "v1") {
    const std::string area = parts[2];
    // Only config and tickets use the org segment; every org sees the same board.
    if (get && area == "orgs" && parts.size() == 5 && parts[4] == "config") return json(req, 200, state.org_config(parts[3]));
    if (get && area == "orgs" && parts.size() == 5 && parts[4] == "board") return json(req, 200, state.board());
    if (post && area == "orgs" && parts.size() == 5 && parts[4] == "tickets") {
      const auto body = parse_body(req);
      // Answers 201, and a missing category_id becomes the empty string, which means the first
      // category.
      return json(req, 201, state.take_ticket(parts[3], body.value("category_id", std::string())));
    }
    // Heartbeats and error reports are only acknowledged; their bodies appear nowhere but the
    // request log.
    if (post && area == "devices" && parts.size() == 4 && parts[3] == "heartbeat") {
      return json(req, 200, {{"success", true}, {"message", "Đã nhận nhịp tim"}});
    }
    if (post && area == "devices" && parts.size() == 4 &&
        (parts[3] == "report-print-error" || parts[3] == "report-scanner-error")) {
      return json(req, 200, {{"success", true}, {"message", "Đã ghi nhận sự cố"}});
    }
    // POST /api/v1/devices/pairing/start. The GET below has the same five segments but treats
    // parts[4] as a code, so a GET on .../pairing/start gets the unknown-code 404.
    if (post && area == "devices" && parts.size() == 5 && parts[3] == "pairing" && parts[4] == "start") {
      return json(req, 201, state.start_pairing());
    }
    if (get && area == "devices" && parts.size() == 5 && parts[3] == "pairing") {
      if (auto s = state.pairing_status(parts[4])) return json(req, 200, *s);
      return json(req, 404, {{"status", "unknown"}, {"error", "Mã ghép đôi không tồn tại"}});
    }
    if (get && area == "devices" && parts.size() == 4 && parts[3] == "pairings") {
      return json(req, 200, state.pending_pairings());
    }
    // POST /api/v1/devices/pairing/{code}/approve, with an optional org_code in the JSON body.
    if (post && area == "devices" && parts.size() == 6 && parts[3] == "pairing" && parts[5] == "approve") {
      const auto body = parse_body(req);
      if (state.approve(parts[4], body.value("org_code", std::string()))) return json(req, 200, {{"success", true}});
      return json(req, 404, {{"success", false}, {"error", "Mã ghép đôi không tồn tại"}});
    }
    if (post && area == "tickets" && parts.size() == 4 && parts[3] == "batch-sync-offline") {
      // Passes through the status that sync_batch chose, 200 or 409.
      auto [status, body] = state.sync_batch(parse_body(req));
      return json(req, status, body);
    }
    // Always reports no update, so a station checking here is never offered a download.
    if (get && area == "apps" && parts.size() == 4 && parts[3] == "check-update") {
      return json(req, 200,
                  {{"success", true}, {"has_update", false}, {"latest_version", "1.0.122"}, {"download_url", ""},
                   {"file_name", ""}, {"sha256", ""}, {"release_notes", "Bản demo không có bản cập nhật"}});
    }
  }
  return json(req, 404, {{"success", false}, {"error", "Không tìm thấy " + path}});
}

// Notes only whether the device token header is present, never its value. Bodies over 600 bytes
// are cut to 600 plus "...".
void log_request(const Request& req, int status) {
  std::string line = std::string(req.method_string()) + " " + std::string(req.target()) + " -> " + std::to_string(status);
  if (auto token = req.find("X-Device-Token"); token != req.end()) line += " [X-Device-Token co]";
  if (!req.body().empty()) {
    std::string body = req.body();
    if (body.size() > 600) body = body.substr(0, 600) + "...";
    line += " " + body;
  }
  log_line(line);
}

// Handles one connection on its own thread, request after request, until a read or write fails or
// keep-alive ends. The buffer lives across iterations because it may already hold bytes of the
// next request.
void serve(DemoState& state, tcp::socket socket) {
  beast::error_code ec;
  beast::flat_buffer buffer;
  for (;;) {
    Request req;
    http::read(socket, buffer, req, ec);
    if (ec) break;
    Response res;
    // A throw while routing becomes a 500 JSON carrying the message, so a bad request does not end
    // the connection thread.
    try {
      res = route(state, req);
    } catch (const std::exception& e) {
      res = json(req, 500, {{"success", false}, {"error", e.what()}});
    }
    const std::string target(req.target());
    // Pages and their files are many and dull; the API calls are what the station sends.
    if (target.rfind("/api/", 0) == 0 || res.result_int() >= 400) log_request(req, res.result_int());
    http::write(socket, res, ec);
    if (ec || !res.keep_alive()) break;
  }
  // Half-closes the sending side so the client sees the end of the stream; the error is ignored.
  socket.shutdown(tcp::socket::shutdown_send, ec);
}

// Checked by the caller thread between its 100 ms sleeps.
std::atomic<bool> g_stop{false};

}  // namespace

// Defaults the page folder to "demo" beside the executable and refuses to start if kiosk.html is
// missing there. It then binds the loopback address, starts the call-next thread and accepts
// forever, giving each connection a detached thread that shares one DemoState.
int main(int argc, char** argv) {
  Options o;
  const fs::path exe_dir = fs::path(zav::platform::executable_path()).parent_path();
  o.root = (exe_dir / "demo").string();
  CLI::App app{"ZAV demo frontend server (127.0.0.1)"};
  app.add_option("--port", o.port, "Cổng lắng nghe (mặc định 8765)");
  app.add_option("--root", o.root, "Thư mục trang demo");
  app.add_option("--approve-after", o.approve_after,
                 "Tự động xác nhận mã ghép đôi sau số giây này (-1: chỉ xác nhận tại /admin)");
  app.add_option("--poll-hardware-ms", o.poll_hardware_ms,
                 "Trang kiosk gọi get_hardware_status theo chu kỳ này (đo bộ nhớ; 0: tắt)");
  CLI11_PARSE(app, argc, argv);

  if (!fs::exists(fs::path(o.root) / "kiosk.html")) {
    std::cerr << "[DEMO] Khong tim thay trang demo trong " << o.root << std::endl;
    return 1;
  }
  try {
    asio::io_context io;
    // With --port 0 the system picks a free port, and the log line reads the real one back from
    // local_endpoint.
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), o.port));
    DemoState state(o);
    log_line("May chu demo: http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "  (trang: " +
             o.root + ")");
    // Every 15 seconds (150 sleeps of 100 ms) calls the oldest waiting ticket. The short sleeps
    // let it notice g_stop within 100 ms.
    std::thread caller([&] {
      while (!g_stop) {
        for (int i = 0; i < 150 && !g_stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        state.call_next();
      }
    });
    // The detached threads hold references to state, which stays valid because the accept loop
    // below never returns normally.
    caller.detach();
    for (;;) {
      tcp::socket socket(io);
      acceptor.accept(socket);
      // std::ref makes every connection work on the same DemoState rather than a copy.
      std::thread(serve, std::ref(state), std::move(socket)).detach();
    }
  } catch (const std::exception& e) {
    std::cerr << "[DEMO] Loi: " << e.what() << std::endl;
    return 1;
  }
}
