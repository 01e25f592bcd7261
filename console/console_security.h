#pragma once
// The console's gatekeeping, kept free of the server so each rule can be
// checked alone: the secret that every request carries, and the names a
// request may use for the console (DNS rebinding and cross-site requests are
// refused by name).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vordic::console {

// size random bytes from the kernel, as lower-case hex; empty when the kernel
// cannot give them.
std::string RandomHex(std::size_t size);

// Compares in time that depends only on the lengths.
bool SameSecret(std::string_view a, std::string_view b);

// Where the console listens, and so which Host values name it.
class HostRule {
 public:
  // address as given to the server (an IPv4 or IPv6 literal, a host name, or
  // a wildcard address), port as bound.
  HostRule(std::string address, int port);

  // Whether address stays on this machine.
  bool Loopback() const { return loopback_; }
  // The host to print in the console's address (IPv6 in brackets).
  const std::string& UrlHost() const { return urlHost_; }
  // Whether host (a Host header) names the console. localAddress is the
  // address the connection came in on; it counts only when the console
  // listens on every address.
  bool AllowsHost(std::string_view host, std::string_view localAddress) const;
  // Whether origin (an Origin header) is the console's own, for a request
  // whose Host header was host.
  static bool AllowsOrigin(std::string_view origin, std::string_view host);

 private:
  std::string port_;
  bool loopback_ = false, wildcard_ = false;
  std::string urlHost_;
  std::vector<std::string> names_;  // host:port, lower case
};

// Whether address is a loopback name or literal (127.0.0.0/8, ::1, localhost).
bool IsLoopbackAddress(std::string_view address);

}  // namespace vordic::console
