// The loopback model release host of the download tests (tests/fixtures/model_release_server.py)
// run as a child of the test: it serves a folder the test fills, on a port the system picks.
// Dropping the handle kills the server.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace vyx::testkit {

class ReleaseServer {
 public:
  // Starts the server over `root`; `extra` are its options ("--tls", cert, key, ...). Fails the
  // current test (and leaves port() 0) when it does not come up.
  explicit ReleaseServer(std::filesystem::path root, std::vector<std::string> extra = {});
  ~ReleaseServer();
  ReleaseServer(const ReleaseServer&) = delete;
  ReleaseServer& operator=(const ReleaseServer&) = delete;

  int port() const { return port_; }
  // "{scheme}://127.0.0.1:{port}" + the release paths.
  std::string origin() const;
  std::string metadata_url() const { return origin() + "/releases/tags/models"; }
  std::string download_base() const { return origin() + "/releases/download/models/"; }
  // The requests so far, one JSON line each ({"path", "range", "agent"}), and forgetting them.
  std::string requests() const;
  void forget_requests() const;
  // Writes switches.json (see the script).
  void set_switches(const std::string& json) const;

 private:
  std::filesystem::path root_;
  bool tls_ = false;
  int pid_ = -1;
  int port_ = 0;
};

}  // namespace vyx::testkit
