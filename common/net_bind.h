#pragma once
// The one way the network layer claims a port for a listener: on every local IPv4 address,
// with the option the system wants for it (common/platform/socket_options.h). Internal to
// common/net*.cpp.
#include <asio.hpp>
#include <system_error>

namespace tw::net::detail {

// Opens `socket` and binds it to `port`; the error of the step that failed.
std::error_code bindUdp(asio::ip::udp::socket& socket, int port);
// Opens `acceptor`, binds it to `port` and listens with `backlog`.
std::error_code listenTcp(asio::ip::tcp::acceptor& acceptor, int port, int backlog);

}  // namespace tw::net::detail
