// Winsock 2.2 sockets: non-blocking through FIONBIO, readiness through a
// zero time-out select on the one socket (a Winsock descriptor set is a
// list, so no descriptor value is too large for it), GetAddrInfoW names.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>

#include "common/text.h"
#include "platform/socket.h"

#ifndef SIO_UDP_CONNRESET
// This is defined only when the Winsock headers leave it out, so Open can always turn the
// connection-reset report off.
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

namespace qel::platform {

namespace {

SOCKET S(uintptr_t handle) { return static_cast<SOCKET>(handle); }

sockaddr_in ToSockaddr(SocketAddress a) {
  sockaddr_in s{};
  s.sin_family = AF_INET;
  s.sin_addr.s_addr = htonl(a.address);
  s.sin_port = htons(a.port);
  return s;
}

SocketAddress FromSockaddr(const sockaddr_in& s) { return {ntohl(s.sin_addr.s_addr), ntohs(s.sin_port)}; }

// This has the same mapping as the POSIX build, but the error comes from WSAGetLastError.
IoResult Result(int n, bool stream) {
  if (n > 0) return {IoStatus::kDone, static_cast<size_t>(n)};
  if (n == 0) return stream ? IoResult{IoStatus::kClosed, 0} : IoResult{IoStatus::kDone, 0};
  const int error = WSAGetLastError();
  return {error == WSAEWOULDBLOCK || error == WSAEINTR ? IoStatus::kWouldBlock : IoStatus::kFailed, 0};
}

// Winsock lengths are int. A larger span is cut to 2,147,483,647 bytes, so a 3 GiB send moves at
// most that much, and the caller sees fewer bytes than it asked for.
int Clamp(size_t n) { return n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(n); }

bool MakeNonBlocking(SOCKET s) {
  u_long on = 1;
  return ioctlsocket(s, FIONBIO, &on) == 0;
}

}  // namespace

// Version 2.2 is requested. Each start that succeeds is paired with one StopSockets, which calls
// WSACleanup.
bool StartSockets(std::wstring& error) {
  WSADATA data{};
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
    error = L"Winsock initialization failed.";
    return false;
  }
  return true;
}

void StopSockets() { WSACleanup(); }

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    Close();
    handle = other.handle;
    other.handle = kInvalid;
  }
  return *this;
}

Socket Socket::Open(SocketKind kind) {
  const SOCKET s = kind == SocketKind::kStream ? socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)
                                               : socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return Socket();
  if (!MakeNonBlocking(s)) {
    closesocket(s);
    return Socket();
  }
  if (kind == SocketKind::kDatagram) {
    // Without this an ICMP port-unreachable for an earlier datagram turns
    // the next receive into an error and would end the flow.
    BOOL off = FALSE;
    DWORD returned = 0;
    // The result is ignored. If the ioctl fails, the socket is still returned and used.
    WSAIoctl(s, SIO_UDP_CONNRESET, &off, sizeof off, nullptr, 0, &returned, nullptr, nullptr);
  }
  return Socket(static_cast<uintptr_t>(s));
}

void Socket::Close() {
  if (IsOpen()) closesocket(S(handle));
  handle = kInvalid;
}

ConnectStatus Socket::Connect(SocketAddress to) {
  if (!IsOpen()) return ConnectStatus::kFailed;
  const sockaddr_in s = ToSockaddr(to);
  if (connect(S(handle), reinterpret_cast<const sockaddr*>(&s), sizeof s) == 0) return ConnectStatus::kConnected;
  const int error = WSAGetLastError();
  // WSAEWOULDBLOCK, WSAEINPROGRESS and WSAEINVAL all count as a connect still pending. Any other
  // error is final.
  if (error == WSAEWOULDBLOCK || error == WSAEINPROGRESS || error == WSAEINVAL) return ConnectStatus::kInProgress;
  return ConnectStatus::kFailed;
}

