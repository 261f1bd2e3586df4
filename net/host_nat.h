// The host side of the guest's private network 10.0.2.0/24: the emulator
// is the gateway (10.0.2.2) and name server (10.0.2.3) of a guest at
// 10.0.2.15. It answers ARP, DHCP, DNS and pings itself, and relays the
// guest's TCP connections and UDP exchanges through host sockets, each
// destination first passing the destination policy.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "machine/irq_callbacks.h"
#include "net/destination_policy.h"
#include "net/name_resolver.h"
#include "net/wire.h"
#include "platform/clock.h"
#include "platform/socket.h"

namespace qel {

struct NatFlowKey {
  uint32_t guestAddress = 0;
  uint32_t remoteAddress = 0;
  uint16_t guestPort = 0;
  uint16_t remotePort = 0;
  auto operator<=>(const NatFlowKey&) const = default;
};

enum class NatTcpState : uint8_t {
  kConnecting,   // the guest's SYN arrived; the host connect is under way
  kSynReceived,  // SYN+ACK sent to the guest, waiting for its ACK
  kEstablished,  // data flows; either side may have closed its half
};

struct NatTcpFlow {
  platform::Socket socket;
  NatTcpState state = NatTcpState::kConnecting;
  uint32_t guestNext = 0;        // next sequence number expected from the guest
  uint32_t initialSequence = 0;  // ours
  uint32_t sendUnacked = 0;      // oldest of our sequence numbers the guest has not acknowledged
  uint32_t sendNext = 0;         // next of our sequence numbers to send
  // Guest data the host socket has not taken yet; the window we advertise
  // is the room left in it.
  std::vector<uint8_t> toHost;
  size_t toHostSent = 0;
  // Host data from sendUnacked on: sent and unacknowledged, then unsent.
  std::vector<uint8_t> toGuest;
  size_t toGuestHead = 0;
  uint16_t guestMss = 536;
  uint32_t guestWindow = 0;
  bool guestFinSeen = false;
  bool guestFinPending = false;  // a FIN that came before the connection was established
  uint32_t pendingFinSequence = 0;
  bool hostSendShut = false;
  bool hostClosed = false;
  bool finSent = false;
  bool finAcked = false;
  unsigned retransmissions = 0;
  unsigned duplicateAcks = 0;
  int64_t lastSendNs = 0;
  int64_t lastActivityNs = 0;
  size_t ToGuestSize() const { return toGuest.size() - toGuestHead; }
};

struct NatUdpFlow {
  platform::Socket socket;
  int64_t lastActivityNs = 0;
};

class HostNat {
 public:
  // Bounds that keep what one guest or one outside sender can cost.
  static constexpr size_t kMaxTcpFlows = 256;
  static constexpr size_t kMaxUdpFlows = 256;
  static constexpr size_t kToHostQueueBytes = 65535;
  static constexpr size_t kToGuestBufferBytes = 65536;
  static constexpr uint16_t kMaxSegment = 1460;
  static constexpr unsigned kSegmentsPerFlowPerPoll = 4;
  static constexpr unsigned kMaxRetransmissions = 8;
  static constexpr int64_t kRetransmitNs = 700'000'000;
  static constexpr int64_t kTcpIdleNs = 300'000'000'000;
  static constexpr int64_t kUdpIdleNs = 120'000'000'000;
  static constexpr unsigned kDatagramsPerFlowPerPoll = 16;
  static constexpr unsigned kDatagramsPerPoll = 256;
  static constexpr size_t kMaxPendingQueries = 32;
  static constexpr size_t kMaxCachedNames = 256;
  static constexpr int64_t kNameCacheNs = 60'000'000'000;
  static constexpr int64_t kQueryWaitNs = 5'000'000'000;

  struct Counters {
    uint64_t framesFromGuest = 0;
    uint64_t framesToGuest = 0;
    uint64_t tcpFlowsOpened = 0;
    uint64_t udpDatagramsSent = 0;
    uint64_t socketsOpened = 0;
    uint64_t refusedDestinations = 0;
    uint64_t foreignDatagrams = 0;
  };

  HostNat() = default;
  ~HostNat();
  HostNat(const HostNat&) = delete;
  HostNat& operator=(const HostNat&) = delete;

  // ---- host_nat.cpp: lifecycle, frames, ARP, IPv4, ICMP ----
  bool Start(FrameCallback delivery, std::wstring& error);
  void Stop();
  void Reset();
  void Poll();
  void HandleGuestFrame(std::span<const uint8_t> frame);
  bool IsRunning() const { return running; }

