/*
 * Serves raw, scripted bytes over TLS on a loopback port and records each request as received. One
 * thread accepts, and each connection gets a thread that reads a request, records it, picks a
 * reply and then closes, resets, drops or waits for the next request. Tests and threads meet in
 * State, whose mutex guards the replies, the records and the stop flag. stop() sets the flag,
 * wakes the waiting threads through a pipe and joins them all.
 */
#include "support/RawTLSServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "support/TestCertificates.h"

namespace testsupport {

// Held by shared_ptr from both the server object and the accept thread. The context, listener,
// pipe and port are set up before that thread starts, and the threads read them without the lock.
struct RawTLSServer::State {
  struct Reply {
    std::string bytes;
    Then then = Then::Close;
  };

  SSL_CTX* context = nullptr;
  int listener = -1;
  // The byte is never read out, so the read end stays readable and one write wakes every poll,
  // present or later.
  int wake[2] = {-1, -1};  // written once by stop(): ends every wait at once
  int port = 0;
  std::thread thread;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool stopping = false;
  Reply reply{"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok"};
  // Replies used once each, in order, ahead of the standing reply.
  std::deque<Reply> queued;
  // Zero stands for the default limit of 2 s.
  std::chrono::milliseconds idleLimit{0};
  std::vector<std::string> requests;
  // Parallel to requests: entry i is the number of the connection that request i came on, counted
  // from 0.
  std::vector<std::size_t> requestConnections;
  std::size_t connections = 0;
  std::vector<std::thread> connectionThreads;

  ~State() {
    if (listener >= 0) ::close(listener);
    for (int end : wake) {
      if (end >= 0) ::close(end);
    }
    if (context) SSL_CTX_free(context);
  }

  bool isStopping() const {
    std::lock_guard lock(mutex);
    return stopping;
  }

  // Accepts until stopped; each connection is served on a thread of its own. The threads are
  // joined by stop(), which runs before this state can go.
  void serve() {
    while (!isStopping()) {
      pollfd waiting[] = {{listener, POLLIN, 0}, {wake[0], POLLIN, 0}};
      // After a wake-up by the pipe alone, the listener is not readable and the loop goes back to
      // isStopping(), which is true by then because stop() sets the flag before it writes.
      if (::poll(waiting, 2, -1) <= 0 || !(waiting[0].revents & POLLIN)) continue;
      int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      timeval timeout{2, 0};  // a client that goes quiet cannot hold a connection for long
      ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
      ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
      // Held while the thread is created, so the connection count and the thread list change
      // together. The new thread waits at this mutex if it gets there first.
      std::lock_guard lock(mutex);
      const std::size_t number = connections++;
      connectionThreads.emplace_back([this, connection, number] {
        serveConnection(connection, number);
        ::close(connection);
      });
    }
  }

  void serveConnection(int connection, std::size_t number) {
    // A client that has gone makes a write fail with EPIPE instead of ending the process.
    sigset_t pipe;
    // The mask belongs to this thread alone; the rest of the test program keeps its own SIGPIPE
    // handling.
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    SSL* ssl = SSL_new(context);
    if (!ssl) return;
    SSL_set_fd(ssl, connection);
    if (SSL_accept(ssl) == 1) {
      // The first request is read straight away, bounded by the socket's receive timeout. Later
      // ones first go through nextRequestArrives, which also watches for a stop.
      for (bool first = true;; first = false) {
        if (!first && !nextRequestArrives(ssl, connection)) {
          SSL_shutdown(ssl);  // idle for too long, or stopping
          break;
        }
        std::string request = readRequest(ssl);
        // An empty first request is still recorded and answered, so a test can see a client that
        // connected and sent nothing.
        if (request.empty() && !first) break;  // the client let the kept connection go
        Reply answer;
        {
          // Recording comes before the write, so a client that has its answer will find its
          // request in requests(). The reply is chosen under the same lock, so two connections
          // cannot take the same queued one.
          std::lock_guard lock(mutex);
          requests.push_back(request);
          requestConnections.push_back(number);
          if (queued.empty()) {
            answer = reply;
          } else {
            answer = std::move(queued.front());
            queued.pop_front();
          }
        }
        changed.notify_all();
        // An empty reply skips the call, since SSL_write with zero bytes has no defined result.
        if (!answer.bytes.empty()) SSL_write(ssl, answer.bytes.data(), static_cast<int>(answer.bytes.size()));
        if (answer.then == Then::KeepOpen) continue;
        // Close sends TLS's closing alert first. Drop matches none of these cases and ends the
        // connection without one.
        if (answer.then == Then::Close) SSL_shutdown(ssl);
        if (answer.then == Then::Reset) {
          // Lingering for zero seconds makes the later close() send a TCP reset instead of an
          // orderly end.
          linger reset{1, 0};
          ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        }
        break;
      }
    }
    // This leaves the socket open, as SSL_set_fd does not hand over ownership; the connection
    // thread's lambda closes it afterwards.
    SSL_free(ssl);
  }

