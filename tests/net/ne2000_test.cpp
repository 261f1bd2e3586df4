// The card through its ports, the way a packet driver programs it.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "net/ne2000.h"

namespace qel {
namespace {

class Ne2000Test : public ::testing::Test {
 protected:
  // The three hooks record transmitted frames and each raise and lower of the interrupt line.
  // OnTransmit is virtual so that a subclass can act from inside a transmit.
  Ne2000Test()
      : card([this](std::span<const uint8_t> f) { OnTransmit(f); }, [this](unsigned line) { raised.push_back(line); },
             [this](unsigned line) { lowered.push_back(line); }) {}

  virtual void OnTransmit(std::span<const uint8_t> f) { sent.emplace_back(f.begin(), f.end()); }
  // The width is the access size in bytes: 1, 2 or 4.
  void Out(uint16_t port, uint32_t value, uint32_t width = 1) { card.WritePort(port, value, width); }
  uint32_t In(uint16_t port, uint32_t width = 1) { return card.ReadPort(port, width); }

  // Ring at pages pstart..pstop, receiving, every interrupt enabled.
  void StartRing(uint8_t pstart, uint8_t pstop, uint8_t curr, uint8_t bnry, uint8_t rcr = 0x04) {
    // CR 21h stops the card with page 0 selected before the ring registers are set.
    Out(0x300, 0x21);
    Out(0x301, pstart);
    Out(0x302, pstop);
    Out(0x303, bnry);
    // The default RCR of 04h accepts broadcasts, as the filter cases show.
    Out(0x30C, rcr);
    // CURR is on page 1, register 7.
    Out(0x300, 0x61);
    Out(0x307, curr);
    // 22h starts the card on page 0; a card left stopped receives nothing.
    Out(0x300, 0x22);
    // Writing ones to ISR clears those bits, the reset bit among them. Then IMR FFh enables every
    // interrupt.
    Out(0x307, 0xFF);
    Out(0x30F, 0xFF);
  }
  // This is remote DMA. RSAR is the card address and RBCR the byte count, and each read of the
  // data port at 310h returns the next byte.
  std::vector<uint8_t> ReadCard(uint16_t address, uint16_t count) {
    Out(0x308, address & 0xFF);
    Out(0x309, address >> 8);
    Out(0x30A, count & 0xFF);
    Out(0x30B, count >> 8);
    std::vector<uint8_t> bytes;
    for (uint16_t i = 0; i < count; ++i) bytes.push_back(static_cast<uint8_t>(In(0x310)));
    return bytes;
  }
  void WriteCard(uint16_t address, const std::vector<uint8_t>& bytes) {
    Out(0x308, address & 0xFF);
    Out(0x309, address >> 8);
    Out(0x30A, bytes.size() & 0xFF);
    Out(0x30B, bytes.size() >> 8);
    for (uint8_t b : bytes) Out(0x310, b);
  }
  // The destination is the card's station address with its first byte replaced, and bytes 6 to 11
  // are the fill. Each later byte is the low byte of its own index, so a misplaced byte shows up
  // in a comparison.
  static std::vector<uint8_t> Frame(size_t length, uint8_t first = 0x52, uint8_t fill = 0xA5) {
    std::vector<uint8_t> f(length, fill);
    const uint8_t station[] = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
    for (int i = 0; i < 6; ++i) f[i] = station[i];
    f[0] = first;
    for (size_t i = 12; i < length; ++i) f[i] = static_cast<uint8_t>(i);
    return f;
  }
  uint8_t Isr() { return static_cast<uint8_t>(In(0x307)); }
  // This selects page 1 to read CURR, then returns to page 0 with the card started.
  uint8_t Curr() {
    Out(0x300, 0x62);
    const uint8_t c = static_cast<uint8_t>(In(0x307));
    Out(0x300, 0x22);
    return c;
  }

