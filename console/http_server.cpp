/*
 * Serves HTTP/1.1 with Boost.Beast. One io_context thread accepts, reads and writes every socket,
 * and a WorkerPool runs the handlers and stream callbacks, whose results are posted back to that
 * thread. Each Connection goes from ReadNext to OnHeader, where the admit callback runs before any
 * body is read. It then goes through ReadBody if there is a body, Dispatch to a worker, and Write
 * or the chunked streaming path, and finally back to ReadNext or to Close. Impl holds the
 * connection list and per-address counts, which only the network thread touches. Stop posts the
 * closing of every connection to that thread, then drains the workers and joins it.
 */
#include "console/http_server.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <limits>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace vordic::console {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// Maps one hex digit of either case to 0 through 15, and any other byte to -1 so that the caller
// rejects the escape.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Rebuilds out from scratch in one pass, so on a false return out holds only what was decoded
// before the failure. For "a%2Fb" the digits give 2 * 16 + 15 = 47, which is '/', so out becomes
// "a/b".
bool PercentDecode(std::string_view in, bool plusIsSpace, std::string* out) {
  out->clear();
  out->reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c == '%') {
      // A '%' needs two more characters. For "ab%4" at i = 2, i + 2 = 4 >= 4, so a truncated
      // escape fails instead of reading past the end.
      if (i + 2 >= in.size()) return false;
      const int hi = HexValue(in[i + 1]), lo = HexValue(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      const char decoded = static_cast<char>(hi * 16 + lo);
      // An escape that decodes to NUL ends decoding with false.
      if (decoded == '\0') return false;
      *out += decoded;
      // Skips the two hex digits; the loop's ++i then moves past the escape.
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      *out += ' ';
    } else {
      *out += c;
    }
  }
  return true;
}

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  // Each byte goes through unsigned char before std::tolower, which is undefined for negative
  // values other than EOF.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// A few threads for the handlers, which may wait on the user-interface thread.
class WorkerPool {
 public:
  // Every thread runs Loop until Stop. The lambdas capture this, so the pool must outlive its
  // threads, and Stop joins them all.
  void Start(int count) {
    for (int i = 0; i < count; ++i) threads_.emplace_back([this] { Loop(); });
  }
  void Post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      // After Stop, posted tasks are discarded, which releases the connection references they
      // captured.
      if (stopped_) return;
      tasks_.push_back(std::move(task));
    }
    // Notifies after the lock is released, so the woken thread does not block on mutex_ at once.
    wake_.notify_one();
  }
  // Tasks not begun are dropped; those running are waited for.
  void Stop() {
    // Queued tasks are moved out under the lock and destroyed after it. Any destructor they
    // trigger, such as a connection's last reference, therefore runs without mutex_ held.
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
      dropped.swap(tasks_);
    }
    wake_.notify_all();
    dropped.clear();
    // A thread inside a task finishes that task before it sees stopped_, so each join waits for
    // the task running on that thread.
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

 private:
  void Loop() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopped_ || !tasks_.empty(); });
        // Exits at the next check once stopped_ is set, even if tasks were queued; Stop has
        // already emptied the queue by then.
        if (stopped_) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      // Runs outside the lock so that other workers can take tasks at the same time.
      task();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> threads_;
  bool stopped_ = false;
};

}  // namespace

// A linear scan that returns the first exact match. OnHeader stores names in lower case, so
// callers must pass lower-case names.
const std::string* HttpRequest::Field(std::string_view name) const {
  for (const auto& [n, v] : fields) {
    if (n == name) return &v;
  }
  return nullptr;
}

// Lets a caller detect a repeated field, which Field hides by returning only the first one.
std::size_t HttpRequest::FieldCount(std::string_view name) const {
  return static_cast<std::size_t>(
      std::count_if(fields.begin(), fields.end(), [&](const auto& f) { return f.first == name; }));
}

