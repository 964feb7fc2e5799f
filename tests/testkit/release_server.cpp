/*
 * Runs a Python script as a child process and exchanges data with it over two channels. The
 * constructor forks it with its standard output on a pipe and reads the port number from there.
 * Later exchanges go through files in the root folder: requests.log is read back and switches.json
 * is written. The destructor ends the child.
 */
#include "release_server.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "testkit.hpp"

namespace vyx::testkit {

ReleaseServer::ReleaseServer(std::filesystem::path root, std::vector<std::string> extra) : root_(std::move(root)) {
  tls_ = std::find(extra.begin(), extra.end(), "--tls") != extra.end();
  const std::string script = source_path("tests/fixtures/model_release_server.py").string();
  std::vector<std::string> args{"/usr/bin/python3", script, root_.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  int out[2];
  if (pipe(out) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // With the parent's write end still open, a child that dies early would give no end of file, and
  // the loop below would wait out its limit.
  close(out[1]);
  // The first line is the port; 10 s covers a loaded machine.
  std::string line;
  pollfd p{out[0], POLLIN, 0};
  while (line.find('\n') == std::string::npos && poll(&p, 1, 10'000) > 0) {
    char buf[64];
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  close(out[0]);
  port_ = std::atoi(line.c_str());
  if (port_ <= 0) ADD_FAILURE() << "the release server did not start";
}

ReleaseServer::~ReleaseServer() {
  // After a failed fork pid_ is -1, and kill would then signal every process the user may signal.
  // The wait leaves no zombie behind.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

std::string ReleaseServer::origin() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::string ReleaseServer::requests() const {
  std::ifstream f(root_ / "requests.log");
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void ReleaseServer::forget_requests() const { std::filesystem::remove(root_ / "requests.log"); }

void ReleaseServer::set_switches(const std::string& json) const { write_file(root_ / "switches.json", json); }

}  // namespace vyx::testkit
