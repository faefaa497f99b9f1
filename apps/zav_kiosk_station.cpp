/*
 * Kiosk station program: main hands its arguments to zav::run_kiosk_app and returns that
 * function's result as the exit code.
 */
#include "desktop_apps/kiosk_app/entry.h"

int main(int argc, char** argv) { return zav::run_kiosk_app(argc, argv); }
