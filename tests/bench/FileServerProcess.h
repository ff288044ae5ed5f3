#pragma once
// The benchmarks' file server runs in a process of its own (bench_file_server), so its
// copies of the files do not share the measured process's memory.
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

extern char** environ;

namespace bench {

// The file server process, from the first comparison to the end of the program.
struct FileServer {
  pid_t pid = -1;
  int input = -1;  // its standard input: closing it ends the server
  std::string baseURL;
  std::string caPath;
};

// Starts bench_file_server and reads the line where it names its base URL and CA file.
// Null when it could not be started.
inline std::unique_ptr<FileServer> startFileServer() {
  int toServer[2];
  int fromServer[2];
  if (pipe(toServer) != 0 || pipe(fromServer) != 0) return nullptr;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toServer[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fromServer[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, toServer[1]);
  posix_spawn_file_actions_addclose(&actions, fromServer[0]);
  std::string program = VELANTRIX_BENCH_FILE_SERVER;
  std::string quiet = "--gtest_brief=1";
  std::string filter = "--gtest_filter=BenchFileServer.TestServer";
  char* argv[] = {program.data(), quiet.data(), filter.data(), nullptr};
  auto server = std::make_unique<FileServer>();
  const int spawned = posix_spawn(&server->pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(toServer[0]);
  close(fromServer[1]);
  server->input = toServer[1];
  if (spawned != 0) return nullptr;
  // Its first line is "<base URL> <CA file>"; gtest's own lines go before it.
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    if (auto line = text.find(" /"); line != std::string::npos) {
      if (auto end = text.find('\n', line); end != std::string::npos) {
        auto begin = text.rfind('\n', line);
        begin = begin == std::string::npos ? 0 : begin + 1;
        server->baseURL = text.substr(begin, line - begin);
        server->caPath = text.substr(line + 1, end - line - 1);
        break;
      }
    }
    pollfd wait{fromServer[0], POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    char buffer[4096];
    ssize_t got = 0;
    if (left <= 0 || poll(&wait, 1, static_cast<int>(left)) <= 0 || (got = read(fromServer[0], buffer, sizeof buffer)) <= 0) {
      close(fromServer[0]);
      return nullptr;
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  close(fromServer[0]);
  return server;
}

inline void stopFileServer(FileServer& server) {
  close(server.input);
  waitpid(server.pid, nullptr, 0);
}

// Where a bench downloads from. scripts/bench runs nginx and names it in the environment:
// VELANTRIX_BENCH_ORIGIN (an https origin), VELANTRIX_BENCH_CA (the CA file that signed it) and
// VELANTRIX_BENCH_SITE (the folder it serves: <site>/x is <origin>/x). Without them, the
// benches start bench_file_server (the test server core), which has no site folder.
struct Target {
  std::string origin;
  std::string baseURL;  // origin + "/bench": the files of BenchFiles.h
  std::string caPath;
  std::string site;     // empty: no files can be added
};

inline std::optional<Target> targetFromEnvironment() {
  const char* origin = std::getenv("VELANTRIX_BENCH_ORIGIN");
  const char* ca = std::getenv("VELANTRIX_BENCH_CA");
  if (!origin || !*origin || !ca) return std::nullopt;
  const char* site = std::getenv("VELANTRIX_BENCH_SITE");
  return Target{origin, std::string(origin) + "/bench", ca, site ? site : ""};
}

// The environment's target, or else bench_file_server (started once, kept in `server` for the
// rest of the program). Null when neither is there.
inline std::optional<Target> targetOrFileServer(std::unique_ptr<FileServer>& server) {
  if (auto target = targetFromEnvironment()) return target;
  if (!server) server = startFileServer();
  if (!server) return std::nullopt;
  return Target{"", server->baseURL, server->caPath, ""};
}

}  // namespace bench
