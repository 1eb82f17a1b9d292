#include "log_capture.h"

namespace qel::test {

LogCapture::LogCapture() : file_(std::tmpfile()) {}

LogCapture::~LogCapture() {
  if (file_ != nullptr) std::fclose(file_);
}

std::string LogCapture::text() const {
  std::string out;
  if (file_ == nullptr) return out;
  std::fflush(file_);
  const long end = std::ftell(file_);
  std::rewind(file_);
  out.resize(static_cast<std::size_t>(end));
  const std::size_t got = std::fread(out.data(), 1, out.size(), file_);
  out.resize(got);
  std::fseek(file_, 0, SEEK_END);
  return out;
}

}  // namespace qel::test
