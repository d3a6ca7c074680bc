#include "companion/glib_session_bus.h"

// GLib's headers only: Qt's keyword macros would clash with them.
#include <gio/gio.h>

#include "companion/secret_service_store.h"

namespace qm::test {

void openGlibSessionBus() {
  if (GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    g_dbus_connection_set_exit_on_close(session, FALSE);
    g_object_unref(session);
  }
}

void closeGlibSessionBus() {
  SecretServiceStore::disconnect();
  if (GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    g_dbus_connection_close_sync(session, nullptr, nullptr);
    g_object_unref(session);
  }
}

}  // namespace qm::test
