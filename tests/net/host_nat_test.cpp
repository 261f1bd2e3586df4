// The NAT's own services through guest frames: ARP, DHCP, DNS, ICMP, the
// destination policy, and hostile frames.
#include <gtest/gtest.h>

#include <atomic>
#include <initializer_list>
#include <map>
#include <random>
#include <string>

#include "net/destination_policy.h"
#include "tests/net/nat_fixture.h"

namespace qel::test_stack {
namespace {

using NatServices = NatFixture;

// Each target gets one request; only the gateway and name server may answer. In a reply, the ARP
// opcode is at payload offset 6, the sender MAC at 8 to 14, the sender IP at 14 and the target IP
// at 24. The sender MAC is the gateway's even when the name server is asked, and the sender IP
// echoes the address asked for. The reply is padded to 60 bytes, the Ethernet minimum without its
// check sequence.
TEST_F(NatServices, ArpAnswersOnlyTheGatewayAndNameServer) {
  struct Case {
    uint32_t target;
    bool answered;
  } cases[] = {{kGateway, true}, {kNameServer, true}, {kGuest, false}, {0x0A000201, false}, {0x08080808, false}};
  for (const Case& c : cases) {
    Send(ArpRequest(c.target));
    const std::vector<Parsed> got = Take();
    ASSERT_EQ(got.size(), c.answered ? 1u : 0u) << std::hex << c.target;
    if (!c.answered) continue;
    const Parsed& reply = got[0];
    EXPECT_EQ(reply.raw.size(), 60u) << "padded";
    EXPECT_EQ(reply.destinationMac, kGuestMac);
    EXPECT_EQ(reply.sourceMac, net::kGatewayMac);
    EXPECT_EQ(Get16(reply.payload, 6), 2) << "reply";
    EXPECT_EQ(std::vector<uint8_t>(reply.payload.begin() + 8, reply.payload.begin() + 14),
              std::vector<uint8_t>(net::kGatewayMac.begin(), net::kGatewayMac.end()));
    EXPECT_EQ(Get32(reply.payload, 14), c.target);
    EXPECT_EQ(Get32(reply.payload, 24), kGuest);
  }
}

TEST_F(NatServices, DhcpDiscoverToAck) {
  const uint8_t expectedOptions[] = {53, 1, 2,  54, 4, 10, 0,    2,   2,    1,  4, 255, 255, 255, 0,
                                     3,  4, 10, 0,  2, 2,  6,    4,   10,   0,  2, 3,   51,  4,   0,
                                     1,  81, 128, 58, 4, 0, 0,   168, 192,  59, 4, 0,   1,   39,  80,  255};
  Send(Udp(0, 68, 0xFFFFFFFF, 67, DhcpMessage(1)));
  std::vector<Parsed> got = Take();
  ASSERT_EQ(got.size(), 1u);
  const Parsed& offer = got[0];
  EXPECT_EQ(offer.destinationMac, net::kBroadcastMac);
  EXPECT_EQ(offer.source, kGateway);
  EXPECT_EQ(offer.destination, 0xFFFFFFFFu);
  EXPECT_EQ(offer.sourcePort, 67);
  EXPECT_EQ(offer.destinationPort, 68);
  // The payload is the 240-byte fixed BOOTP part, including the magic cookie, followed by the
  // options. Offset 0 is the op (2 is a reply), 4 the transaction id, 16 the offered address and
  // 20 the server address.
  ASSERT_EQ(offer.payload.size(), 240u + sizeof expectedOptions);
  EXPECT_EQ(offer.payload[0], 2);
  EXPECT_EQ(Get32(offer.payload, 4), 0x11223344u);
  EXPECT_EQ(Get32(offer.payload, 16), kGuest);
  EXPECT_EQ(Get32(offer.payload, 20), kGateway);
  EXPECT_EQ(std::vector<uint8_t>(offer.payload.begin() + 240, offer.payload.end()),
            std::vector<uint8_t>(std::begin(expectedOptions), std::end(expectedOptions)));

  Send(Udp(0, 68, kGateway, 67, DhcpMessage(3)));
  got = Take();
  ASSERT_EQ(got.size(), 1u);
  // Byte 242 is the value of the first option, since the code is at 240 and the length at 241. The
  // check relies on the message type being the first option written.
  EXPECT_EQ(got[0].payload[242], 5) << "ACK";
  // None of these message types may produce any frame.
  for (uint8_t silent : {4, 7, 2}) {  // DECLINE, RELEASE, and an OFFER from the guest
    Send(Udp(0, 68, kGateway, 67, DhcpMessage(silent)));
    EXPECT_TRUE(Take().empty()) << int{silent};
  }
}

TEST_F(NatServices, DhcpReadsNoOptionPastTheUdpLength) {
  // The UDP length ends the message inside its options: the message type
  // option lies past it and must not be read.
  std::vector<uint8_t> frame = Udp(0, 68, 0xFFFFFFFF, 67, DhcpMessage(1));
  // 14 Ethernet plus 20 IP plus 4 is the offset of the UDP length field. 8 + 241 = 249 keeps only
  // the first option's code byte (53), so its length and value lie outside the message.
  const size_t udpLength = 14 + 20 + 4;
  frame[udpLength] = 0;
  frame[udpLength + 1] = 8 + 241;  // up to the first option byte
  Send(frame);
  EXPECT_TRUE(Take().empty());
  // A UDP length beyond the IP payload is refused outright.
  frame = Udp(0, 68, 0xFFFFFFFF, 67, DhcpMessage(1));
  // A high byte of 0x10 makes the UDP length at least 4096, more than the IP packet carries.
  frame[udpLength] = 0x10;
  Send(frame);
  EXPECT_TRUE(Take().empty());
}

class NatDns : public NatFixture {
 protected:
  void SetUp() override {
    // Every host lookup is counted, so tests can tell a cached answer (no new lookup) from a fresh
    // one. An unknown name resolves to an empty list.
    nat.SetResolver([this](const std::string& name) {
      ++lookups;
      const auto found = names.find(name);
      return found == names.end() ? std::vector<uint32_t>{} : found->second;
    });
    NatFixture::SetUp();
  }
  Parsed Ask(const std::string& name, uint16_t type = 1) {
    Send(Udp(kGuest, 1025, kNameServer, 53, DnsQuery(0xBEEF, name, type)));
    // If the reply is not ready at once, it is waited for by polling. A missing reply yields an
    // empty Parsed, so callers must check the size before indexing.
    std::vector<Parsed> got = delivered.empty() ? PollForFrames() : Take();
    EXPECT_EQ(got.size(), 1u) << name;
    return got.empty() ? Parsed{} : got[0];
  }
  // The mixed entry lists a refused 10.0.2.x address and loopback before 0xC0000201. Under the
  // default policy only the last may be answered.
  std::map<std::string, std::vector<uint32_t>> names = {
      {"files.example.test", {0x5DB8D822}},
      {"loop.example.test", {kLoopback}},
      {"mixed.example.test", {0x0A000202, kLoopback, 0xC0000201}},
  };
  std::atomic<int> lookups{0};
};

TEST_F(NatDns, ANameThatResolvesIsAnsweredAndCached) {
  const Parsed reply = Ask("files.example.test");
  EXPECT_EQ(reply.source, kNameServer);
  EXPECT_EQ(reply.sourcePort, 53);
  EXPECT_EQ(reply.destinationPort, 1025);
  const std::vector<uint8_t>& m = reply.payload;
  ASSERT_GE(m.size(), 12u);
  EXPECT_EQ(Get16(m, 0), 0xBEEF);
  // Flag byte 2, 0x81, is a response with recursion-desired echoed. Byte 3, 0x80, is
  // recursion-available with rcode 0; 0x83 would be rcode 3, a name error.
  EXPECT_EQ(m[2], 0x81);
  EXPECT_EQ(m[3], 0x80);
  EXPECT_EQ(Get16(m, 6), 1) << "one answer";
  // The answer record is the last 16 bytes: a name pointer to offset 12 (the question's name),
  // type A, class IN, TTL 60, data length 4, then the address.
  const std::vector<uint8_t> answer(m.end() - 16, m.end());
  EXPECT_EQ(answer, (std::vector<uint8_t>{0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 0x5D, 0xB8, 0xD8, 0x22}));
  // The uppercase query is served from the cache, so the cache key ignores letter case.
  const Parsed again = Ask("FILES.example.test");
  EXPECT_EQ(Get16(again.payload, 6), 1);
  EXPECT_EQ(lookups.load(), 1) << "answered from the cache";
  clock.Advance(HostNat::kNameCacheNs + 1);
  Ask("files.example.test");
  EXPECT_EQ(lookups.load(), 2) << "the cache entry expired";
}

// A name of labels of the given lengths ("aaa.bb" for 3 and 2).
std::string NameOfLabels(std::initializer_list<size_t> lengths) {
  // Each label uses the next letter, so labels stay distinguishable.
  std::string name;
  char letter = 'a';
  for (size_t length : lengths) {
    if (!name.empty()) name += '.';
    name.append(length, letter++);
  }
  return name;
}

// TooLong has 63+63+63+62 letters plus three dots, 254 characters. Like the bad character, it is
// answered with a name error without any host lookup. Unknown and loopback-only names do ask the
// host but still get a name error.
TEST_F(NatDns, UnknownRefusedAndMalformedNames) {
  struct Case {
    const char* name;
    std::string query;
    bool resolved;
    bool asksHost;
  } cases[] = {
      {"Unknown", "nowhere.example.test", false, true},
      {"OnlyLoopback", "loop.example.test", false, true},
      {"FirstAllowedAddressWins", "mixed.example.test", true, true},
      {"BadCharacterInLabel", "bad name.example.test", false, false},
      {"TooLong", NameOfLabels({63, 63, 63, 62}), false, false},  // 254 characters
  };
  for (const Case& c : cases) {
    const int before = lookups.load();
    const Parsed reply = Ask(c.query);
    ASSERT_GE(reply.payload.size(), 12u) << c.name;
    EXPECT_EQ(reply.payload[3], c.resolved ? 0x80 : 0x83) << c.name;
    EXPECT_EQ(Get16(reply.payload, 6), c.resolved ? 1 : 0) << c.name;
    EXPECT_EQ(lookups.load() - before, c.asksHost ? 1 : 0) << c.name;
    if (c.resolved) {
      // The address is the reply's last four bytes. The two refused addresses ahead of it are
      // skipped.
      EXPECT_EQ(Get32(reply.payload, reply.payload.size() - 4), 0xC0000201u) << c.name;
    }
  }
}

TEST_F(NatDns, QueriesThatGetNoAnswer) {
  // Each variant breaks one thing, and each must get no reply and cause no lookup. The first query
  // asks for type 28 (AAAA), never an A. Offset 12 is the first label's length byte, turned into a
  // compression pointer. truncated loses the tail of the question's type and class. Offset 5 is
  // the low byte of the question count. A label length of 40 runs past the message.
  std::vector<uint8_t> pointer = DnsQuery(1, "files.example.test");
  pointer[12] = 0xC0;
  std::vector<uint8_t> truncated = DnsQuery(1, "files.example.test");
  truncated.resize(truncated.size() - 3);
  std::vector<uint8_t> noQuestion = DnsQuery(1, "files.example.test");
  noQuestion[5] = 0;
  std::vector<uint8_t> labelPastEnd = DnsQuery(1, "files");
  labelPastEnd[12] = 40;
  for (const auto& query : {DnsQuery(1, "files.example.test", 28), pointer, truncated, noQuestion, labelPastEnd}) {
    Send(Udp(kGuest, 1025, kNameServer, 53, query));
  }
  // Polling once lets any pending work finish before the check that nothing was sent.
  nat.Poll();
  EXPECT_TRUE(Take().empty());
  EXPECT_EQ(lookups.load(), 0);
}

TEST_F(NatDns, LoopbackAnswersWhenThePolicyAllowsIt) {
  nat.SetDestinationPolicy(net::LoopbackDestinationAllowed);
  const Parsed reply = Ask("loop.example.test");
  EXPECT_EQ(reply.payload[3], 0x80);
}

TEST_F(NatServices, TheHostResolverAnswersLocalhost) {
  nat.SetDestinationPolicy(net::LoopbackDestinationAllowed);
  Send(Udp(kGuest, 1025, kNameServer, 53, DnsQuery(7, "localhost")));
  const std::vector<Parsed> got = PollForFrames();
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].payload[3], 0x80);
  EXPECT_EQ(Get32(got[0].payload, got[0].payload.size() - 4) >> 24, 127u);
}

