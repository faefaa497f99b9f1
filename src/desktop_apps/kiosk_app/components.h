#pragma once
// The station's optional components. Each is recorded at start-up as available or
// absent; the users of an absent one answer their failure records instead.
namespace zav {

struct OptionalComponents {
  bool printer_drivers = true;  // WindowsPrinterDriver, PrinterManager
  bool ticket_generator = true; // EscPosGenerator
  bool com_port_lister = true;  // list_available_com_ports
  bool agent_config = true;     // AgentConfig
  bool offline_store = true;    // OfflineManager
  bool updater = true;          // ZavAppUpdater
  bool secure_storage = true;   // save_secure_json / load_secure_json
};

OptionalComponents optional_components();
void set_optional_components(const OptionalComponents& components);

// Records which components this build carries and logs the absent ones
// ("Không thể import ZavAppUpdater: %s" when the updater cannot be set up).
void load_optional_components();

}  // namespace zav
