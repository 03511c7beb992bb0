/*
 * Runs a Python HTTPS server as a child process and reads back what it logged. The constructor
 * writes the routes and packet files, spawns the script with its standard input and output on
 * pipes, and learns the port from the first line printed. After that the link is the log file,
 * which requests() parses anew on each call, and the input pipe, whose closing tells the server to
 * stop.
 */
#include "tests/support/HttpsTestServer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/TestData.h"

extern char** environ;

namespace orvexAR::test {

HttpsTestServer::HttpsTestServer(const std::string& folder, const Options& options)
    : log_(folder + "/server-log.jsonl") {
  start(folder, options);
}

// Separate from the constructor because ASSERT_EQ and FAIL use a return statement that a
// constructor does not allow.
void HttpsTestServer::start(const std::string& folder, const Options& options) {
  const std::string routes = folder + "/server-routes.json";
  const std::string packet = folder + "/server-packet.bin";
  std::ofstream(routes) << options.routes.dump();
  std::ofstream(packet, std::ios::binary) << options.packet;
  std::ofstream(log_, std::ios::trunc).close();

  int toServer[2], fromServer[2];
  // Close-on-exec keeps the parent's pipe ends out of the child: if it held the write end of its
  // own input, closing input_ would never give it end of file. The copies made by adddup2 stay
  // open.
  ASSERT_EQ(::pipe2(toServer, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(fromServer, O_CLOEXEC), 0);
  const std::string script = sourceDir() + "/tests/support/https_test_server.py";
  std::vector<std::string> args = {"python3", script, options.certificate.certificate,
                                   options.certificate.key, routes, log_, packet};
  std::vector<std::string> env = {"ORVEX_TEST_SECRET_ID=" + options.secretId,
                                  "ORVEX_TEST_SECRET_KEY=" + options.secretKey};
  for (char** e = environ; *e; ++e) {
    // Inherited entries with this prefix are dropped, so the child sees just the values from the
    // options.
    if (std::string(*e).rfind("ORVEX_TEST_SECRET_", 0) != 0) env.push_back(*e);
  }
  std::vector<char*> argv, envp;
  // argv and envp point into these strings, so args and env must stay unchanged until the spawn.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toServer[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromServer[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int spawned = ::posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(toServer[0]);
  ::close(fromServer[1]);
  input_ = toServer[1];
  if (spawned != 0) {
    pid_ = -1;
    ::close(fromServer[0]);
    FAIL() << "cannot start python3";
  }
  // The first line is the port.
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fromServer[0], POLLIN, 0};
    // Short polls keep the deadline in force while nothing arrives; end of file, as when the
    // script exits early, ends the loop at once.
    if (::poll(&p, 1, 200) <= 0) continue;
    char buffer[64];
    const ssize_t n = ::read(fromServer[0], buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<size_t>(n));
  }
  ::close(fromServer[0]);
  port_ = std::atoi(line.c_str());
  ASSERT_GT(port_, 0) << "the test server did not start";
}

HttpsTestServer::~HttpsTestServer() {
  if (input_ >= 0) ::close(input_);
  if (pid_ <= 0) return;
  // Allows 100 x 20 ms, about two seconds, for the child to exit by itself before it is killed.
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

std::string HttpsTestServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<nlohmann::json> HttpsTestServer::requests() const {
  std::vector<nlohmann::json> out;
  std::ifstream log(log_);
  std::string line;
  while (std::getline(log, line)) {
    // Parsing without exceptions lets a line that is not valid JSON, such as one only half
    // written, be skipped.
    nlohmann::json entry = nlohmann::json::parse(line, nullptr, false);
    if (!entry.is_discarded()) out.push_back(std::move(entry));
  }
  return out;
}

int HttpsTestServer::count(const std::string& path) const {
  int n = 0;
  for (const nlohmann::json& entry : requests()) n += entry.value("path", "") == path;
  return n;
}

}  // namespace orvexAR::test