// An ICMP echo request (type 8), identifier 0x1234, with data byte i at offset i. The checksum is
// computed while its field is still zero, then stored big-endian. The default flags 0x4000 set
// don't-fragment.
std::vector<uint8_t> Echo(uint32_t destination, size_t length, uint16_t flags = 0x4000) {
  std::vector<uint8_t> icmp(length, 0);
  icmp[0] = 8;
  icmp[4] = 0x12;
  icmp[5] = 0x34;
  for (size_t i = 8; i < length; ++i) icmp[i] = static_cast<uint8_t>(i);
  const uint16_t sum = net::InternetChecksum(icmp);
  icmp[2] = static_cast<uint8_t>(sum >> 8);
  icmp[3] = static_cast<uint8_t>(sum);
  return Ipv4(kGuest, destination, 1, icmp, flags);
}

TEST_F(NatServices, PingTheGatewayAndNameServer) {
  struct Case {
    uint32_t destination;
    uint16_t flags;
    bool answered;
  } cases[] = {{kGateway, 0x4000, true},   {kNameServer, 0x0000, true}, {0x08080808, 0x4000, false},
               {kGateway, 0x2000, false}, {kGateway, 0x0001, false}};
  for (const Case& c : cases) {
    Send(Echo(c.destination, 40, c.flags));
    const std::vector<Parsed> got = Take();
    ASSERT_EQ(got.size(), c.answered ? 1u : 0u) << std::hex << c.destination << " " << c.flags;
    if (!c.answered) continue;
    EXPECT_EQ(got[0].source, c.destination);
    EXPECT_EQ(got[0].destination, kGuest);
    EXPECT_EQ(got[0].payload[0], 0) << "echo reply";
    // The reply keeps the request's length and data, so byte 39 still holds 39.
    EXPECT_EQ(got[0].payload.size(), 40u);
    EXPECT_EQ(got[0].payload[39], 39);
  }
}

