// A folder of fake side programs: shell scripts that record their arguments (one per line in
// "<name>.args"), then run a chosen body (print JSON, sleep, exit with a code).
#pragma once
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testkit.hpp"

namespace vyx::testkit {

class FakePrograms {
 public:
  // Writes `file` into the folder running `body` after recording its arguments.
  std::filesystem::path add(const std::string& file, const std::string& body) {
    auto p = dir_ / file;
    write_file(p, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + (dir_ / (file + ".args")).string() +
                      "\"\n" + body + "\n");
    ::chmod(p.c_str(), 0755);
    return p;
  }
  std::vector<std::string> args(const std::string& file) const {
    std::vector<std::string> out;
    std::string text = read_file(dir_ / (file + ".args")), line;
    for (char c : text) {
      if (c == '\n') {
        out.push_back(line);
        line.clear();
      } else {
        line += c;
      }
    }
    return out;
  }
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
};

}  // namespace vyx::testkit
