// A blocking IPv4 TCP connection: whole writes, exact reads, and a shutdown that wakes a
// reader blocked on another thread before the descriptor is closed.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace host {

class TcpStream {
 public:
  // Connects to `ip` (dotted IPv4) and `port` with keep-alive on, with the system's own
  // connect wait. Fails with an OSError naming the address and the system's reason.
  TcpStream(const std::string& ip, int port);
  // Takes an accepted connection's descriptor.
  explicit TcpStream(int descriptor);
  ~TcpStream();
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;

  // Writes every byte; fails with an OSError when the connection is broken or shut down.
  void write_all(std::string_view bytes);
  // Reads exactly `size` bytes into `into`; false when the peer closed the connection, a
  // read failed or the stream was shut down before they all came.
  bool read_exact(char* into, size_t size);
  // Ends both directions; a read blocked on another thread returns. Safe to call again
  // and from any thread.
  void shutdown();
  // Sends every write at once rather than gathering small ones.
  void set_no_delay();

 private:
  std::atomic<int> descriptor_;
};

// True for a dotted IPv4 address in 127.0.0.0/8.
bool is_loopback_ipv4(const std::string& ip);

}  // namespace host
