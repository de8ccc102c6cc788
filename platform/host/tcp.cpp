/*
 * Connects or adopts an IPv4 socket and moves whole runs of bytes through it, repeating short or
 * interrupted calls until the count is met. Shutdown ends the traffic but leaves the descriptor
 * open until the destructor closes it, so a reader on another thread must have returned before the
 * stream is destroyed.
 */
#include "host/tcp.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/error.hpp"

namespace host {
namespace {

sockaddr_in ipv4_address(const std::string& ip, int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  // The cast above wraps a port out of range (65536 becomes 0), so the port as given is tested
  // here.
  if (port < 0 || port > 65535 || inet_pton(AF_INET, ip.c_str(), &address.sin_addr) != 1) {
    throw ValueError("not an IPv4 address and port: '{}' port {}", ip, port);
  }
  return address;
}

}  // namespace

bool is_loopback_ipv4(const std::string& ip) {
  in_addr address{};
  if (inet_pton(AF_INET, ip.c_str(), &address) != 1) return false;
  return (ntohl(address.s_addr) >> 24) == 127;
}

TcpStream::TcpStream(const std::string& ip, int port) : descriptor_(-1) {
  sockaddr_in address = ipv4_address(ip, port);
  int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (descriptor < 0) throw OSError("cannot make a TCP socket: {}", std::strerror(errno));
  int on = 1;
  ::setsockopt(descriptor, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // Saved first, as close may change errno. The close is needed here because a constructor that
    // throws runs no destructor.
    int reason = errno;
    ::close(descriptor);
    throw OSError("cannot connect to {}:{}: {}", ip, port, std::strerror(reason));
  }
  descriptor_ = descriptor;
}

TcpStream::TcpStream(int descriptor) : descriptor_(descriptor) {}

TcpStream::~TcpStream() {
  int descriptor = descriptor_.exchange(-1);
  if (descriptor >= 0) ::close(descriptor);
}

void TcpStream::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a broken connection into an EPIPE error instead of a SIGPIPE, which by
    // default ends the process.
    ssize_t sent = ::send(descriptor_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) throw OSError("cannot write to the connection: {}", std::strerror(errno));
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
}

bool TcpStream::read_exact(char* into, size_t size) {
  while (size > 0) {
    ssize_t got = ::recv(descriptor_, into, size, 0);
    if (got < 0 && errno == EINTR) continue;
    // Zero is the peer's end of stream; bytes already stored in `into` stay there.
    if (got <= 0) return false;
    into += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

void TcpStream::shutdown() { ::shutdown(descriptor_, SHUT_RDWR); }

void TcpStream::set_no_delay() {
  int on = 1;
  ::setsockopt(descriptor_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace host
