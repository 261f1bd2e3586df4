// Host sockets for the guest's network: IPv4 only, always non-blocking, one
// small class over the host's socket interface. Addresses and ports are in
// host byte order throughout.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qel::platform {

struct SocketAddress {
  uint32_t address = 0;
  uint16_t port = 0;
  bool operator==(const SocketAddress&) const = default;
};

enum class SocketKind { kStream, kDatagram };

enum class IoStatus {
  kDone,        // bytes moved (a stream receive of 0 bytes is kClosed instead)
  kWouldBlock,  // nothing to do now; try again on a later poll
  kClosed,      // the peer closed its sending side
  kFailed,      // any other error; the socket is of no further use
};

struct IoResult {
  IoStatus status = IoStatus::kFailed;
  size_t bytes = 0;
};

enum class ConnectStatus { kConnected, kInProgress, kFailed };

// The host's socket library, started once per user (Winsock's start-up and
// clean-up; nothing to do on POSIX hosts). False with an error text on failure.
bool StartSockets(std::wstring& error);
void StopSockets();

class Socket {
 public:
  Socket() = default;
  ~Socket() { Close(); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  Socket(Socket&& other) noexcept : handle(other.handle) { other.handle = kInvalid; }
  Socket& operator=(Socket&& other) noexcept;

  // A new non-blocking socket; IsOpen() is false when the host refused one.
  static Socket Open(SocketKind kind);

  bool IsOpen() const { return handle != kInvalid; }
  void Close();

  // Starts a connection (stream) or fixes the peer (datagram). A stream
  // connect normally answers kInProgress; CheckConnect tells when it is done.
  ConnectStatus Connect(SocketAddress to);
  // Looks at a connect in progress without waiting.
  ConnectStatus CheckConnect();

  IoResult Send(std::span<const uint8_t> data);
  IoResult Receive(std::span<uint8_t> buffer);
  IoResult SendTo(std::span<const uint8_t> data, SocketAddress to);
  IoResult ReceiveFrom(std::span<uint8_t> buffer, SocketAddress& from);
  void ShutdownSend();

  // Server side, used by the tests' loopback servers.
  bool Bind(SocketAddress local);
  bool Listen();
  Socket Accept(SocketAddress* from = nullptr);
  SocketAddress LocalAddress() const;
  // Waits up to timeoutMs for the socket to become readable.
  bool WaitReadable(int timeoutMs);

 private:
  // Wide enough for a POSIX descriptor and a Winsock SOCKET alike.
  static constexpr uintptr_t kInvalid = ~uintptr_t{0};
  explicit Socket(uintptr_t h) : handle(h) {}
  uintptr_t handle = kInvalid;
};

// The host's resolver: every IPv4 address the name resolves to, in the
// resolver's order. Blocks; run it away from the machine thread.
std::vector<uint32_t> ResolveIpv4(const std::string& utf8Name);

}  // namespace qel::platform