TEST(DestinationPolicy, DefaultRefusesTheHostAndSpecialRanges) {
  struct Case {
    uint32_t address;
    bool allowed;
  } cases[] = {
      {0x00000000, false}, {0x00FFFFFF, false}, {0x7F000001, false}, {0x7F123456, false}, {0xA9FE0101, false},
      {0xE0000001, false}, {0xEFFFFFFF, false}, {0xF0000001, false}, {0xFFFFFFFF, false}, {0x0A000202, false},
      {0x0A000203, false}, {0x0A0002FF, false}, {0x0A000301, true},  {0x08080808, true},  {0xC0A80001, true},
      {0xA9FD0101, true},  {0xDFFFFFFF, true},  {0x01000000, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(net::DefaultDestinationAllowed(c.address, 80), c.allowed) << std::hex << c.address;
  }
  EXPECT_TRUE(net::LoopbackDestinationAllowed(0x7F000001, 80));
  EXPECT_FALSE(net::LoopbackDestinationAllowed(0x0A000202, 80));
}

TEST_F(NatServices, DefaultPolicyRefusesWithoutMakingASocket) {
  // A refused SYN gets RST|ACK with sequence 0 and acknowledgement = its sequence + 1 (1000 gives
  // 1001). The gateway's reset comes from gateway port 80.
  Send(Tcp(kGuest, 40000, kLoopback, 7, 1000, 0, kSyn, 8192));
  Send(Tcp(kGuest, 40001, kGateway, 80, 2000, 0, kSyn, 8192));
  const std::vector<Parsed> resets = Take();
  ASSERT_EQ(resets.size(), 2u);
  for (const Parsed& r : resets) {
    EXPECT_EQ(r.flags, kRst | kAck);
    EXPECT_EQ(r.sequence, 0u);
  }
  EXPECT_EQ(resets[0].acknowledgement, 1001u);
  EXPECT_EQ(resets[1].acknowledgement, 2001u);
  EXPECT_EQ(resets[1].source, kGateway);
  EXPECT_EQ(resets[1].sourcePort, 80);
  const uint8_t data[] = {1, 2, 3};
  Send(Udp(kGuest, 40002, kLoopback, 9, data));
  Send(Udp(kGuest, 40003, kGateway, 80, data));
  Send(Udp(kGuest, 40004, 0xE0000001, 5353, data));
  Send(Udp(kGuest, 40005, 0x08080808, 0, data));
  EXPECT_TRUE(Take().empty());
  EXPECT_EQ(nat.Stats().socketsOpened, 0u);
  EXPECT_EQ(nat.TcpFlowCount() + nat.UdpFlowCount(), 0u);
}

// Frames cut short or lying about their lengths: each is ignored, and none
// may read outside the frame (the sanitizer build checks that).
TEST_F(NatServices, MalformedFramesAreIgnored) {
  // Both helpers take the frame by value, so every case changes its own copy of the shared base
  // frames.
  auto cut = [](std::vector<uint8_t> f, size_t n) {
    f.resize(n);
    return f;
  };
  auto poke = [](std::vector<uint8_t> f, size_t at, uint8_t v) {
    f[at] = v;
    return f;
  };
  const std::vector<uint8_t> dns = Udp(kGuest, 1025, kNameServer, 53, DnsQuery(1, "files.example.test"));
  const std::vector<uint8_t> syn = Tcp(kGuest, 40000, kLoopback, 80, 1, 0, kSyn, 100);
  const std::vector<uint8_t> dhcp = Udp(0, 68, 0xFFFFFFFF, 67, DhcpMessage(1));
  // Offset 14 is the IP version and header-length byte: 0x44 gives 16 bytes, 0x4F gives 60. Offset
  // 16 is the high byte of the total length. 14+20+5 is the low byte of the UDP length and
  // 14+20+12 the TCP data offset. ArpCut ends one byte short of the 28-byte ARP body.
  // TcpCutBelowHeader and IcmpCut end one byte short of their minimal headers.
  struct Case {
    const char* name;
    std::vector<uint8_t> frame;
  } cases[] = {
      {"Empty", {}},
      {"ShortEthernet", std::vector<uint8_t>(13, 0)},
      {"ArpCut", cut(ArpRequest(kGateway), 41)},
      {"ArpReplyNotRequest", poke(ArpRequest(kGateway), 21, 2)},
      {"IpCut", cut(dns, 33)},
      {"IpVersion6", poke(dns, 14, 0x65)},
      {"IhlTooSmall", poke(dns, 14, 0x44)},
      {"IhlPastFrame", poke(dns, 14, 0x4F)},
      {"TotalLengthPastFrame", poke(dns, 16, 0x40)},
      {"TotalLengthBelowHeader", poke(poke(dns, 16, 0), 17, 19)},
      {"UdpLengthBelowHeader", poke(dns, 14 + 20 + 5, 7)},
      {"UdpLengthPastPacket", poke(dns, 14 + 20 + 5, 0xFF)},
      {"DhcpCut", cut(dhcp, 14 + 20 + 8 + 200)},
      {"DhcpOptionPastEnd", poke(dhcp, 14 + 20 + 8 + 241, 200)},
      {"TcpOffsetPastSegment", poke(syn, 14 + 20 + 12, 0xF0)},
      {"TcpOffsetTooSmall", poke(syn, 14 + 20 + 12, 0x40)},
      {"TcpCutBelowHeader", cut(syn, 14 + 20 + 19)},
      {"IcmpCut", cut(Echo(kGateway, 8), 14 + 20 + 7)},
      {"UnknownProtocol", poke(dns, 14 + 9, 99)},
      {"UnknownEtherType", poke(dns, 12, 0x86)},
  };
  for (const Case& c : cases) {
    Send(c.frame);
    EXPECT_TRUE(Take().empty()) << c.name;
  }
  EXPECT_EQ(nat.Stats().socketsOpened, 0u);
}

// Random frames and random corruptions of well-formed ones, for a fixed
// number of rounds: the NAT must survive them all.
TEST_F(NatServices, FuzzedGuestFramesAreSurvived) {
  // A resolver that finds nothing keeps fuzzing from making real host lookups.
  nat.SetResolver([](const std::string&) { return std::vector<uint32_t>{}; });
  // Corruption makes arbitrary destinations; none may be reached.
  nat.SetDestinationPolicy([](uint32_t, uint16_t) { return false; });
  // A fixed seed replays the same frames on every run, so a failure can be reproduced.
  std::mt19937 random(12345);
  const std::vector<std::vector<uint8_t>> seeds = {
      ArpRequest(kGateway),
      Udp(0, 68, 0xFFFFFFFF, 67, DhcpMessage(1)),
      Udp(kGuest, 1025, kNameServer, 53, DnsQuery(1, "a.example.test")),
      Tcp(kGuest, 40000, kLoopback, 80, 1, 0, kSyn, 100, {}, {2, 4, 5, 0xB4}),
      Tcp(kGuest, 40000, kLoopback, 80, 1, 5, kAck | kFin, 100),
      Echo(kGateway, 64),
      Udp(kGuest, 40002, kLoopback, 9, std::vector<uint8_t>(20, 1)),
  };
  for (int round = 0; round < 20000; ++round) {
    std::vector<uint8_t> frame;
    // One round in eight is up to 199 purely random bytes. The rest change one to four bytes of a
    // seed frame, and one in four of those is also cut to a random length from 0 up to its size.
    if (round % 8 == 0) {
      frame.resize(random() % 200);
      for (auto& b : frame) b = static_cast<uint8_t>(random());
    } else {
      frame = seeds[random() % seeds.size()];
      const int flips = 1 + static_cast<int>(random() % 4);
      for (int i = 0; i < flips && !frame.empty(); ++i) frame[random() % frame.size()] = static_cast<uint8_t>(random());
      if (random() % 4 == 0) frame.resize(random() % (frame.size() + 1));
    }
    Send(frame);
    // Replies are discarded every round so they do not pile up. Polling every 64 rounds also
    // drives pending work.
    if (round % 64 == 0) nat.Poll();
    delivered.clear();
  }
  EXPECT_EQ(nat.Stats().socketsOpened, 0u);
  // A non-zero refusal count shows that corrupted frames reached the policy check instead of all
  // being dropped earlier.
  EXPECT_GT(nat.Stats().refusedDestinations, 0u);
}

}  // namespace
}  // namespace qel::test_stack