  // Waits on a kept connection for the client's next bytes: false when it stays idle past the
  // limit (2 s without one), or when the server stops.
  bool nextRequestArrives(SSL* ssl, int connection) const {
    // Bytes OpenSSL has already decrypted are no longer in the socket, so poll would not report
    // them.
    if (SSL_pending(ssl) > 0) return true;
    std::chrono::milliseconds limit;
    {
      std::lock_guard lock(mutex);
      limit = idleLimit.count() > 0 ? idleLimit : std::chrono::milliseconds(2000);
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (isStopping()) return false;
      // Rounded up, so 0.4 ms left still waits 1 ms; rounding down would give 0 and end the wait
      // before the deadline.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd waiting[] = {{connection, POLLIN, 0}, {wake[0], POLLIN, 0}};
      const int ready = ::poll(waiting, 2, static_cast<int>(left.count()));
      // When both are readable, the client's bytes win and the request is still served. The pipe
      // alone gives false.
      if (ready > 0) return (waiting[0].revents & POLLIN) != 0;
      // A signal only interrupts the wait; the next round polls for what remains until the same
      // deadline.
      if (ready < 0 && errno != EINTR) return false;
    }
  }

  // The head up to the blank line, then as many body bytes as Content-Length announces.
  static std::string readRequest(SSL* ssl) {
    std::string data;
    char buffer[16384];
    std::size_t headEnd = std::string::npos;
    std::size_t wanted = 0;
    for (;;) {
      if (headEnd == std::string::npos) {
        headEnd = data.find("\r\n\r\n");
        if (headEnd != std::string::npos) {
          headEnd += 4;
          // A head of 50 bytes with "Content-Length: 5" gives headEnd 50 and wanted 55. Without
          // that header wanted equals headEnd, and reading ends with the head.
          wanted = headEnd + contentLength(data.substr(0, headEnd));
        }
      }
      if (headEnd != std::string::npos && data.size() >= wanted) break;
      int n = SSL_read(ssl, buffer, sizeof buffer);
      // A close, an error or the receive timeout ends the read, and whatever arrived so far is
      // returned, possibly cut short.
      if (n <= 0) break;
      data.append(buffer, static_cast<std::size_t>(n));
    }
    return data;
  }

