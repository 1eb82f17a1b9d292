// The remote-access operations the dial-up hang-up needs, as the platform offers them: the
// NetworkManager on the system bus in production, a scripted fake in tests.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace qel {

enum class DialupOperation { enumerate_connections, hang_up, connect_status };

// Answers of the operations, with the remote-access service's numbers.
inline constexpr int kDialupOk = 0;
inline constexpr int kDialupInvalidHandle = 6;  // the connection is gone
inline constexpr int kDialupNoMemory = 8;
inline constexpr int kDialupBufferTooSmall = 603;

// Room in the connection table handed to the enumeration.
inline constexpr int kDialupTableRoom = 20;

// One active connection, by the handle the platform knows it by.
struct DialupConnection {
  std::string handle;
};

class DialupApi {
 public:
  virtual ~DialupApi() = default;
  // Whether the operation was found; a missing one is reported and nothing is hung up.
  virtual bool has_operation(DialupOperation) const { return true; }
  // Fills `connections` with the active dial-up connections, at most `room` of them. 0, or
  // kDialupBufferTooSmall when more are active (the first `room` are filled), kDialupNoMemory,
  // or another code.
  virtual int enumerate_connections(int room, std::vector<DialupConnection>& connections) = 0;
  // Starts hanging one connection up; 0 on success.
  virtual int hang_up(const DialupConnection& connection) = 0;
  // kDialupInvalidHandle once the connection is gone; anything else while it is not.
  virtual int connect_status(const DialupConnection& connection) = 0;
};

// How long a hung-up connection is given to go down.
struct DialupPolls {
  int status_queries = 30;
  std::chrono::milliseconds wait{1000};
};

}  // namespace qel
