// The application on Linux: the host around the application's own entry.
#include "app/entry.h"
#include "host/program/composition_root.h"

int main(int argc, char** argv) { return host::runHost(argc, argv, app::run); }