  // The name is matched in lower case, but the number is read from the original line after the 15
  // characters of "content-length:". strtoull skips the space before it and gives 0 for text that
  // is no number.
  static std::size_t contentLength(const std::string& head) {
    for (const std::string& line : headerLines(head)) {
      std::string lower = line;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      if (lower.rfind("content-length:", 0) == 0) return std::strtoull(line.c_str() + 15, nullptr, 10);
    }
    return 0;
  }
};

// Each failure reports to the running test and returns early with port 0 and no thread. stop()
// copes with that, as it checks the pipe and the thread before using them.
RawTLSServer::RawTLSServer() : state_(std::make_shared<State>()) {
  const CertificatePair& identity = testCertificates().trusted;
  state_->context = SSL_CTX_new(TLS_server_method());
  if (!state_->context ||
      SSL_CTX_use_certificate_file(state_->context, identity.certificatePath.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(state_->context, identity.keyPath.c_str(), SSL_FILETYPE_PEM) != 1) {
    ADD_FAILURE() << "RawTLSServer: TLS set-up failed";
    return;
  }
  state_->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (state_->listener < 0 || ::bind(state_->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(state_->listener, 256) != 0 ||
      ::getsockname(state_->listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ADD_FAILURE() << "RawTLSServer: cannot listen on 127.0.0.1";
    return;
  }
  if (::pipe2(state_->wake, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "RawTLSServer: no pipe";
    return;
  }
  state_->port = ntohs(address.sin_port);
  state_->thread = std::thread([state = state_] { state->serve(); });
}

RawTLSServer::~RawTLSServer() { stop(); }

// The order matters: flag, wake-up, accept thread, then connections. Once the accept thread is
// joined the list of connection threads can no longer grow. A second call, such as the
// destructor's after an explicit stop(), returns at the flag.
void RawTLSServer::stop() {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return;
    state_->stopping = true;
  }
  if (state_->wake[1] >= 0) {
    const char byte = 0;
    [[maybe_unused]] ssize_t written = ::write(state_->wake[1], &byte, 1);
  }
  if (state_->thread.joinable()) state_->thread.join();
  // No connection starts any more, and those waiting for a request end now.
  std::vector<std::thread> connections;
  {
    // The threads are moved out and joined without the lock, because they take the same mutex to
    // check the flag or record a request; joining under it would deadlock.
    std::lock_guard lock(state_->mutex);
    connections.swap(state_->connectionThreads);
  }
  for (std::thread& connection : connections) connection.join();
}

// With no bytes to send, the connection is dropped without a closing alert; otherwise it is closed
// in order after the reply.
void RawTLSServer::setReply(std::string rawBytes) {
  const Then then = rawBytes.empty() ? Then::Drop : Then::Close;
  setReply(std::move(rawBytes), then);
}

void RawTLSServer::setReply(std::string rawBytes, Then then) {
  std::lock_guard lock(state_->mutex);
  state_->reply = State::Reply{std::move(rawBytes), then};
}

void RawTLSServer::queueReply(std::string rawBytes, Then then) {
  std::lock_guard lock(state_->mutex);
  state_->queued.push_back(State::Reply{std::move(rawBytes), then});
}

// Read when a wait begins, so a connection already waiting keeps its earlier limit.
void RawTLSServer::closeKeptConnectionsIdleFor(std::chrono::milliseconds idle) {
  std::lock_guard lock(state_->mutex);
  state_->idleLimit = idle;
}

int RawTLSServer::port() const { return state_->port; }

std::string RawTLSServer::url(std::string_view target) const {
  return "https://127.0.0.1:" + std::to_string(state_->port) + std::string(target);
}

std::vector<std::string> RawTLSServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::vector<std::size_t> RawTLSServer::requestConnections() const {
  std::lock_guard lock(state_->mutex);
  return state_->requestConnections;
}

std::size_t RawTLSServer::connectionCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->connections;
}

// The count is tested under the lock before waiting, so requests that came earlier count and no
// notification is missed.
bool RawTLSServer::waitForRequests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->requests.size() >= n; });
}

// Starts after the first line break, which leaves out the request line: "GET / HTTP/1.1", "Host:
// a", "Accept: b" gives the last two. Without a blank line the whole text is taken as the head.
std::vector<std::string> RawTLSServer::headerLines(const std::string& rawRequest) {
  std::vector<std::string> lines;
  const std::size_t headEnd = rawRequest.find("\r\n\r\n");
  const std::string head = rawRequest.substr(0, headEnd);
  std::size_t start = head.find("\r\n");
  while (start != std::string::npos) {
    start += 2;
    std::size_t end = head.find("\r\n", start);
    lines.push_back(head.substr(start, end == std::string::npos ? std::string::npos : end - start));
    start = end;
  }
  return lines;
}

}  // namespace testsupport
