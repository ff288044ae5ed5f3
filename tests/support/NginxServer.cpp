/*
 * Runs nginx as a child process over a folder of its own and works with it through files, signals
 * and its ports. The constructor writes the configuration, spawns nginx and polls until both ports
 * accept a connection. Only then is pid_ set, so after an early return running() is false and the
 * destructor has nothing to stop. From then on the members stay unchanged: host() adds files to
 * the served folder, while requests() parses the access log afresh on each call and
 * waitForRequests() polls it.
 */
#include "support/NginxServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "support/ArgumentVector.h"
#include "support/TestCertificates.h"
#include "support/TestEnvironment.h"
#include "support/TestServer.h"

extern char** environ;

namespace testsupport {

namespace {

namespace fs = std::filesystem;

// Tries three fixed paths in order and does not search PATH. An empty result means no nginx, which
// available() and the constructor both test for.
std::string nginxProgram() {
  for (const char* path : {"/usr/sbin/nginx", "/usr/local/sbin/nginx", "/usr/bin/nginx"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return {};
}

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return address;
}

// A completed TCP connect is enough: no TLS handshake or request follows, so true says only that
// something listens on the port.
bool accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(port);
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

// A file that cannot be opened reads as an empty string, so requests() finds no entries while
// there is no access log yet.
std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

bool NginxServer::available() { return !nginxProgram().empty(); }

NginxServer::NginxServer(const std::string& upstream) {
  const std::string nginx = nginxProgram();
  if (nginx.empty()) return;
  folder_ = makeTempDir("nginx");
  const fs::path root = folder_;
  site_ = (root / "www").string();
  fs::create_directories(site_);
  fs::create_directories(root / "temp");
  const TestCertificates& certificates = testCertificates();
  ports_[0] = unusedLoopbackPort();
  ports_[1] = unusedLoopbackPort();
  const std::string temp = (root / "temp").string();
  // A slow or stalled upstream answer is waited for well past any client's time-out.
  const std::string site = upstream.empty() ? "root " + site_ + ";"
                                            : "location / { proxy_pass " + upstream +
                                                  "; proxy_buffering off; proxy_http_version 1.1;"
                                                  " proxy_read_timeout 300s; }";
  std::ofstream config(root / "nginx.conf");
  // Run by root, nginx's workers would drop to a user that cannot read the test root.
  if (geteuid() == 0) config << "user root;\n";
  // The "connections" log format is a contract with requests(), which reads the same four
  // space-separated fields in this order. Change both together.
  config << "worker_processes 2;\n"
         << "error_log " << (root / "error.log").string() << " warn;\n"
         << "pid " << (root / "nginx.pid").string() << ";\n"
         << "events { worker_connections 4096; }\n"
         << "http {\n"
         << "  log_format connections '$server_port $connection $server_protocol $request_uri';\n"
         << "  access_log " << (root / "access.log").string() << " connections;\n"
         << "  types { text/html html; image/png png; video/mp4 mp4; application/zip zip; "
            "application/javascript js; text/css css; }\n"
         << "  default_type application/octet-stream;\n"
         << "  client_body_temp_path " << temp << "/body;\n"
         << "  proxy_temp_path " << temp << "/proxy;\n"
         << "  fastcgi_temp_path " << temp << "/fastcgi;\n"
         << "  uwsgi_temp_path " << temp << "/uwsgi;\n"
         << "  scgi_temp_path " << temp << "/scgi;\n"
         << "  sendfile on;\n"
         << "  keepalive_timeout 60s;\n"
         << "  keepalive_requests 100000;\n"
         << "  ssl_certificate " << certificates.trusted.certificatePath << ";\n"
         << "  ssl_certificate_key " << certificates.trusted.keyPath << ";\n"
         << "  ssl_protocols TLSv1.2 TLSv1.3;\n"
         << "  server { listen 127.0.0.1:" << ports_[0] << " ssl; " << site << " }\n"
         << "  server { listen 127.0.0.1:" << ports_[1] << " ssl http2; " << site << " }\n"
         << "}\n";
  // Closing flushes the text before nginx reads it, and a failed open, write or flush shows in the
  // !config test below.
  config.close();

  // "daemon off;" keeps nginx in the foreground, so the spawned pid is the master process itself.
  // A daemonising nginx would let that process exit, and the loop below would take this for a
  // failed start.
  std::vector<std::string> arguments = {nginx, "-p", root.string() + "/", "-c", (root / "nginx.conf").string(),
                                        "-e", (root / "error.log").string(), "-g", "daemon off;"};
  std::vector<char*> argv = testsupport::nullTerminated(arguments);
  pid_t pid = -1;
  if (!config || ports_[0] == 0 || ports_[1] == 0 ||
      posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    reportSupportFailure("NginxServer: nginx could not be started");
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!(accepts(ports_[0]) && accepts(ports_[1]))) {
    // With WNOHANG, waitpid() returns 0 while nginx runs and its pid once it has exited, so a
    // rejected configuration ends the wait early instead of after 10 s.
    if (waitpid(pid, nullptr, WNOHANG) == pid || std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      reportSupportFailure("NginxServer: nginx did not start:\n" + readAll(root / "error.log"));
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = pid;
}

NginxServer::~NginxServer() {
  // The guard matters beyond skipping work: kill() with -1, the initial pid_, would signal every
  // process this user may signal.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);  // nginx's fast shutdown
  // Reaps the child, so no zombie stays behind and the master has exited when the destructor
  // returns.
  waitpid(pid_, nullptr, 0);
}

std::string NginxServer::origin(Protocol protocol) const {
  return "https://127.0.0.1:" + std::to_string(ports_[protocol == Protocol::HTTP1 ? 0 : 1]);
}

void NginxServer::host(const std::string& path, const std::string& bytes) const {
  // The leading "/" has to go, because appending an absolute path to an fs::path replaces the left
  // side: "/a/b.bin" would name a file at the file system's root instead of one under site_.
  const fs::path file = fs::path(site_) / path.substr(path.starts_with("/") ? 1 : 0);
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) reportSupportFailure("NginxServer: cannot write " + file.string());
}

// A line such as "8443 7 HTTP/2.0 /a.bin" gives port 8443, connection "7", protocol "HTTP/2.0" and
// target "/a.bin". Lines with fewer than four fields are skipped.
std::vector<NginxServer::LoggedRequest> NginxServer::requests() const {
  std::vector<LoggedRequest> logged;
  if (folder_.empty()) return logged;
  std::istringstream lines(readAll(fs::path(folder_) / "access.log"));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    LoggedRequest request;
    if (fields >> request.port >> request.connection >> request.protocol >> request.target) {
      logged.push_back(std::move(request));
    }
  }
  return logged;
}

// Here n is a total since nginx started, as the log is never cleared. The count is checked before
// the deadline, so n = 0 succeeds at once.
bool NginxServer::waitForRequests(std::size_t n, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (requests().size() < n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace testsupport
