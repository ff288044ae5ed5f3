// The benchmarks' file servers, each in a process of its own so that serving the files costs
// the measured process nothing (in the same process the server's copies and page faults compete
// with the session's). Both serve the files of BenchFiles.h under "/bench" and run until their
// standard input closes.
//
// - BenchFileServer.TestServer: the test server core (HTTP/1.1). Started by the benches when no
//   server is given. Prints "<base URL> <CA file>" on one line.
// - BenchFileServer.Nginx: nginx on loopback with the test CA's certificate, one port for
//   HTTP/1.1 and one for HTTP/2, serving a folder (scripts/bench starts it). Prints one line
//   "nginx h1=<origin> h2=<origin> ca=<CA file> site=<folder>": a file at <folder>/x is served as
//   <origin>/x on both ports, so a bench may add its own files. Skipped without nginx.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "BenchFiles.h"
#include "support/TestCertificates.h"
#include "support/TestEnvironment.h"
#include "support/TestServer.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

void waitForStandardInputToClose() {
  char byte;
  while (read(STDIN_FILENO, &byte, 1) > 0) {
  }
}

TEST(BenchFileServer, TestServer) {
  testsupport::TestServer server(testsupport::TestServer::Options{testsupport::TestServer::Identity::Trusted, 16});
  std::uint64_t seed = 1;
  for (const auto& file : benchfiles::all()) server.host("/bench/" + file.name, benchfiles::bytes(file.size, seed++));
  std::printf("%s/bench %s\n", server.baseURL().c_str(), testsupport::testCertificates().caPath.c_str());
  std::fflush(stdout);
  waitForStandardInputToClose();
}

std::string nginxProgram() {
  for (const char* path : {"/usr/sbin/nginx", "/usr/local/sbin/nginx", "/usr/bin/nginx"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return {};
}

// A port nobody listens on now (bound, read back and released: nginx takes it a moment later).
int freePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

bool accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

// nginx's worker processes drop to an unprivileged user when it runs as root: what they serve
// must be readable by anyone.
void openToEveryone(const fs::path& root) {
  chmod(root.c_str(), 0755);
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
  }
}

TEST(BenchFileServer, Nginx) {
  const std::string nginx = nginxProgram();
  if (nginx.empty()) GTEST_SKIP() << "no nginx here (Debian: apt-get install nginx-light)";
  const fs::path root = testsupport::makeTempDir("nginx");
  const fs::path site = root / "www";
  fs::create_directories(site / "bench");
  fs::create_directories(root / "temp");
  std::uint64_t seed = 1;
  for (const auto& file : benchfiles::all()) {
    std::ofstream out(site / "bench" / file.name, std::ios::binary);
    const std::string bytes = benchfiles::bytes(file.size, seed++);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << "cannot write " << (site / "bench" / file.name);
  }
  const auto& certificates = testsupport::testCertificates();
  openToEveryone(root);
  // The site folder lies inside the test root, which is private to this user: open the way.
  for (fs::path up = root.parent_path(); !up.empty() && up != up.root_path(); up = up.parent_path()) {
    if (up.filename().string().rfind("velantrix-test-", 0) == 0) chmod(up.c_str(), 0755);
  }

  const int h1 = freePort();
  const int h2 = freePort();
  ASSERT_GT(h1, 0);
  ASSERT_GT(h2, 0);
  const std::string temp = (root / "temp").string();
  std::ofstream config(root / "nginx.conf");
  config << "worker_processes 2;\n"
         << "error_log " << (root / "error.log").string() << " warn;\n"
         << "pid " << (root / "nginx.pid").string() << ";\n"
         << "events { worker_connections 4096; }\n"
         << "http {\n"
         << "  access_log off;\n"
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
         << "  server { listen 127.0.0.1:" << h1 << " ssl; root " << site.string() << "; }\n"
         << "  server { listen 127.0.0.1:" << h2 << " ssl http2; root " << site.string() << "; }\n"
         << "}\n";
  config.close();
  ASSERT_TRUE(config.good());

  const std::string configPath = (root / "nginx.conf").string();
  const std::string prefix = root.string() + "/";
  std::string arguments[] = {nginx, "-p", prefix, "-c", configPath, "-g", "daemon off;", "-e",
                             (root / "error.log").string()};
  char* argv[] = {arguments[0].data(), arguments[1].data(), arguments[2].data(), arguments[3].data(),
                  arguments[4].data(), arguments[5].data(), arguments[6].data(), arguments[7].data(),
                  arguments[8].data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!(accepts(h1) && accepts(h2))) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid || std::chrono::steady_clock::now() > deadline) {
      std::ifstream log(root / "error.log");
      std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      FAIL() << "nginx did not start:\n" << text;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::printf("nginx h1=https://127.0.0.1:%d h2=https://127.0.0.1:%d ca=%s site=%s\n", h1, h2,
              certificates.caPath.c_str(), site.c_str());
  std::fflush(stdout);
  waitForStandardInputToClose();
  kill(pid, SIGTERM);  // nginx's fast shutdown
  waitpid(pid, nullptr, 0);
}

}  // namespace
