#pragma once

#include <cstdint>

namespace fuzz {

// Sends every TCP connection of the process, whatever address it names, to
// the given ports of the loopback, and resolves every host name to the
// loopback without asking a name server. Qt reaches loopback and "localhost.*"
// hosts past the application proxy, so a proxy alone would let a fuzzed
// redirect reach the machine's own services or a name server. Port 0 leaves
// connections alone; ipv6Port 0 sends IPv6 connections to ipv4Port through
// the v4-mapped loopback.
void routeConnectionsTo(uint16_t ipv4Port, uint16_t ipv6Port);

// Connections made so far to another address than the one they landed on.
int reroutedConnections();

} // namespace fuzz
