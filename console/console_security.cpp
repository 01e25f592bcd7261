/*
 * Supplies the console's secret and address checks: random hex keys, a comparison for keys and
 * tokens, loopback detection, and HostRule, which decides which Host headers and Origins reach the
 * console. A HostRule is built once from the listen address and port. It precomputes the accepted
 * "name:port" strings, so AllowsHost is a lowercase lookup. For a wildcard listener, AllowsHost
 * also accepts the literal local address the connection arrived on.
 */
#include "console/console_security.h"

#include <arpa/inet.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vordic::console {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool IsIpv6Literal(std::string_view s) {
  in6_addr a{};
  return inet_pton(AF_INET6, std::string(s).c_str(), &a) == 1;
}

bool IsWildcard(std::string_view s) { return s == "0.0.0.0" || s == "::"; }

// An address as it appears in a Host header: IPv6 in brackets, an IPv4
// address that came over an IPv6 socket as plain IPv4.
std::string HostForm(std::string_view address) {
  constexpr std::string_view mapped = "::ffff:";
  std::string a = Lower(address);
  if (a.rfind(mapped, 0) == 0 && a.find('.') != std::string::npos) return a.substr(mapped.size());
  if (a.find(':') != std::string::npos) return "[" + a + "]";
  return a;
}

}  // namespace

// Loops on getrandom until all bytes are filled and retries only on EINTR. Any other failure
// returns an empty string, which JoinPage treats as no key. The result has twice as many
// characters as bytes: 16 bytes give 32 hex digits.
std::string RandomHex(std::size_t size) {
  std::string bytes(size, '\0');
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = getrandom(bytes.data() + got, size - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size * 2);
  for (const unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 0xF];
  }
  return hex;
}

// Unequal lengths fail at once. Otherwise every byte pair is ORed into diff, so the loop runs the
// full length wherever a mismatch sits.
bool SameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool IsLoopbackAddress(std::string_view address) {
  const std::string a = Lower(address);
  if (a == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, a.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, a.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) return v6.s6_addr[12] == 127;
  }
  return false;
}

HostRule::HostRule(std::string address, int port) : port_(std::to_string(port)) {
  address = Lower(address);
  loopback_ = IsLoopbackAddress(address);
  wildcard_ = IsWildcard(address);
  if (loopback_ || wildcard_) {
    for (const char* name : {"127.0.0.1", "localhost", "[::1]"}) names_.push_back(std::string(name) + ":" + port_);
  }
  if (wildcard_) {
    urlHost_ = address == "::" ? "[::1]" : "127.0.0.1";
  } else if (address == "localhost") {
    urlHost_ = "127.0.0.1";
  } else {
    urlHost_ = IsIpv6Literal(address) ? "[" + address + "]" : address;
    names_.push_back(urlHost_ + ":" + port_);
  }
  // Port 80 is also accepted bare: dropping the last three characters turns "localhost:80" into
  // "localhost".
  if (port == 80) {
    const std::size_t n = names_.size();
    for (std::size_t i = 0; i < n; ++i) names_.push_back(names_[i].substr(0, names_[i].size() - 3));
  }
}

bool HostRule::AllowsHost(std::string_view host, std::string_view localAddress) const {
  const std::string h = Lower(host);
  if (std::find(names_.begin(), names_.end(), h) != names_.end()) return true;
  // Listening everywhere, the console is named by whichever address the
  // browser reached it on: a literal address, never a name a page could
  // point at another machine.
  if (wildcard_ && !localAddress.empty()) {
    const std::string own = HostForm(localAddress);
    return h == own + ":" + port_ || (port_ == "80" && h == own);
  }
  return false;
}

bool HostRule::AllowsOrigin(std::string_view origin, std::string_view host) {
  return !host.empty() && Lower(origin) == "http://" + Lower(host);
}

}  // namespace vordic::console
