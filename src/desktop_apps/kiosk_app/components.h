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
  // Not linked into the station yet: its operations answer the absent records.
  bool updater = false;         // ZavAppUpdater
  bool secure_storage = true;   // save_secure_json / load_secure_json
};

OptionalComponents optional_components();
void set_optional_components(const OptionalComponents& components);

// Records which components this build carries and logs the absent ones.
void load_optional_components();

}  // namespace zav
