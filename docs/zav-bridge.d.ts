// Type declarations for pages shown by ZAV Kiosk Station.
//
// The kiosk window gives its page `window.zav.api`: every operation of the station,
// called with positional arguments, returns a Promise of the operation's JSON answer.
// The object exists before the page's first script runs; `window` receives a
// `zavready` event once (at DOMContentLoaded), and `window.zav.ready` is true from
// then on. Only pages served from the station's configured frontend server may call;
// any other origin is answered `{ success: false, error: "..." }`. The TV window has
// no bridge: check `window.zav` before use.
//
// Include with `/// <reference path="zav-bridge.d.ts" />` or list the file in tsconfig.

export {};

declare global {
  /** Answer of most operations: `success` and, on failure, a Vietnamese `error` or `message`. */
  interface ZavResult {
    success: boolean;
    error?: string;
    message?: string;
    [key: string]: unknown;
  }

  type ZavHardwareStatus = "NORMAL" | "PAPER_EMPTY" | "COVER_OPEN" | "PAPER_JAM" | "OFFLINE" | "ERROR";

  /** A ticket handed to print_ticket / issue_offline_ticket. Every member is optional. */
  interface ZavTicketPayload {
    ticket_number?: string;
    org_name?: string;
    organization_name?: string;
    category_name?: string;
    category_id?: string;
    priority_type?: string;
    waiting_ahead?: number;
    created_at?: string;
    counter_name?: string;
    target_counter_name?: string;
    counter_code?: string;
    priority_text?: string;
    citizen_name?: string;
    qr_url?: string;
    qr_data?: string;
    template?: Record<string, unknown>;
    ticket_template?: Record<string, unknown>;
    [key: string]: unknown;
  }

  interface ZavScreen {
    index: number;
    label: string;
    width: number;
    height: number;
    x: number;
    y: number;
    is_primary: boolean;
  }

  interface ZavScreensInfo {
    count: number;
    screens: ZavScreen[];
    kiosk_screen_index: number;
    tv_screen_index: number;
    tv_active: boolean;
    tv_auto_start: boolean;
    autostart_enabled: boolean;
  }

  interface ZavScreenMapping extends ZavResult {
    kiosk_screen_index: number;
    tv_screen_index: number;
    tv_auto_start: boolean;
  }

  interface ZavKioskConfig {
    org_code: string;
    device_code: string;
    server_url: string;
    device_token: string;
    paired: boolean;
  }

  interface ZavPrinterStatus extends ZavResult {
    ready: boolean;
    hardware_status: ZavHardwareStatus | "UNKNOWN";
    printer_name?: string;
  }

  interface ZavHardwareOverview extends ZavResult {
    embedded: boolean;
    connected: boolean;
    printers: { name: string; is_default: boolean; driver: string; port: string; type: string }[];
    default_printer: string;
    com_ports: { device: string; description: string }[];
    hardware_status: ZavHardwareStatus;
    printer_ready: boolean;
    scanner_status: "NORMAL" | "DISCONNECTED";
    scanner_ready: boolean;
  }

  interface ZavUpdateCheck extends ZavResult {
    has_update: boolean;
    latest_version?: string;
    download_url?: string;
    file_name?: string;
    sha256?: string;
  }

  /** The operations of the station. */
  interface ZavApi {
    get_app_version_info(): Promise<{ app_code: string; app_name: string; current_version: string; is_frozen: boolean }>;
    check_for_updates(): Promise<ZavUpdateCheck>;
    perform_app_update(): Promise<ZavResult>;
    toggle_tv_screen(): Promise<{ active: boolean; message: string }>;
    get_screens_info(): Promise<ZavScreensInfo>;
    set_screen_mapping(kiosk_screen_index: number, tv_screen_index: number, tv_auto_start?: boolean | null): Promise<ZavScreenMapping>;
    swap_screens(): Promise<ZavScreenMapping>;
    toggle_kiosk_fullscreen(): Promise<{ fullscreen: boolean }>;
    minimize_kiosk(): Promise<{ success: boolean }>;
    get_kiosk_config(): Promise<ZavKioskConfig>;
    get_config(): Promise<ZavKioskConfig>;
    save_pairing_config(org_code: string, device_code?: string, server_url?: string, device_token?: string): Promise<{ success: boolean }>;
    reset_pairing(): Promise<ZavResult>;
    reload_kiosk(hard?: boolean): Promise<ZavResult>;
    reload_tv(hard?: boolean): Promise<ZavResult>;
    reload_all(hard?: boolean): Promise<{ success: boolean; kiosk: ZavResult; tv: ZavResult }>;
    get_autostart_status(): Promise<{ enabled: boolean; error?: string }>;
    set_autostart_enabled(enable: boolean): Promise<{ success: boolean; enabled: boolean; error?: string }>;
    toggle_autostart(): Promise<{ success: boolean; enabled: boolean; error?: string }>;
    get_printer_status(): Promise<ZavPrinterStatus>;
    get_hardware_status(): Promise<ZavHardwareOverview>;
    print_ticket(payload: ZavTicketPayload): Promise<ZavResult>;
    issue_offline_ticket(payload: ZavTicketPayload): Promise<ZavResult>;
    issue_ticket(category_id?: string, priority_type?: string): Promise<ZavResult>;
    get_offline_stats(): Promise<{ success: boolean; unsynced_count: number; file_path?: string; error?: string }>;
    sync_offline_now(): Promise<ZavResult>;
    test_print(printer_name?: string): Promise<ZavResult>;
    /** Closes both windows and ends the program; the answer arrives first. */
    exit_kiosk_app(): Promise<{ success: boolean }>;
    /** Operations of later versions are reachable by name too. */
    [operation: string]: (...args: any[]) => Promise<any>;
  }

  interface ZavBridge {
    readonly api: ZavApi;
    /** True once `zavready` has been dispatched. */
    readonly ready: boolean;
  }

  interface ZavCccdScan {
    event: "CCCD_SCANNED";
    result: Record<string, unknown>;
    raw_qr: string;
  }

  interface ZavScannerStatus {
    event: "SCANNER_STATUS_CHANGED";
    status: "NORMAL" | "DISCONNECTED";
    error?: string;
  }

  interface Window {
    /** Present in the kiosk window only. */
    readonly zav?: ZavBridge;
    /** Hooks the station calls when the page defines them. */
    __onPrinterStatusChanged?: (data: unknown) => void;
    __onCccdScanned?: (data: ZavCccdScan) => void;
    __onScannerStatusChanged?: (data: ZavScannerStatus) => void;
    /** Called by the station to let the page play sound without a user gesture. */
    __unlockAudio?: () => unknown;
  }

  interface WindowEventMap {
    zavready: Event;
    zav_desktop_tv_changed: CustomEvent<{ active: boolean }>;
    zav_update_available: CustomEvent<ZavUpdateCheck>;
    zav_update_progress: CustomEvent<{ progress: number; downloaded: number; total: number }>;
  }
}
