#include "nntp/socket_error_text.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "platform/socket.h"

namespace qel {

namespace {

struct ErrorRow {
  int code;
  std::string_view short_text;
  std::string_view long_text;
};

// Sorted by number.
constexpr std::array<ErrorRow, 50> kErrors{{
    {6, "Specified event object handle is invalid. ",
     "An application attempted to use an event object, but the handle given is not valid. "},
    {8, "Insufficient memory available. ",
     "The application called a sockets function that maps directly to a system function, and "
     "the system reported a lack of memory. "},
    {87, "One or more parameters are invalid. ",
     "A sockets function that maps directly to a system function was given a parameter that "
     "the system rejected. "},
    {995, "Overlapped operation aborted. ",
     "An overlapped operation was cancelled because the socket was closed. "},
    {996, "Overlapped I/O event object not in signaled state. ",
     "The application asked for the result of an overlapped operation that has not completed "
     "yet. "},
    {997, "Overlapped operations will complete later. ",
     "The application started an overlapped operation that cannot complete at once; its "
     "completion is signalled later. "},
    {10004, "Interrupted function call. ",
     "A blocking operation was interrupted, for example because the socket was closed or the "
     "call was cancelled. "},
    {10013, "Permission denied. ",
     "An attempt was made to access a socket in a way forbidden by its access permissions. "},
    {10014, "Bad address. ",
     "The system detected an invalid pointer address in an argument of a call. "},
    {10022, "Invalid argument. ",
     "Some invalid argument was supplied, or the socket is in a state that does not allow the "
     "operation. "},
    {10024, "Too many open files. ",
     "Too many open sockets. Each implementation may have a maximum number of socket handles "
     "available. "},
    {10035, "Resource temporarily unavailable. ",
     "The operation could not be completed at once on a non-blocking socket; it should be "
     "retried later. "},
    {10036, "Operation now in progress. ", "A blocking operation is currently executing. "},
    {10037, "Operation already in progress. ",
     "An operation was attempted on a non-blocking socket that already has an operation in "
     "progress. "},
    {10038, "Socket operation on non-socket. ",
     "An operation was attempted on something that is not a socket, or on a socket that was "
     "already closed. "},
    {10039, "Destination address required. ",
     "A required address was omitted from an operation on a socket. "},
    {10040, "Message too long. ",
     "A message sent on a datagram socket was larger than the internal message buffer or some "
     "other network limit. "},
    {10041, "Protocol wrong type for socket. ",
     "A protocol was specified that does not support the semantics of the socket type "
     "requested. "},
    {10042, "Bad protocol option. ",
     "An unknown, invalid or unsupported option or level was specified. "},
    {10043, "Protocol not supported. ",
     "The requested protocol has not been configured into the system, or no implementation for "
     "it exists. "},
    {10044, "Socket type not supported. ",
     "The support for the specified socket type does not exist in this address family. "},
    {10045, "Operation not supported. ",
     "The attempted operation is not supported for the type of object referenced. "},
    {10046, "Protocol family not supported. ",
     "The protocol family has not been configured into the system or no implementation for it "
     "exists. "},
    {10047, "Address family not supported by protocol family. ",
     "An address incompatible with the requested protocol was used. "},
    {10048, "Address already in use. ",
     "Only one usage of each socket address (protocol, address and port) is normally "
     "permitted. "},
    {10049, "Cannot assign requested address. ",
     "The requested address is not valid in its context, for example a remote address of "
     "zero. "},
    {10050, "Network is down. ", "A socket operation encountered a dead network. "},
    {10051, "Network is unreachable. ",
     "A socket operation was attempted to an unreachable network. "},
    {10052, "Network dropped connection on reset. ",
     "The connection was broken because keep-alive activity detected a failure while the "
     "operation was in progress. "},
    {10053, "Software caused connection abort. ",
     "An established connection was aborted by the software in the host machine, possibly "
     "because of a data transmission time-out or protocol error. "},
    {10054, "Connection reset by peer. ",
     "An existing connection was forcibly closed by the remote host. "},
    {10055, "No buffer space available. ",
     "An operation on a socket could not be performed because the system lacked sufficient "
     "buffer space or because a queue was full. "},
    {10056, "Socket is already connected. ",
     "A connect request was made on an already connected socket. "},
    {10057, "Socket is not connected. ",
     "A request to send or receive data was disallowed because the socket is not connected. "},
    {10058, "Cannot send after socket shutdown. ",
     "A request to send or receive data was disallowed because the socket had already been "
     "shut down in that direction. "},
    {10060, "Connection timed out. ",
     "A connection attempt failed because the connected party did not properly respond after a "
     "period of time, or the connected host has failed to respond. "},
    {10061, "Connection refused. ",
     "No connection could be made because the target machine actively refused it; usually no "
     "server is listening on that port. "},
    {10064, "Host is down. ", "A socket operation failed because the destination host was down. "},
    {10065, "No route to host. ", "A socket operation was attempted to an unreachable host. "},
    {10067, "Too many processes. ",
     "The sockets implementation limits the number of applications that may use it at the same "
     "time. "},
    {10091, "Network subsystem is unavailable. ",
     "The underlying network subsystem is not ready for network communication. "},
    {10092, "WINSOCK.DLL version out of range. ",
     "The sockets implementation does not support the requested version. "},
    {10093, "Successful WSAStartup not yet performed. ",
     "The application has not started the sockets library, or it was already cleaned up. "},
    {10101, "Graceful shutdown in progress. ",
     "The remote party has started a graceful shutdown sequence. "},
    {10107, "System call failure. ", "A system call that should never fail has failed. "},
    {11001, "Host not found. ",
     "No such host is known. The name is not an official host name or alias, or it cannot be "
     "found in the databases queried. "},
    {11002, "Non-authoritative host not found. ",
     "A temporary error during host name resolution; the local server did not receive a "
     "response from an authoritative server. Trying again later may succeed. "},
    {11003, "This is a non-recoverable error. ",
     "A non-recoverable error occurred during a database lookup. "},
    {11004, "Valid name, no data record of requested type. ",
     "The requested name is valid and was found in the database, but it does not have the "
     "correct associated data being resolved for. "},
    {20001, "Compressed data corrupt. ",
     "The server sent compressed data that does not inflate: damaged, cut off, or not in the "
     "format agreed on. "},
}};

}  // namespace

std::string socket_error_text_for(int code, BoundedText* long_text) {
  const auto row = std::lower_bound(kErrors.begin(), kErrors.end(), code,
                                    [](const ErrorRow& r, int c) { return r.code < c; });
  if (row != kErrors.end() && row->code == code) {
    if (long_text != nullptr) long_text->assign(row->long_text);
    return std::string(row->short_text);
  }
  if (long_text != nullptr) {
    long_text->assign("WSAGetLastError returned a value unknown to this routine");
  }
  return "Unknown WSA Error Code " + std::to_string(code);
}

std::string socket_error_text(BoundedText* long_text) {
  return socket_error_text_for(last_socket_error(), long_text);
}

}  // namespace qel