// Decodes each key with '+' as a space and returns on the first key equal to name. For
// "a=1&b=x%20y", Param("b") skips "a=1", splits the next pair at '=' and decodes the value to "x
// y". A key with no '=' gives an empty value and true. A key that fails to decode is skipped, and
// a value that fails to decode returns false.
bool HttpRequest::Param(std::string_view name, std::string* value) const {
  std::string_view rest = query;
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    // The last pair has no '&', so rest becomes empty and the loop ends after that pair.
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    const std::size_t eq = pair.find('=');
    std::string key;
    if (!PercentDecode(pair.substr(0, eq), true, &key) || key != name) continue;
    if (eq == std::string_view::npos) {
      value->clear();
      return true;
    }
    return PercentDecode(pair.substr(eq + 1), true, value);
  }
  return false;
}

// Replaces the value of the first header whose name matches ignoring case, otherwise appends one;
// a replaced header keeps the spelling it was first given.
void HttpResponse::Set(std::string_view name, std::string value) {
  for (auto& [n, v] : headers) {
    if (Lower(n) == Lower(name)) {
      v = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::string(name), std::move(value));
}

bool HttpResponse::Has(std::string_view name) const {
  // Compares names ignoring case, like Set.
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return Lower(h.first) == Lower(name); });
}

// ---------------------------------------------------------------------------

struct HttpServer::Impl {
  struct Connection;

  HttpLimits limits;
  Admit admit;
  Handle handle;
  // A concurrency hint of one, matching the single network thread that runs io.
  net::io_context io{1};
  // Keeps io.run() from returning while nothing is pending; Stop resets it so that run ends once
  // the posted closes are done.
  std::optional<net::executor_work_guard<net::io_context::executor_type>> keep;
  tcp::acceptor acceptor{io};
  std::thread network;
  WorkerPool workers;
  // Written by Stop on the caller's thread and read on the network thread, hence atomic.
  std::atomic<bool> stopping{false};
  // Mirrors connections.size(), so OpenConnections can read the count from any thread without
  // touching the list.
  std::atomic<std::size_t> open{0};
  int port = 0;

  // Network thread only: every connection, oldest first.
  std::list<std::shared_ptr<Connection>> connections;
  // Open connections per remote address. Forget erases an entry when it reaches zero, so every
  // entry present is at least one.
  std::map<std::string, std::size_t> perAddress;

  void Accept();
  void Admitted(std::shared_ptr<Connection> c);
  bool MakeRoom(const std::string& address);
  void Forget(Connection& c);
};

// One socket's state, kept alive by shared_ptr. The connections list holds one reference, and each
// pending asynchronous handler holds another through shared_from_this.
struct HttpServer::Impl::Connection : std::enable_shared_from_this<Connection> {
  // What one connection may hold at once: a whole request, and what a
  // client pipelined behind it up to one more read.
  Connection(Impl& server, tcp::socket socket)
      : server(server),
        stream(std::move(socket)),
        buffer(server.limits.headerBytes + server.limits.bodyBytes + 64 * 1024) {}

  Impl& server;
  beast::tcp_stream stream;
  beast::flat_buffer buffer;
  std::optional<http::request_parser<http::string_body>> parser;
  // This connection's place in server.connections. Forget sets it to end(), which makes a second
  // Forget do nothing.
  std::list<std::shared_ptr<Connection>>::iterator where;
  std::string remote, local;
  // Once admit sets it, it stays set for the connection's later requests and keeps MakeRoom from
  // closing it.
  bool trusted = false;
  bool waitingHead = false;  // nothing of the present request admitted yet
  std::atomic<bool> closed{false};  // read by the stream's worker
  bool keepAlive = false;
  bool head = false;  // a HEAD request: no body goes back
  HttpRequest request;
  HttpResponse response;
  std::shared_ptr<void> streamEnd;  // runs the stream's ended when let go

  void ReadNext();
  void OnHeader(beast::error_code ec);
  void ReadBody();
  void Dispatch();
  void Reply(int status, const char* why);
  void Write();
  void WriteStreamHead();
  void NextPiece();
  void Close();
};

