#include "support/RawTLSServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "support/TestCertificates.h"

namespace testsupport {

struct RawTLSServer::State {
  SSL_CTX* context = nullptr;
  int listener = -1;
  int port = 0;
  std::thread thread;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool stopping = false;
  std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
  std::vector<std::string> requests;

  ~State() {
    if (listener >= 0) ::close(listener);
    if (context) SSL_CTX_free(context);
  }

  bool isStopping() const {
    std::lock_guard lock(mutex);
    return stopping;
  }

  void serve() {
    while (!isStopping()) {
      pollfd waiting{listener, POLLIN, 0};
      if (::poll(&waiting, 1, 50) <= 0) continue;
      int connection = ::accept(listener, nullptr, nullptr);
      if (connection < 0) continue;
      timeval timeout{2, 0};  // a client that goes quiet cannot hold the server for long
      ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
      ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
      serveOne(connection);
      ::close(connection);
    }
  }

  void serveOne(int connection) {
    SSL* ssl = SSL_new(context);
    if (!ssl) return;
    SSL_set_fd(ssl, connection);
    if (SSL_accept(ssl) == 1) {
      std::string request = readRequest(ssl);
      std::string answer;
      {
        std::lock_guard lock(mutex);
        requests.push_back(request);
        answer = reply;
      }
      changed.notify_all();
      if (!answer.empty()) {
        SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
        SSL_shutdown(ssl);
      }
    }
    SSL_free(ssl);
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
          wanted = headEnd + contentLength(data.substr(0, headEnd));
        }
      }
      if (headEnd != std::string::npos && data.size() >= wanted) break;
      int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n <= 0) break;
      data.append(buffer, static_cast<std::size_t>(n));
    }
    return data;
  }

  static std::size_t contentLength(const std::string& head) {
    for (const std::string& line : headerLines(head)) {
      std::string lower = line;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      if (lower.rfind("content-length:", 0) == 0) return std::strtoull(line.c_str() + 15, nullptr, 10);
    }
    return 0;
  }
};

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
      ::listen(state_->listener, 16) != 0 ||
      ::getsockname(state_->listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ADD_FAILURE() << "RawTLSServer: cannot listen on 127.0.0.1";
    return;
  }
  state_->port = ntohs(address.sin_port);
  state_->thread = std::thread([state = state_] { state->serve(); });
}

RawTLSServer::~RawTLSServer() { stop(); }

void RawTLSServer::stop() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  if (state_->thread.joinable()) state_->thread.join();
}

void RawTLSServer::setReply(std::string rawBytes) {
  std::lock_guard lock(state_->mutex);
  state_->reply = std::move(rawBytes);
}

int RawTLSServer::port() const { return state_->port; }

std::string RawTLSServer::url(std::string_view target) const {
  return "https://127.0.0.1:" + std::to_string(state_->port) + std::string(target);
}

std::vector<std::string> RawTLSServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

bool RawTLSServer::waitForRequests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->requests.size() >= n; });
}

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