  // Seams for tests; the defaults serve the program.
  void SetDestinationPolicy(net::DestinationPolicy allowed);
  void SetResolver(net::HostResolver lookUp) { resolver.SetResolver(std::move(lookUp)); }
  void SetClock(platform::Clock* newClock) { clock = newClock ? newClock : &platform::SystemClock(); }

  const Counters& Stats() const { return counters; }
  size_t TcpFlowCount() const { return tcpFlows.size(); }
  size_t UdpFlowCount() const { return udpFlows.size(); }

 private:
  struct PendingQuery {
    std::vector<uint8_t> message;  // header and first question
    std::string name;
    uint32_t guestAddress;
    uint16_t guestPort;
    int64_t askedNs;
  };
  struct CachedName {
    std::optional<uint32_t> address;
    int64_t expiresNs;
  };

  void SendFrameToGuest(std::vector<uint8_t> frame);
  void SendArpReply(std::span<const uint8_t> request, uint32_t address);
  void HandleIpv4(std::span<const uint8_t> frame);
  void HandleIcmp(std::span<const uint8_t> ip, std::span<const uint8_t> message);
  void SendUdpToGuest(uint32_t source, uint16_t sourcePort, uint32_t destination, uint16_t destinationPort,
                      std::span<const uint8_t> payload, const net::MacAddress* destinationMac = nullptr);
  uint16_t NextIdentification() { return static_cast<uint16_t>(ipIdentification++); }
  bool DestinationAllowed(uint32_t address, uint16_t port);

  // ---- dns_service.cpp: DHCP and DNS answered by the NAT itself ----
  void HandleDhcp(std::span<const uint8_t> message);
  void HandleDns(uint32_t guestAddress, uint16_t guestPort, std::span<const uint8_t> message);
  void AnswerResolvedNames(int64_t now);
  std::optional<uint32_t> FirstAllowedAddress(const std::vector<uint32_t>& addresses);

  // ---- tcp_relay.cpp ----
  void HandleTcp(uint32_t source, uint32_t destination, std::span<const uint8_t> segment);
  void PollTcp(int64_t now);
  bool OpenTcpFlow(const NatFlowKey& key, uint32_t sequence, uint16_t window, uint16_t mss, int64_t now);
  void SendTcpSegment(const NatFlowKey& key, NatTcpFlow& flow, uint8_t flags, std::span<const uint8_t> payload,
                      uint32_t sequence);
  void SendTcpFrame(const NatFlowKey& key, uint32_t sequence, uint32_t acknowledgement, uint8_t flags,
                    uint16_t window, std::span<const uint8_t> payload);
  void SendTcpReset(const NatFlowKey& key, uint32_t sequence, uint32_t acknowledgement, bool withAck);
  void AcceptGuestAck(NatTcpFlow& flow, uint32_t acknowledgement, uint16_t window, bool pureAck, int64_t now);
  void AcceptGuestFin(NatTcpFlow& flow, uint32_t finSequence);
  // False when the host socket failed and the flow must end.
  bool FlushToHost(NatTcpFlow& flow, int64_t now);
  bool ReceiveFromHost(NatTcpFlow& flow, int64_t now);
  void SendToGuest(const NatFlowKey& key, NatTcpFlow& flow, int64_t now);
  uint32_t NewInitialSequence(const NatFlowKey& key);
  uint16_t AdvertisedWindow(const NatTcpFlow& flow) const;

  // ---- udp_relay.cpp ----
  void HandleUdp(const NatFlowKey& key, std::span<const uint8_t> payload);
  void PollUdp(int64_t now);

  FrameCallback deliver;
  bool socketsStarted = false;
  bool running = false;
  net::MacAddress guestMac = net::kDefaultGuestMac;
  uint32_t ipIdentification = 1;
  uint32_t tcpSequenceCounter = 0x48600001;
  std::map<NatFlowKey, NatUdpFlow> udpFlows;
  std::map<NatFlowKey, NatTcpFlow> tcpFlows;
  Counters counters;

  net::DestinationPolicy destinationAllowed = net::DefaultDestinationAllowed;
  platform::Clock* clock = &platform::SystemClock();
  net::NameResolver resolver;
  std::vector<PendingQuery> pendingQueries;
  std::map<std::string, CachedName> nameCache;
  std::vector<uint8_t> datagramBuffer;
};

}  // namespace qel