void HttpServer::Impl::Connection::ReadNext() {
  if (closed) return;
  // Each request gets a fresh parser. Pipelined bytes already read stay in buffer for the next
  // one.
  parser.emplace();
  parser->header_limit(static_cast<std::uint32_t>(server.limits.headerBytes));
  // The body's bound is set once the request is admitted, so that the
  // admission answers an oversized one in its own words.
  parser->body_limit(std::numeric_limits<std::uint64_t>::max());
  // Cleared so that nothing from the previous exchange on a kept connection reaches the next.
  request = HttpRequest{};
  response = HttpResponse{};
  // Makes the connection one that MakeRoom may close, until its header has been admitted.
  waitingHead = true;
  // One deadline for the whole request, header and body: a client that
  // trickles bytes is cut off all the same.
  stream.expires_after(server.limits.requestDeadline);
  http::async_read_header(stream, buffer, *parser,
                          [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnHeader(ec); });
}

void HttpServer::Impl::Connection::OnHeader(beast::error_code ec) {
  // Cleared first, so MakeRoom no longer closes this connection whichever branch follows.
  waitingHead = false;
  if (closed) return;
  if (ec == http::error::header_limit) return Reply(431, "the request's header is too large");
  if (ec == http::error::body_limit) return Reply(413, "the message is too large");
  if (ec) {
    // A closed or timed-out connection gets nothing; a malformed request a
    // short answer.
    const bool gone = ec == http::error::end_of_stream || ec == beast::error::timeout ||
                      ec == net::error::operation_aborted || ec == net::error::connection_reset ||
                      ec == net::error::eof;
    // An empty buffer means no byte of a new request arrived, so the error counts as the client
    // leaving rather than as bad input.
    if (gone || buffer.size() == 0) return Close();
    return Reply(400, "the request is malformed");
  }
  const auto& h = parser->get();
  request.method = std::string(h.method_string());
  request.target = std::string(h.target());
  const std::size_t q = request.target.find('?');
  // Only the part before '?' is decoded, with '+' kept as it is. "/a%20b?x=1" gives the path "/a
  // b" and the query "x=1".
  if (!PercentDecode(std::string_view(request.target).substr(0, q), false, &request.path) ||
      request.path.empty() || request.path[0] != '/') {
    return Reply(400, "the address is malformed");
  }
  // The query stays undecoded so that Param decodes each pair alone; an escaped '&' or '=' then
  // cannot split pairs.
  if (q != std::string::npos) request.query = request.target.substr(q + 1);
  for (const auto& field : h) {
    // Names are lowered once here, which Field and FieldCount rely on.
    request.fields.emplace_back(Lower(std::string_view(field.name_string().data(), field.name_string().size())),
                                std::string(field.value()));
  }
  request.remoteAddress = remote;
  request.localAddress = local;
  keepAlive = h.keep_alive();
  head = h.method() == http::verb::head;
  bool trust = false;
  const Admission admission = server.admit(request, response, trust);
  // trust starts false, and admit can only raise trusted, never clear it.
  if (trust) trusted = true;
  // The parser is not done after the header only when the framing announces a body, either by a
  // nonzero Content-Length or by chunking.
  const bool hasBody = !parser->is_done();
  if (admission != Admission::Proceed) {
    // A body left unread would be taken for the next request.
    if (admission == Admission::Refuse || hasBody) response.close = true;
    // Sends the response admit filled in. With close set, the connection ends after it instead of
    // reading another request.
    return Write();
  }
  if (!hasBody) return Dispatch();
  // Only bodies of a declared length are read, checked before any of it.
  if (parser->chunked()) return Reply(411, "send the body with a Content-Length");
  // Declared lengths are refused before any body byte is read; 70000 fails against the default
  // 65536.
  if (parser->content_length().value_or(0) > server.limits.bodyBytes) {
    return Reply(413, "the message is too large");
  }
  // From here on the parser also enforces the bound while the body arrives.
  parser->body_limit(server.limits.bodyBytes);
  const std::string* expect = request.Field("expect");
  // 100 Continue goes out only after the checks above pass, so a refused client never starts
  // sending its body.
  if (expect && Lower(*expect) == "100-continue") {
    // Static, so the buffer stays valid until the asynchronous write completes.
    static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    net::async_write(stream, net::buffer(kContinue), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->Close();
      self->ReadBody();
    });
    return;
  }
  ReadBody();
}