ConnectStatus Socket::CheckConnect() {
  if (!IsOpen()) return ConnectStatus::kFailed;
  fd_set writable;
  fd_set failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(S(handle), &writable);
  FD_SET(S(handle), &failed);
  timeval zero{0, 0};
  // Winsock ignores select's first argument, so 0 is passed. A failed non-blocking connect shows
  // up in the exception set rather than only as writable.
  const int ready = select(0, nullptr, &writable, &failed, &zero);
  if (ready < 0) return ConnectStatus::kFailed;
  if (ready == 0) return ConnectStatus::kInProgress;
  int error = 0;
  int length = sizeof error;
  // Any of the three signs counts as failure: getsockopt failing, a non-zero SO_ERROR, or the
  // socket in the exception set.
  if (getsockopt(S(handle), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0 || error != 0 ||
      FD_ISSET(S(handle), &failed)) {
    return ConnectStatus::kFailed;
  }
  return ConnectStatus::kConnected;
}

IoResult Socket::Send(std::span<const uint8_t> data) {
  if (!IsOpen()) return {};
  return Result(send(S(handle), reinterpret_cast<const char*>(data.data()), Clamp(data.size()), 0), true);
}

IoResult Socket::Receive(std::span<uint8_t> buffer) {
  if (!IsOpen()) return {};
  return Result(recv(S(handle), reinterpret_cast<char*>(buffer.data()), Clamp(buffer.size()), 0), true);
}

IoResult Socket::SendTo(std::span<const uint8_t> data, SocketAddress to) {
  if (!IsOpen()) return {};
  const sockaddr_in s = ToSockaddr(to);
  return Result(sendto(S(handle), reinterpret_cast<const char*>(data.data()), Clamp(data.size()), 0,
                       reinterpret_cast<const sockaddr*>(&s), sizeof s),
                false);
}

IoResult Socket::ReceiveFrom(std::span<uint8_t> buffer, SocketAddress& from) {
  if (!IsOpen()) return {};
  sockaddr_in s{};
  int length = sizeof s;
  const int n = recvfrom(S(handle), reinterpret_cast<char*>(buffer.data()), Clamp(buffer.size()), 0,
                         reinterpret_cast<sockaddr*>(&s), &length);
  if (n >= 0) from = s.sin_family == AF_INET ? FromSockaddr(s) : SocketAddress{};
  return Result(n, false);
}

void Socket::ShutdownSend() {
  if (IsOpen()) shutdown(S(handle), SD_SEND);
}

bool Socket::Bind(SocketAddress local) {
  if (!IsOpen()) return false;
  const sockaddr_in s = ToSockaddr(local);
  // No address-reuse option is set before binding here.
  return bind(S(handle), reinterpret_cast<const sockaddr*>(&s), sizeof s) == 0;
}

bool Socket::Listen() { return IsOpen() && listen(S(handle), 16) == 0; }

Socket Socket::Accept(SocketAddress* from) {
  if (!IsOpen()) return Socket();
  sockaddr_in s{};
  int length = sizeof s;
  const SOCKET accepted = accept(S(handle), reinterpret_cast<sockaddr*>(&s), &length);
  if (accepted == INVALID_SOCKET) return Socket();
  if (!MakeNonBlocking(accepted)) {
    closesocket(accepted);
    return Socket();
  }
  if (from) *from = FromSockaddr(s);
  return Socket(static_cast<uintptr_t>(accepted));
}

SocketAddress Socket::LocalAddress() const {
  if (!IsOpen()) return {};
  sockaddr_in s{};
  int length = sizeof s;
  if (getsockname(S(handle), reinterpret_cast<sockaddr*>(&s), &length) != 0) return {};
  return FromSockaddr(s);
}

bool Socket::WaitReadable(int timeoutMs) {
  if (!IsOpen()) return false;
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(S(handle), &readable);
  // The milliseconds are split into seconds and microseconds. For example, 2500 ms becomes 2 s and
  // 500,000 µs.
  timeval wait{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  return select(0, &readable, nullptr, nullptr, &wait) > 0;
}

std::vector<uint32_t> ResolveIpv4(const std::string& utf8Name) {
  std::vector<uint32_t> addresses;
  if (utf8Name.empty()) return addresses;
  // GetAddrInfoW takes UTF-16, so the UTF-8 name is converted first and non-ASCII host names reach
  // the resolver intact.
  const std::wstring wide = Utf8ToWide(utf8Name);
  ADDRINFOW hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  ADDRINFOW* list = nullptr;
  if (GetAddrInfoW(wide.c_str(), nullptr, &hints, &list) != 0) return addresses;
  for (ADDRINFOW* entry = list; entry; entry = entry->ai_next) {
    // Entries that are not IPv4, or are too short to hold a sockaddr_in, are skipped. The
    // remaining addresses keep the resolver's order.
    if (entry->ai_family != AF_INET || entry->ai_addrlen < sizeof(sockaddr_in)) continue;
    addresses.push_back(FromSockaddr(*reinterpret_cast<const sockaddr_in*>(entry->ai_addr)).address);
  }
  FreeAddrInfoW(list);
  return addresses;
}

}  // namespace qel::platform
