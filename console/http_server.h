#pragma once
// The console's HTTP/1.1 server, on Boost.Beast over one Asio thread.
//
// Whoever can reach the port can open connections, so none of them costs a
// thread while it is idle or slow: every socket is read and written from one
// network thread, and only a request whose header has been admitted goes on
// to a worker. A header is read within a fixed size (which also bounds how
// many fields it may have) and a short deadline from its first byte; the
// connections are bounded in all and per client address, and when there is
// no room the oldest connection still waiting for an unadmitted header gives
// way, so a request that carries a valid credential always gets in.
// Pipelined requests are answered one after another, in order.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vordic::console {

struct HttpRequest {
  std::string method;  // as sent: GET, POST, ...
  std::string target;  // as sent: path and query
  std::string path;    // percent-decoded, without the query
  std::string query;   // as sent, after '?'
  // Field names in lower case, in the order they came.
  std::vector<std::pair<std::string, std::string>> fields;
  std::string body;
  std::string localAddress;   // the address the connection came in on
  std::string remoteAddress;  // the client's

  // The first field of that name (lower case), or null.
  const std::string* Field(std::string_view name) const;
  std::size_t FieldCount(std::string_view name) const;
  // A query parameter, percent-decoded ('+' is a space); nullopt-like false
  // when absent.
  bool Param(std::string_view name, std::string* value) const;
};

// Undoes %XX escapes ('+' too, as a space, when plusIsSpace). False for a
// broken escape or an escaped NUL, which no name here may hold.
bool PercentDecode(std::string_view in, bool plusIsSpace, std::string* out);

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool close = false;  // close the connection once sent
  // A stream (server-sent events): once the header has gone out, called on a
  // worker again and again; it appends the next piece to out (it may wait a
  // little for one) and returns false to end the stream. ended runs once when
  // the stream is over, however it ended.
  std::function<bool(std::string& out)> stream;
  std::function<void()> ended;

  void Set(std::string_view name, std::string value);
  bool Has(std::string_view name) const;
};

struct HttpLimits {
  std::size_t connections = 256;
  std::size_t connectionsPerAddress = 64;
  std::size_t headerBytes = 16 * 1024;  // request line and fields together
  std::size_t bodyBytes = 64 * 1024;
  // From a request's first byte (or from the end of the last answer on a
  // kept connection) until its header and body are in.
  std::chrono::milliseconds requestDeadline{5000};
  std::chrono::milliseconds writeDeadline{10000};
  int workers = 24;
};

class HttpServer {
 public:
  enum class Admission {
    Refuse,   // answer with the response as filled, then close
    Answer,   // answer with the response as filled; the connection may stay
    Proceed,  // read the body and hand the request to a worker
  };
  // On the network thread, once a header is in and before its body is read.
  // Must not wait. trusted: the request carries a valid credential, so its
  // connection never gives way to others.
  using Admit = std::function<Admission(const HttpRequest& head, HttpResponse& res, bool& trusted)>;
  // On a worker: the whole request.
  using Handle = std::function<void(const HttpRequest& req, HttpResponse& res)>;

  HttpServer();
  ~HttpServer();  // stops
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on address (an IP literal) and port (0: a free one). False with
  // the reason when it cannot.
  bool Start(const std::string& address, int port, const HttpLimits& limits, Admit admit, Handle handle,
             std::string* why);
  // Closes every connection at once, without waiting for any client, then
  // waits for the workers to return from the handlers they are in.
  void Stop();
  int Port() const;

  // For tests and the benchmark: connections open now.
  std::size_t OpenConnections() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace vordic::console
