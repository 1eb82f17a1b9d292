// A temporary std::FILE* standing in for the run's log file, read back as text.
#pragma once

#include <cstdio>
#include <string>

namespace qel::test {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::FILE* file() const { return file_; }
  // Everything written so far.
  std::string text() const;

 private:
  std::FILE* file_;
};

}  // namespace qel::test