void HttpServer::Impl::Connection::ReadBody() {
  // Reads the rest of the message under the deadline set in ReadNext. An error other than an
  // oversized body closes the connection without an answer.
  http::async_read(stream, buffer, *parser, [self = shared_from_this()](beast::error_code ec, std::size_t) {
    if (self->closed) return;
    if (ec == http::error::body_limit) return self->Reply(413, "the message is too large");
    if (ec) return self->Close();
    self->request.body = std::move(self->parser->get().body());
    self->Dispatch();
  });
}

void HttpServer::Impl::Connection::Dispatch() {
  stream.expires_never();  // the handler may take its time; the client waits
  // Hands the request to a worker and brings the result back with net::post, because only the
  // network thread may touch the stream, the response and the connection list.
  server.workers.Post([self = shared_from_this()] {
    HttpResponse res;
    try {
      // The handler fills a fresh response. When that response is posted back it replaces response
      // wholesale, so any headers admit set are dropped.
      self->server.handle(self->request, res);
    } catch (...) {
      // An exception of any type becomes a fresh 500 that closes the connection; whatever the
      // handler had set is discarded.
      res = HttpResponse{};
      res.status = 500;
      res.body = R"({"error":"the request failed"})";
      res.Set("Content-Type", "application/json");
      res.close = true;
    }
    // The result is moved into the posted handler, so the worker never writes to self->response.
    net::post(self->stream.get_executor(), [self, res = std::move(res)]() mutable {
      self->response = std::move(res);
      self->Write();
    });
  });
}

// Builds an error answer on the network thread. Every such answer closes the connection, since the
// rest of the request may still be unread.
void HttpServer::Impl::Connection::Reply(int status, const char* why) {
  response = HttpResponse{};
  response.status = status;
  response.body = std::string(R"({"error":")") + why + "\"}";
  response.Set("Content-Type", "application/json");
  response.close = true;
  Write();
}

void HttpServer::Impl::Connection::Write() {
  if (closed) return;
  // Streamed responses go to WriteStreamHead; everything below sends one buffered message.
  if (response.stream) return WriteStreamHead();
  // Held by shared_ptr and captured in the completion handler, so the message outlives the
  // asynchronous write.
  auto message = std::make_shared<http::response<http::string_body>>();
  message->version(11);
  message->result(static_cast<unsigned>(response.status));
  for (const auto& [name, value] : response.headers) message->insert(name, value);
  // The connection stays open only if the client asked for keep-alive, no response set close, and
  // Stop has not begun.
  const bool again = keepAlive && !response.close && !server.stopping;
  message->keep_alive(again);
  message->body() = std::move(response.body);
  // Content-Length is set from the body before a HEAD body is cleared, so a HEAD answer carries
  // the length a GET would.
  message->prepare_payload();
  if (head) message->body().clear();
  // Replaces the request deadline that Dispatch cleared, bounding how long a slow reader can hold
  // the write.
  stream.expires_after(server.limits.writeDeadline);
  http::async_write(stream, *message, [self = shared_from_this(), message, again](beast::error_code ec, std::size_t) {
    if (ec || !again) return self->Close();
    // On keep-alive the next pipelined request is read only after this answer is fully written,
    // which keeps answers in order.
    self->ReadNext();
  });
}

// Starts a chunked response with no length. keep_alive is false, so the connection always closes
// when the stream ends.
void HttpServer::Impl::Connection::WriteStreamHead() {
  auto ended = std::move(response.ended);
  // A null shared_ptr with a custom deleter. The deleter runs ended exactly once, when streamEnd
  // is released as the Connection is destroyed, however the stream stopped.
  streamEnd = std::shared_ptr<void>(nullptr, [ended = std::move(ended)](void*) {
    if (ended) ended();
  });
  auto message = std::make_shared<http::response<http::empty_body>>();
  message->version(11);
  message->result(static_cast<unsigned>(response.status));
  for (const auto& [name, value] : response.headers) message->insert(name, value);
  message->keep_alive(false);
  message->chunked(true);
  // The serializer references *message and both are captured in the handler, so they live until
  // the header has been written.
  auto serializer = std::make_shared<http::response_serializer<http::empty_body>>(*message);
  stream.expires_after(server.limits.writeDeadline);
  http::async_write_header(stream, *serializer,
                           [self = shared_from_this(), message, serializer](beast::error_code ec, std::size_t) {
                             if (ec) return self->Close();
                             self->NextPiece();
                           });
}

