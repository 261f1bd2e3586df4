// POSIX sockets: non-blocking descriptors, poll() with a zero time-out for
// readiness (no select, whose descriptor sets have a fixed size), and
// MSG_NOSIGNAL on every send so a closed peer never raises SIGPIPE.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/socket.h"

namespace qel::platform {

namespace {

// The descriptor is kept widened in a uintptr_t. Every open path checks for a negative descriptor
// first, so a stored handle never equals kInvalid, the all-ones value.
int Fd(uintptr_t handle) { return static_cast<int>(handle); }

sockaddr_in ToSockaddr(SocketAddress a) {
  sockaddr_in s{};
  s.sin_family = AF_INET;
  s.sin_addr.s_addr = htonl(a.address);
  s.sin_port = htons(a.port);
  return s;
}

SocketAddress FromSockaddr(const sockaddr_in& s) { return {ntohl(s.sin_addr.s_addr), ntohs(s.sin_port)}; }

// EINTR is counted with the would-block codes, so an interrupted call is tried again on a later
// poll instead of ending the socket.
bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// A zero count has two meanings. On a stream it is the peer's end of data, so kClosed. On a
// datagram socket it is an empty datagram, so kDone with 0 bytes.
IoResult Result(ssize_t n, bool stream) {
  if (n > 0) return {IoStatus::kDone, static_cast<size_t>(n)};
  if (n == 0) return stream ? IoResult{IoStatus::kClosed, 0} : IoResult{IoStatus::kDone, 0};
  return {WouldBlock(errno) ? IoStatus::kWouldBlock : IoStatus::kFailed, 0};
}

// The current flags are read and O_NONBLOCK is added to them, so flags already set on the
// descriptor are kept.
bool MakeNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL, 0);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

// Nothing needs starting on POSIX, so this always succeeds and leaves error untouched.
bool StartSockets(std::wstring&) { return true; }
void StopSockets() {}

// The self-check matters: without it, Close would shut the descriptor about to be kept.
Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    Close();
    handle = other.handle;
    other.handle = kInvalid;
  }
  return *this;
}