  std::vector<std::vector<uint8_t>> sent;
  std::vector<unsigned> raised, lowered;
  Ne2000 card;
};

TEST_F(Ne2000Test, ResetStateAndTheResetPort) {
  // After construction, CR reads 21h and ISR holds only the reset bit, 80h.
  EXPECT_EQ(In(0x300), 0x21u);
  EXPECT_EQ(Isr(), 0x80);
  // Clearing the reset bit raises nothing, because IMR starts at zero.
  Out(0x307, 0x80);
  EXPECT_EQ(Isr(), 0x00);
  EXPECT_TRUE(raised.empty()) << "IMR 0 raises nothing";
  Out(0x300, 0xA1);  // page 2
  // Page 2 shows the reset values PSTART 40h, PSTOP 80h and DCR 49h, and page 1 shows CURR 41h.
  EXPECT_EQ(In(0x301), 0x40u);
  EXPECT_EQ(In(0x302), 0x80u);
  EXPECT_EQ(In(0x30E), 0x49u);
  Out(0x300, 0x61);
  EXPECT_EQ(In(0x307), 0x41u);
  EXPECT_EQ(In(0x31F), 0u);
  EXPECT_EQ(In(0x300), 0x21u);
  EXPECT_EQ(Isr(), 0x80);
  EXPECT_EQ(lowered.back(), 10u);
}

TEST_F(Ne2000Test, UndecodedPortsReadAllOnesOfTheirWidth) {
  // Ports 311h to 31Eh decode nothing, so a read returns all ones of the width asked for.
  EXPECT_EQ(In(0x311, 1), 0xFFu);
  EXPECT_EQ(In(0x31C, 2), 0xFFFFu);
  EXPECT_EQ(In(0x318, 4), 0xFFFFFFFFu);
}

struct RegisterCase {
  const char* name;
  uint8_t page;
  uint8_t reg;
  uint8_t written;  // through page 0 (or page 1 for its own registers)
  uint8_t expected;
};

TEST(Ne2000RegisterPages, EachPageReadsItsOwnRegisters) {
  const RegisterCase cases[] = {
      {"Page0Bnry", 0, 3, 0x55, 0x55},   {"Page2Bnry", 2, 3, 0x55, 0x55},   {"Page2Pstart", 2, 1, 0x46, 0x46},
      {"Page2Pstop", 2, 2, 0x60, 0x60},  {"Page2Tpsr", 2, 4, 0x42, 0x42},   {"Page2TbcrLow", 2, 5, 0x34, 0x34},
      {"Page2Rcr", 2, 12, 0x0C, 0x0C},   {"Page2Tcr", 2, 13, 0x02, 0x02},   {"Page2Dcr", 2, 14, 0x48, 0x48},
      {"Page2Imr", 2, 15, 0x11, 0x11},   {"Page0Reg5IsZero", 0, 5, 0x34, 0}, {"Page3ReadsZero", 3, 1, 0x46, 0},
  };
  // Each case uses a fresh card. CR 21h selects page 0 for the write, then the page number goes
  // into CR bits 6 and 7 for the read. Page 0 register 5 and page 3 read zero whatever was
  // written.
  for (const RegisterCase& c : cases) {
    Ne2000 card(nullptr, nullptr, nullptr);
    card.WritePort(0x300, 0x21, 1);
    card.WritePort(static_cast<uint16_t>(0x300 + c.reg), c.written, 1);
    card.WritePort(0x300, static_cast<uint8_t>(0x21 | (c.page << 6)), 1);
    EXPECT_EQ(card.ReadPort(static_cast<uint16_t>(0x300 + c.reg), 1), c.expected) << c.name;
  }
}

TEST_F(Ne2000Test, Page1HoldsStationAddressCurrAndMulticastRegisters) {
  // Page 1 registers 1 to 6 hold the station address, and register 0Bh holds a multicast byte,
  // which reads as itself only on page 1.
  Out(0x300, 0x61);
  const uint8_t station[] = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(In(static_cast<uint16_t>(0x301 + i)), station[i]);
  Out(0x30B, 0x99);
  EXPECT_EQ(In(0x30B), 0x99u);
  Out(0x300, 0x21);
  EXPECT_EQ(In(0x30B), 0u) << "page 0 register 11 is not MAR3";
}

TEST_F(Ne2000Test, WideRegisterAccessSplitsIntoBytesAndWrapsWithinSixteen) {
  Out(0x300, 0x21);
  // A two-byte write fills consecutive registers: 12h goes to RSAR low at 308h and 34h to RSAR
  // high.
  Out(0x308, 0x3412, 2);  // RSAR low and high
  EXPECT_EQ(In(0x308, 2), 0x3412u);
  // From register 0Fh the second byte wraps to register 0, which is CR, so this write also selects
  // page 0 again.
  Out(0x30F, 0x2155, 2);  // IMR 55h, then CR 21h
  Out(0x300, 0xA1);
  EXPECT_EQ(In(0x30F), 0x55u);
  // A wide read wraps the same way, giving IMR 55h from page 2 and then CR A1h.
  EXPECT_EQ(In(0x30F, 2), 0xA155u) << "register 0Fh then CR";
}

TEST_F(Ne2000Test, PromReadsTheDoubledStationAddressAndRdcAfterTheLastByte) {
  // ISR is cleared first, so any RDC seen afterwards comes from this read.
  Out(0x307, 0xFF);
  const std::vector<uint8_t> prom = ReadCard(0x0000, 32);
  const uint8_t expected[12] = {0x52, 0x52, 0x54, 0x54, 0x00, 0x00, 0x12, 0x12, 0x34, 0x34, 0x56, 0x56};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(prom[i], expected[i]) << i;
  // Past the twelve doubled address bytes, the PROM area reads 57h.
  for (int i = 12; i < 32; ++i) EXPECT_EQ(prom[i], 0x57) << i;
  // Reading all 32 counted bytes sets RDC (40h).
  EXPECT_EQ(Isr() & 0x40, 0x40);
}

TEST_F(Ne2000Test, RemoteDmaCountsBytesAndStopsAWideAccessAtTheEnd) {
  WriteCard(0x4000, {0x11, 0x22, 0x33, 0x44});
  Out(0x307, 0xFF);
  Out(0x308, 0x00);
  Out(0x309, 0x40);
  Out(0x30A, 1);
  // Writing only half of the count sets no RDC. A full count of 1 does not set it either until
  // that byte has been read.
  EXPECT_EQ(Isr() & 0x40, 0) << "RBCR low alone is not the end";
  Out(0x30B, 0);
  EXPECT_EQ(Isr() & 0x40, 0) << "RBCR is 1";
  // A two-byte read with one byte left moves that byte and gives zero above it. The address
  // advances by one, to 4001h, and RDC is set.
  EXPECT_EQ(In(0x310, 2), 0x11u) << "one byte, the rest zero";
  EXPECT_EQ(Isr() & 0x40, 0x40);
  EXPECT_EQ(In(0x308, 2), 0x4001u);
  Out(0x307, 0x40);
  // With RDC cleared, writing a zero count sets it again without any transfer.
  Out(0x30A, 0);
  Out(0x30B, 0);
  EXPECT_EQ(Isr() & 0x40, 0x40) << "RBCR becoming 0 sets RDC at once";
  // A 4-byte access with the count still running moves all four bytes.
  Out(0x308, 0x00, 2);
  Out(0x309, 0x40);
  Out(0x30A, 8);
  Out(0x307, 0x40);
  // The bytes come little-endian, the first in the lowest 8 bits. Four of the eight counted bytes
  // remain, so RDC stays clear.
  EXPECT_EQ(In(0x310, 4), 0x44332211u);
  EXPECT_EQ(Isr() & 0x40, 0);
  // Writes outside packet memory are ignored; reads there give FFh.
  WriteCard(0x8000, {0x12});
  EXPECT_EQ(ReadCard(0x8000, 1)[0], 0xFF);
}

TEST_F(Ne2000Test, ReceiveWritesHeaderFrameAndZeroCheckSequence) {
  // The ring is pages 46h to 5Fh, with PSTOP 60h the first page past it. CURR and BNRY are both
  // 46h, so the ring is empty.
  StartRing(0x46, 0x60, 0x46, 0x46);
  // A 42-byte frame is padded to 60 bytes and followed by 4 zero check-sequence bytes, 64 (40h)
  // bytes in all. Together with the 4-byte header it fits in page 46h, so CURR moves to 47h.
  card.ReceiveFrame(Frame(42));
  EXPECT_EQ(Curr(), 0x47);
  // The header is status 01h and next page 47h, then the length 0040h low byte first; the length
  // counts the padding and the check sequence.
  EXPECT_EQ(ReadCard(0x4600, 4), (std::vector<uint8_t>{0x01, 0x47, 0x40, 0x00}));
  const std::vector<uint8_t> data = ReadCard(0x4604, 60);
  EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + 42), Frame(42));
  for (int i = 42; i < 60; ++i) EXPECT_EQ(data[i], 0) << "padding " << i;
  // The check sequence sits right after the 60 padded bytes, at 4640h.
  EXPECT_EQ(ReadCard(0x4640, 4), (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(Isr() & 0x01, 0x01);
  EXPECT_EQ(card.Stats().received, 1u);
}

TEST_F(Ne2000Test, ReceiveWrapsAtPstopBackToPstart) {
  // CURR 5Fh is the last ring page; BNRY 50h leaves room for the pages after the wrap.
  StartRing(0x46, 0x60, 0x5F, 0x50);
  const std::vector<uint8_t> frame = Frame(600);
  card.ReceiveFrame(frame);
  // 608 bytes with the header: pages 5Fh, 46h, 47h; next page 48h.
  EXPECT_EQ(Curr(), 0x48);
  // The length is 600 + 4 check bytes = 604 = 025Ch. The first page holds the header and 252 data
  // bytes, and the other 348 bytes continue at PSTART.
  EXPECT_EQ(ReadCard(0x5F00, 4), (std::vector<uint8_t>{0x01, 0x48, 0x5C, 0x02}));
  std::vector<uint8_t> back = ReadCard(0x5F04, 252);
  const std::vector<uint8_t> rest = ReadCard(0x4600, 600 - 252);
  back.insert(back.end(), rest.begin(), rest.end());
  EXPECT_EQ(back, frame);
}

struct OverflowCase {
  const char* name;
  uint8_t curr;
  uint8_t bnry;
  size_t length;
  bool lost;
};

TEST(Ne2000Overflow, AFrameThatWouldEnterBnryIsLost) {
  // Page counts include the 4-byte header and the 4 check bytes: 60 bytes pad to 68 in one page,
  // 1000 bytes take 1008 in four pages, and 1514 take 1522 in six. A frame is lost when BNRY is a
  // page it would fill after its first, or the page after them. When BNRY equals CURR the ring
  // counts as empty.
  const OverflowCase cases[] = {
      {"NextPageOnBnry", 0x46, 0x47, 60, true},
      {"OnePageFrameWithRoom", 0x46, 0x48, 60, false},
      {"MultiPageFrameCrossesBnry", 0x46, 0x48, 1000, true},  // pages 46h-49h
      {"MultiPageFrameStopsShort", 0x46, 0x4B, 1000, false},
      {"CrossesBnryAfterTheWrap", 0x5E, 0x47, 1000, true},
      {"EmptyRingBnryEqualsCurr", 0x50, 0x50, 1514, false},
  };
  for (const OverflowCase& c : cases) {
    Ne2000 card(nullptr, nullptr, nullptr);
    auto out = [&](uint16_t p, uint8_t v) { card.WritePort(p, v, 1); };
    out(0x300, 0x21);
    out(0x301, 0x46);
    out(0x302, 0x60);
    out(0x303, c.bnry);
    out(0x30C, 0x04);
    out(0x300, 0x61);
    out(0x307, c.curr);
    out(0x300, 0x22);
    out(0x307, 0xFF);
    // All-ones data makes the destination a broadcast, which RCR 04h accepts.
    std::vector<uint8_t> frame(c.length, 0xFF);
    card.ReceiveFrame(frame);
    card.WritePort(0x300, 0x62, 1);
    const uint8_t curr = static_cast<uint8_t>(card.ReadPort(0x307, 1));
    card.WritePort(0x300, 0x22, 1);
    const uint8_t isr = static_cast<uint8_t>(card.ReadPort(0x307, 1));
    // A lost frame sets OVW (10h) in ISR, leaves CURR where it was, counts as dropped and leaves
    // RSR reading 10h on page 0.
    EXPECT_EQ((isr & 0x10) != 0, c.lost) << c.name;
    EXPECT_EQ(curr == c.curr, c.lost) << c.name;
    EXPECT_EQ(card.Stats().dropped, c.lost ? 1u : 0u) << c.name;
    if (c.lost) {
      EXPECT_EQ(card.ReadPort(0x30C, 1), 0x10u) << c.name << ": RSR";
    }
  }
}

TEST_F(Ne2000Test, CurrOutsideTheRingDropsTheFrameWithoutWriting) {
  // CURR 70h lies past PSTOP 60h, so the frame is dropped and the page at 7000h stays zero.
  StartRing(0x46, 0x60, 0x70, 0x46);
  card.ReceiveFrame(Frame(100));
  EXPECT_EQ(card.Stats().dropped, 1u);
  EXPECT_EQ(card.Stats().received, 0u);
  EXPECT_EQ(ReadCard(0x7000, 4), (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(Isr() & 0x01, 0);
}

TEST_F(Ne2000Test, BadRingAndOversizedFramesCountAsDropped) {
  // PSTART 30h lies below packet memory, so the frame is dropped. The ring is then set again to a
  // valid one.
  StartRing(0x30, 0x60, 0x46, 0x40);
  card.ReceiveFrame(Frame(60));
  EXPECT_EQ(card.Stats().dropped, 1u) << "PSTART below packet memory";
  StartRing(0x46, 0x60, 0x46, 0x46);
  // A 1518-byte frame is accepted and a 1519-byte frame is dropped.
  card.ReceiveFrame(Frame(1519));
  EXPECT_EQ(card.Stats().dropped, 2u);
  card.ReceiveFrame(Frame(1518));
  EXPECT_EQ(card.Stats().received, 1u);
}

struct FilterCase {
  const char* name;
  uint8_t rcr;
  uint8_t first;  // first destination byte; 0xFF makes it broadcast
  bool accepted;
};

TEST(Ne2000Filter, DestinationFilter) {
  const FilterCase cases[] = {
      {"OwnStation", 0x00, 0x52, true},       {"OtherUnicast", 0x00, 0x50, false},
      {"OtherUnicastPromiscuous", 0x10, 0x50, true}, {"BroadcastWithoutAb", 0x00, 0xFF, false},
      {"BroadcastWithAb", 0x04, 0xFF, true},  {"MulticastWithoutAm", 0x04, 0x01, false},
      {"MulticastWithAm", 0x08, 0x01, true},  {"MonitorModeTakesNothing", 0x34, 0x52, false},
  };
  for (const FilterCase& c : cases) {
    Ne2000 card(nullptr, nullptr, nullptr);
    // RCR is written while the card is stopped on page 0, and the ring keeps its reset pages.
    card.WritePort(0x30C, c.rcr, 1);
    card.WritePort(0x300, 0x22, 1);
    std::vector<uint8_t> frame(60, 0);
    const uint8_t station[] = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
    // A broadcast needs all six destination bytes to be FFh. Otherwise the destination is the
    // station address with its first byte replaced, so 01h gives a multicast address and 50h
    // another unicast one.
    for (int i = 0; i < 6; ++i) frame[i] = c.first == 0xFF ? 0xFF : station[i];
    frame[0] = c.first;
    card.ReceiveFrame(frame);
    EXPECT_EQ(card.Stats().received, c.accepted ? 1u : 0u) << c.name;
  }
}

TEST_F(Ne2000Test, StoppedCardReceivesNothing) {
  // The card starts stopped (CR 21h), so nothing is received.
  card.ReceiveFrame(Frame(60));
  EXPECT_EQ(card.Stats().received, 0u);
}

TEST_F(Ne2000Test, TransmitHandsTheBytesAtTpsrToTheHook) {
  const std::vector<uint8_t> frame = Frame(70, 0xFF);
  // The frame sits at page 42h. TPSR points there, TBCR is 70, and CR 26h starts the transmit.
  WriteCard(0x4200, frame);
  Out(0x307, 0xFF);
  Out(0x304, 0x42);
  Out(0x305, 70);
  Out(0x306, 0);
  Out(0x300, 0x26);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], frame);
  // The hook has run by the time the CR write returns, with TXP already clear, PTX set and TSR
  // reading PTX.
  EXPECT_EQ(In(0x300) & 0x04, 0u) << "TXP clears";
  EXPECT_EQ(Isr() & 0x02, 0x02);
  EXPECT_EQ(In(0x304), 0x01u) << "TSR PTX";
  Out(0x307, 0xFF);
  // A zero TBCR still completes the transmit with PTX but hands nothing to the hook.
  Out(0x305, 0);
  Out(0x300, 0x26);
  EXPECT_EQ(sent.size(), 1u) << "TBCR 0 sends nothing";
  EXPECT_EQ(Isr() & 0x02, 0x02);
}

// The NAT answers inside the transmit; the answer lands in the same packet
// memory, over the frame being sent.
class Ne2000EchoTest : public Ne2000Test {
 protected:
  // The answer reaches the card before the sent frame is recorded. If the hook's span looked into
  // packet memory, the recording would hold the answer's bytes.
  void OnTransmit(std::span<const uint8_t> f) override {
    std::vector<uint8_t> answer(200, 0xEE);
    for (int i = 0; i < 6; ++i) answer[i] = 0xFF;
    card.ReceiveFrame(answer);
    Ne2000Test::OnTransmit(f);
  }
};

TEST_F(Ne2000EchoTest, AnAnswerReceivedDuringTransmitDoesNotChangeTheSentFrame) {
  // The ring starts at page 40h, the page TPSR names below, so the received answer overwrites the
  // frame being sent.
  StartRing(0x40, 0x60, 0x40, 0x40);
  const std::vector<uint8_t> frame = Frame(120, 0xFF);
  // The frame starts 4 bytes into the page; TBCR 124 covers those 4 bytes and the 120-byte frame,
  // and only the frame part is compared.
  WriteCard(0x4004, frame);
  Out(0x304, 0x40);
  Out(0x305, 124);
  Out(0x306, 0);
  Out(0x300, 0x26);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::vector<uint8_t>(sent[0].begin() + 4, sent[0].end()), frame);
  EXPECT_EQ(card.Stats().received, 1u);
}

TEST_F(Ne2000Test, InterruptLineFollowsIsrAndImr) {
  StartRing(0x46, 0x60, 0x46, 0x46);
  // IMR 01h enables only PRX, and nothing is pending yet.
  Out(0x30F, 0x01);
  EXPECT_TRUE(raised.empty());
  card.ReceiveFrame(Frame(60));
  ASSERT_EQ(raised.size(), 1u);
  EXPECT_EQ(raised[0], 10u);
  card.ReceiveFrame(Frame(60));
  EXPECT_EQ(raised.size(), 1u) << "the level stays high";
  const size_t lowers = lowered.size();
  // Acknowledging PRX drops the level and calls the lower hook once.
  Out(0x307, 0x01);
  EXPECT_EQ(lowered.size(), lowers + 1);
  EXPECT_FALSE(card.IrqLevel());
  Out(0x307, 0xFF);
  Out(0x30F, 0x00);
  // With IMR at zero the frame sets PRX but the line stays low; setting the mask bit afterwards
  // raises it.
  card.ReceiveFrame(Frame(60));
  EXPECT_EQ(raised.size(), 1u) << "masked";
  Out(0x30F, 0x01);
  EXPECT_EQ(raised.size(), 2u) << "unmasking a pending PRX raises the line";
}

TEST_F(Ne2000Test, StationAddressChangesFilterAndSurviveReset) {
  Out(0x300, 0x61);
  // Page 1 register 6 is the last station address byte. The reset through 31Fh keeps the new
  // value, and the PROM then shows it doubled at bytes 10 and 11.
  Out(0x306, 0x99);
  Out(0x31F, 0);
  const std::vector<uint8_t> prom = ReadCard(0, 12);
  EXPECT_EQ(prom[10], 0x99);
  EXPECT_EQ(prom[11], 0x99);
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

// Random port accesses of every width and random frames, for a fixed number
// of rounds: every register combination a guest can set must keep the card
// inside its packet memory (the sanitizer build checks that).
TEST(Ne2000Fuzz, RandomPortAccessAndFramesAreSurvived) {
  // A fixed seed makes every run the same sequence.
  std::mt19937 random(4242);
  Ne2000 card([](std::span<const uint8_t>) {}, [](unsigned) {}, [](unsigned) {});
  std::vector<uint8_t> frame;
  for (int round = 0; round < 60000; ++round) {
    // The accesses cover ports 300h to 31Fh with widths of 1, 2 and 4 bytes.
    const uint16_t port = static_cast<uint16_t>(0x300 + random() % 0x20);
    const uint32_t width = 1u << (random() % 3);
    // The reset port is skipped fifteen times in sixteen, so the other registers can build up
    // states between resets.
    if (port == 0x31F && random() % 16) continue;  // resets, but not too often
    if (random() % 2) {
      card.WritePort(port, static_cast<uint32_t>(random()), width);
    } else {
      card.ReadPort(port, width);
    }
    // Every 32nd round a frame of 0 to 1599 bytes arrives. About half of those with 6 bytes or
    // more get an all-FFh destination, so a broadcast filter takes them in.
    if (round % 32 == 0) {
      frame.resize(random() % 1600);
      for (auto& b : frame) b = static_cast<uint8_t>(random());
      if (random() % 2 && frame.size() >= 6) std::fill_n(frame.begin(), 6, 0xFF);
      card.ReceiveFrame(frame);
    }
  }
  // The test passes if the loop finishes without a fault.
  SUCCEED();
}

}  // namespace
}  // namespace qel