// Asks a worker for the next piece, because stream may wait for one, then writes it as a chunk on
// the network thread and repeats. The loop ends when stream returns false, a write fails, or the
// connection closes.
void HttpServer::Impl::Connection::NextPiece() {
  if (closed) return;
  // No deadline while the worker waits for a piece; the write deadline restarts only once there is
  // something to send.
  stream.expires_never();
  server.workers.Post([self = shared_from_this()] {
    auto piece = std::make_shared<std::string>();
    // stream is not called on a closed connection, so more is false and the posted step returns at
    // once.
    const bool more = !self->closed && self->response.stream(*piece);
    net::post(self->stream.get_executor(), [self, piece, more] {
      if (self->closed) return;
      self->stream.expires_after(self->server.limits.writeDeadline);
      if (!more) {
        // The final zero-length chunk. The connection closes afterwards whether or not this write
        // succeeded.
        net::async_write(self->stream, http::make_chunk_last(),
                         [self](beast::error_code, std::size_t) { self->Close(); });
        return;
      }
      // An empty piece is not written, because a zero-length chunk would end the body; the worker
      // is asked again instead.
      if (piece->empty()) return self->NextPiece();
      net::async_write(self->stream, http::make_chunk(net::buffer(*piece)),
                       [self, piece](beast::error_code ec, std::size_t) {
                         if (ec) return self->Close();
                         self->NextPiece();
                       });
    });
  });
}

void HttpServer::Impl::Connection::Close() {
  // The first call shuts and closes the socket, so pending reads and writes complete with errors;
  // later calls return at once.
  if (closed) return;
  closed = true;
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream.socket().close(ignored);
  // Drops the list's reference; the object lives on while any handler still holds it.
  server.Forget(*this);
}

void HttpServer::Impl::Forget(Connection& c) {
  if (c.where == connections.end()) return;
  // Decrements the address count and erases it at zero.
  if (auto it = perAddress.find(c.remote); it != perAddress.end() && --it->second == 0) perAddress.erase(it);
  // The list holds the last strong reference only when nothing is pending.
  auto self = std::move(*c.where);
  // Erasing from a std::list leaves the other iterators valid, which is why each connection can
  // keep its own where.
  connections.erase(c.where);
  c.where = connections.end();
  // Relaxed ordering is enough, because the value is only a count for observers.
  open.store(connections.size(), std::memory_order_relaxed);
}

// Closes the oldest connection that is still waiting for a header and has
// shown no credential, from address when that address is at its bound.
bool HttpServer::Impl::MakeRoom(const std::string& address) {
  for (;;) {
    const auto count = perAddress.find(address);
    // With the defaults, a 65th connection from one address or a 257th overall sets off an
    // eviction.
    const bool addressFull = count != perAddress.end() && count->second >= limits.connectionsPerAddress;
    const bool full = connections.size() >= limits.connections;
    if (!addressFull && !full) return true;
    // If only the total is full, an idle connection from any address qualifies. If the address is
    // full, only that address's own do, so one client's flood evicts its own connections first.
    auto victim = std::find_if(connections.begin(), connections.end(), [&](const std::shared_ptr<Connection>& c) {
      return c->waitingHead && !c->trusted && (!addressFull || c->remote == address);
    });
    // Nothing can give way, so the new socket is refused rather than closing a busy or trusted
    // connection.
    if (victim == connections.end()) return false;
    (*victim)->Close();
  }
}

