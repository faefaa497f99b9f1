#pragma once
// The start-with-the-user-session entry: one named command per program.
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace zav::platform {

// Errors (the entry store cannot be opened or written) are thrown as std::runtime_error.
class AutostartStore {
 public:
  virtual ~AutostartStore() = default;
  // The command stored under name; nullopt when there is none.
  virtual std::optional<std::string> read(const std::string& name) = 0;
  virtual void write(const std::string& name, const std::string& command) = 0;
  // Removes the entry; returns false when there was none.
  virtual bool remove(const std::string& name) = 0;
  // Where the entry lives, for messages ("Registry HKCU\...\Run", a file path).
  virtual std::string location() const = 0;
};

// Windows: the HKCU Run key. Linux: an XDG autostart entry "<name>.desktop" in the
// user's autostart folder.
std::unique_ptr<AutostartStore> make_system_autostart_store();

class MemoryAutostartStore final : public AutostartStore {
 public:
  std::optional<std::string> read(const std::string& name) override;
  void write(const std::string& name, const std::string& command) override;
  bool remove(const std::string& name) override;
  std::string location() const override { return "memory"; }

  bool fail = false;  // every operation throws while set
  std::map<std::string, std::string> entries;
};

}  // namespace zav::platform
