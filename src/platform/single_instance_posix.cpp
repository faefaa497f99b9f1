// Instance lock on Linux: flock on "<temp>/<app_id>.lock", and a UNIX socket
// "<temp>/<app_id>.sock" on which the first copy hears "raise" from later ones.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/env.h"
#include "platform/single_instance.h"

namespace zav::platform {
namespace {

// Never destroyed: the listener may still serve a request while the process exits.
struct RaiseHandler {
  std::mutex mu;
  std::function<bool()> fn;
};
RaiseHandler& raise_handler() {
  static RaiseHandler* h = new RaiseHandler();
  return *h;
}

std::string socket_path(const std::string& app_id) {
  return (std::filesystem::path(temp_dir()) / (app_id + ".sock")).string();
}

bool fill_address(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Keeps a descriptor off 0..2: with standard output closed, the lock file or the
// socket would otherwise become "standard output" and catch console lines.
int above_std_streams(int fd) {
  if (fd < 0 || fd > 2) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

void set_io_timeout(int fd, int seconds) {
  timeval tv{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
}

// The first copy's ear for raise requests.
class RaiseListener {
 public:
  explicit RaiseListener(std::string path) : path_(std::move(path)) {}
  ~RaiseListener() { stop(); }

  bool start() {
    sockaddr_un addr;
    if (!fill_address(path_, addr)) return false;
    if (::pipe2(wake_, O_CLOEXEC) != 0) return false;
    for (int& w : wake_) w = above_std_streams(w);
    fd_ = above_std_streams(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd_ < 0 || wake_[0] < 0 || wake_[1] < 0) return false;
    // Whoever held the lock before us has gone; its socket file is stale.
    ::unlink(path_.c_str());
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
    bound_ = true;
    ::chmod(path_.c_str(), 0600);
    if (::listen(fd_, 4) != 0) return false;
    thread_ = std::thread([this] { loop(); });
    return true;
  }

  void stop() {
    if (thread_.joinable()) {
      const char b = 0;
      while (::write(wake_[1], &b, 1) < 0 && errno == EINTR) {
      }
      thread_.join();
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (bound_) ::unlink(path_.c_str());
    bound_ = false;
    for (int& w : wake_) {
      if (w >= 0) ::close(w);
      w = -1;
    }
  }

 private:
  void loop() {
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      const int conn = above_std_streams(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
      if (conn < 0) continue;
      serve(conn);
      ::close(conn);
    }
  }

  static void serve(int conn) {
    // A silent client must not hold up later ones for long.
    set_io_timeout(conn, 1);
    char buf[16];
    const ssize_t n = ::recv(conn, buf, sizeof buf, 0);
    if (n < 5 || std::memcmp(buf, "raise", 5) != 0) return;
    bool raised = false;
    std::function<bool()> handler;
    {
      std::lock_guard lock(raise_handler().mu);
      handler = raise_handler().fn;
    }
    if (handler) {
      try {
        raised = handler();
      } catch (...) {
      }
    }
    write_all(conn, raised ? "1\n" : "0\n", 2);
  }

  std::string path_;
  int fd_ = -1;
  int wake_[2] = {-1, -1};
  bool bound_ = false;
  std::thread thread_;
};

}  // namespace

struct InstanceLock::Impl {
  std::string app_id;
  int fd = -1;
  std::unique_ptr<RaiseListener> listener;
};

InstanceLock::InstanceLock(std::string app_id) : impl_(std::make_unique<Impl>()) {
  impl_->app_id = std::move(app_id);
}

InstanceLock::~InstanceLock() {
  impl_->listener.reset();
  if (impl_->fd >= 0) ::close(impl_->fd);
}

bool InstanceLock::acquire() noexcept {
  if (impl_->fd >= 0) return true;
  try {
    const std::string path = instance_lock_path(impl_->app_id);
    // No truncating open and no following links: the path is guessable in a shared
    // folder, so it must not become a way to clobber another file.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    fd = above_std_streams(fd);
    if (fd < 0) return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      return false;
    }
    impl_->fd = fd;
    // The holder's pid, for people looking at the file; nobody reads it back.
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0) {
      [[maybe_unused]] const ssize_t w = ::pwrite(fd, pid.data(), pid.size(), 0);
    }
    auto listener = std::make_unique<RaiseListener>(socket_path(impl_->app_id));
    if (listener->start()) impl_->listener = std::move(listener);
    return true;
  } catch (...) {
    return false;
  }
}

void InstanceLock::release() noexcept {}

bool InstanceLock::held() const noexcept { return impl_->fd >= 0; }

std::string InstanceLock::name() const { return instance_lock_path(impl_->app_id); }

std::string instance_lock_path(const std::string& app_id) {
  return (std::filesystem::path(temp_dir()) / (app_id + ".lock")).string();
}

std::string instance_mutex_name(const std::string& app_id) { return "Local\\" + app_id + "_SingleInstanceMutex"; }

void set_instance_raise_handler(std::function<bool()> handler) {
  std::lock_guard lock(raise_handler().mu);
  raise_handler().fn = std::move(handler);
}

bool raise_running_instance(const std::string& app_id, const std::string& search_text) {
  (void)search_text;  // the running copy knows its own window
  sockaddr_un addr;
  if (!fill_address(socket_path(app_id), addr)) return false;
  const int fd = above_std_streams(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd < 0) throw std::runtime_error(std::strerror(errno));
  bool raised = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    set_io_timeout(fd, 3);
    write_all(fd, "raise\n", 6);
    char buf[4];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    raised = n > 0 && buf[0] == '1';
  }
  ::close(fd);
  return raised;
}

namespace {
constexpr gint kTimedOut = 1;

gboolean close_notice(gpointer dialog) {
  gtk_dialog_response(GTK_DIALOG(dialog), kTimedOut);
  return G_SOURCE_REMOVE;
}
}  // namespace

bool show_notice_box(const std::string& title, const std::string& body, int timeout_ms) {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!x11 || !*x11) && (!wayland || !*wayland)) return false;
  if (!gtk_init_check(nullptr, nullptr)) return false;
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", body.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  guint source = 0;
  if (timeout_ms > 0) source = g_timeout_add(static_cast<guint>(timeout_ms), close_notice, dialog);
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  // The timer removed itself when it fired; otherwise it must not fire on a freed dialog.
  if (source != 0 && response != kTimedOut) g_source_remove(source);
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
  return true;
}

bool console_output_available() noexcept { return ::fcntl(STDOUT_FILENO, F_GETFD) != -1; }

}  // namespace zav::platform
