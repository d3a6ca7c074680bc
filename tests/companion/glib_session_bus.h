#pragma once
// GLib's own session-bus connection, which libsecret speaks over, in tests that give each test a
// private session bus (DBUS_SESSION_BUS_ADDRESS set before the first use).

namespace qm::test {

// Connects GLib to the session bus now and lets that bus go away later without GLib ending the
// process (its default for the session bus).
void openGlibSessionBus();
// Forgets libsecret's service and closes GLib's connection, so the next use connects anew.
void closeGlibSessionBus();

}  // namespace qm::test