Socket Socket::Open(SocketKind kind) {
  // SOCK_CLOEXEC keeps the descriptor from passing into programs started with exec.
  const int fd = socket(AF_INET, (kind == SocketKind::kStream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
  if (fd < 0) return Socket();
  if (!MakeNonBlocking(fd)) {
    close(fd);
    return Socket();
  }
  return Socket(static_cast<uintptr_t>(fd));
}

void Socket::Close() {
  if (IsOpen()) close(Fd(handle));
  handle = kInvalid;
}

ConnectStatus Socket::Connect(SocketAddress to) {
  if (!IsOpen()) return ConnectStatus::kFailed;
  const sockaddr_in s = ToSockaddr(to);
  if (connect(Fd(handle), reinterpret_cast<const sockaddr*>(&s), sizeof s) == 0) return ConnectStatus::kConnected;
  // A non-blocking connect normally fails with EINPROGRESS while the handshake goes on. EINTR and
  // EALREADY also leave a connect under way, so all three report kInProgress.
  if (errno == EINPROGRESS || errno == EINTR || errno == EALREADY) return ConnectStatus::kInProgress;
  return ConnectStatus::kFailed;
}

ConnectStatus Socket::CheckConnect() {
  if (!IsOpen()) return ConnectStatus::kFailed;
  // POLLOUT is raised once the handshake ends, whether it succeeded or failed. The time-out of 0
  // means this never waits.
  pollfd p{Fd(handle), POLLOUT, 0};
  const int ready = poll(&p, 1, 0);
  if (ready < 0) return WouldBlock(errno) ? ConnectStatus::kInProgress : ConnectStatus::kFailed;
  if (ready == 0) return ConnectStatus::kInProgress;
  int error = 0;
  socklen_t length = sizeof error;
  // SO_ERROR tells the two endings apart: 0 is a live connection, and any other value is the
  // refusal or failure that ended it.
  if (getsockopt(Fd(handle), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return ConnectStatus::kFailed;
  return ConnectStatus::kConnected;
}

IoResult Socket::Send(std::span<const uint8_t> data) {
  if (!IsOpen()) return {};
  return Result(send(Fd(handle), data.data(), data.size(), MSG_NOSIGNAL), true);
}

IoResult Socket::Receive(std::span<uint8_t> buffer) {
  if (!IsOpen()) return {};
  return Result(recv(Fd(handle), buffer.data(), buffer.size(), 0), true);
}

IoResult Socket::SendTo(std::span<const uint8_t> data, SocketAddress to) {
  if (!IsOpen()) return {};
  const sockaddr_in s = ToSockaddr(to);
  return Result(sendto(Fd(handle), data.data(), data.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&s),
                       sizeof s),
                false);
}

IoResult Socket::ReceiveFrom(std::span<uint8_t> buffer, SocketAddress& from) {
  if (!IsOpen()) return {};
  sockaddr_in s{};
  socklen_t length = sizeof s;
  const ssize_t n = recvfrom(Fd(handle), buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&s), &length);
  // from is written only when a datagram was read. A sender that is not IPv4 comes back as the
  // zero address.
  if (n >= 0) from = s.sin_family == AF_INET ? FromSockaddr(s) : SocketAddress{};
  return Result(n, false);
}

void Socket::ShutdownSend() {
  if (IsOpen()) shutdown(Fd(handle), SHUT_WR);
}

bool Socket::Bind(SocketAddress local) {
  if (!IsOpen()) return false;
  const int on = 1;
  // SO_REUSEADDR lets a test server bind again to a port whose old connections are still in
  // TIME_WAIT. Its result is not checked, so the bind is tried either way.
  setsockopt(Fd(handle), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const sockaddr_in s = ToSockaddr(local);
  return bind(Fd(handle), reinterpret_cast<const sockaddr*>(&s), sizeof s) == 0;
}

// 16 is the queue length for connections not yet accepted.
bool Socket::Listen() { return IsOpen() && listen(Fd(handle), 16) == 0; }

Socket Socket::Accept(SocketAddress* from) {
  if (!IsOpen()) return Socket();
  sockaddr_in s{};
  socklen_t length = sizeof s;
  const int fd = accept(Fd(handle), reinterpret_cast<sockaddr*>(&s), &length);
  if (fd < 0) return Socket();
  if (!MakeNonBlocking(fd)) {
    close(fd);
    return Socket();
  }
  if (from) *from = FromSockaddr(s);
  return Socket(static_cast<uintptr_t>(fd));
}

SocketAddress Socket::LocalAddress() const {
  if (!IsOpen()) return {};
  sockaddr_in s{};
  socklen_t length = sizeof s;
  if (getsockname(Fd(handle), reinterpret_cast<sockaddr*>(&s), &length) != 0) return {};
  return FromSockaddr(s);
}

bool Socket::WaitReadable(int timeoutMs) {
  if (!IsOpen()) return false;
  pollfd p{Fd(handle), POLLIN, 0};
  // True only when data or an end of stream is waiting. A time-out or a poll error gives false,
  // and a negative timeoutMs waits with no limit.
  return poll(&p, 1, timeoutMs) > 0;
}

std::vector<uint32_t> ResolveIpv4(const std::string& utf8Name) {
  std::vector<uint32_t> addresses;
  // An empty name returns no addresses without calling the resolver.
  if (utf8Name.empty()) return addresses;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // The SOCK_STREAM hint stops each address from appearing once per socket type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(utf8Name.c_str(), nullptr, &hints, &list) != 0) return addresses;
  for (addrinfo* entry = list; entry; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET || entry->ai_addrlen < sizeof(sockaddr_in)) continue;
    // Addresses are returned in host byte order, like every SocketAddress.
    addresses.push_back(FromSockaddr(*reinterpret_cast<const sockaddr_in*>(entry->ai_addr)).address);
  }
  freeaddrinfo(list);
  return addresses;
}

}  // namespace qel::platform