void HttpServer::Impl::Accept() {
  // Rearms itself after every completion except an abort or a stop, so exactly one accept is
  // pending while the server runs.
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted || stopping) return;
    if (!ec) {
      beast::error_code ignored;
      const auto remoteEnd = socket.remote_endpoint(ignored);
      const auto localEnd = socket.local_endpoint(ignored);
      const std::string remote = remoteEnd.address().to_string(ignored);
      if (MakeRoom(remote)) {
        // Disables Nagle's algorithm so that small answers go out without delay.
        socket.set_option(tcp::no_delay(true), ignored);
        auto c = std::make_shared<Connection>(*this, std::move(socket));
        c->remote = remote;
        c->local = localEnd.address().to_string(ignored);
        connections.push_back(c);
        // Set before the first read, so that Close can find the list entry of a connection that
        // fails at once.
        c->where = std::prev(connections.end());
        ++perAddress[remote];
        open.store(connections.size(), std::memory_order_relaxed);
        c->ReadNext();
      } else {
        socket.close(ignored);
      }
    }
    // Out of descriptors or the like: try again rather than stop serving.
    Accept();
  });
}

// ---------------------------------------------------------------------------

HttpServer::HttpServer() = default;

// Stopping first joins the threads that use impl_ before it is released.
HttpServer::~HttpServer() { Stop(); }

// Builds the whole Impl locally and assigns impl_ only at the end, so on any failure the partial
// Impl is destroyed and the server stays stopped.
bool HttpServer::Start(const std::string& address, int port, const HttpLimits& limits, Admit admit, Handle handle,
                       std::string* why) {
  if (impl_) {
    *why = "the server is running already";
    return false;
  }
  auto impl = std::make_shared<Impl>();
  impl->limits = limits;
  impl->admit = std::move(admit);
  impl->handle = std::move(handle);
  beast::error_code ec;
  auto ip = net::ip::make_address(address, ec);
  if (ec) {
    // A host name: its first address, as a listener would take it.
    tcp::resolver resolver(impl->io);
    // Passive resolution, as for a listening socket; only the first result is used.
    const auto found = resolver.resolve(address, "", net::ip::resolver_base::passive, ec);
    if (ec || found.empty()) {
      *why = "'" + address + "' is neither an IP address nor a name this machine knows";
      return false;
    }
    ip = found.begin()->endpoint().address();
  }
  const tcp::endpoint endpoint(ip, static_cast<unsigned short>(port));
  impl->acceptor.open(endpoint.protocol(), ec);
  // Lets a restarted server bind while sockets from a previous run linger in TIME_WAIT.
  if (!ec) impl->acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    *why = ec.message();
    return false;
  }
  // Reads the bound port back, so a requested port of 0 reports the one the system chose.
  impl->port = impl->acceptor.local_endpoint(ec).port();
  // Emplaced before run starts, so run does not return during a moment with no pending operation.
  impl->keep.emplace(impl->io.get_executor());
  // At least one worker, even when limits.workers is zero or negative.
  impl->workers.Start(std::max(1, limits.workers));
  impl->Accept();
  // Captures a raw pointer. impl_ keeps Impl alive until Stop has joined this thread.
  impl->network = std::thread([raw = impl.get()] { raw->io.run(); });
  impl_ = std::move(impl);
  return true;
}

// The order matters. Connections are closed on the network thread that owns them, then the workers
// are drained so nothing new is posted, then the guard is released and the thread joined; only
// after that can Impl go.
void HttpServer::Stop() {
  if (!impl_) return;
  Impl& impl = *impl_;
  // Set before the post so that Accept and Write see it while the closes are pending.
  impl.stopping = true;
  net::post(impl.io, [&impl] {
    beast::error_code ignored;
    impl.acceptor.close(ignored);
    while (!impl.connections.empty()) impl.connections.front()->Close();
  });
  // Handlers being run are waited for (their callers see the server stop);
  // what they answer goes nowhere, since every connection is closed.
  impl.workers.Stop();
  // Without the guard, run returns once the posted closes and any results posted back by finished
  // handlers have run.
  impl.keep.reset();
  impl.network.join();
  impl_.reset();
}

// Reports 0 while the server is stopped.
int HttpServer::Port() const { return impl_ ? impl_->port : 0; }

// Reports 0 while the server is stopped.
std::size_t HttpServer::OpenConnections() const { return impl_ ? impl_->open.load() : 0; }

}  // namespace vordic::console
