#include "net/dns.h"

#include "net/wire.h"

namespace qel::net {

namespace {

constexpr size_t kHeader = 12;
constexpr uint16_t kTypeA = 1, kClassIn = 1;
constexpr uint32_t kAnswerTtl = 60;

// Host names as resolvers take them: letters, digits, hyphen and the
// underscore of service names. Anything else (a dot or a zero byte inside a
// label, spaces, escapes) never reaches the host's resolver.
bool LabelByteUsable(uint8_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

std::optional<DnsQuestion> ParseDnsQuery(std::span<const uint8_t> message) {
  if (message.size() < kHeader || Get16(message, 4) == 0) return std::nullopt;
  DnsQuestion question;
  question.nameUsable = true;
  size_t at = kHeader;
  while (true) {
    if (at >= message.size()) return std::nullopt;
    const size_t length = message[at++];
    if (length == 0) break;
    // Compression pointers have the top bits set and are never followed.
    if (length > 63 || at + length > message.size()) return std::nullopt;
    if (!question.name.empty()) question.name.push_back('.');
    for (size_t i = 0; i < length; ++i) {
      const uint8_t c = message[at + i];
      if (!LabelByteUsable(c)) question.nameUsable = false;
      if (question.name.size() <= kMaxDnsName) question.name.push_back(static_cast<char>(c));
    }
    at += length;
  }
  if (at + 4 > message.size()) return std::nullopt;
  if (Get16(message, at) != kTypeA || Get16(message, at + 2) != kClassIn) return std::nullopt;
  question.questionEnd = at + 4;
  if (question.name.empty() || question.name.size() > kMaxDnsName) question.nameUsable = false;
  return question;
}

std::vector<uint8_t> BuildDnsReply(std::span<const uint8_t> message, size_t questionEnd,
                                   std::optional<uint32_t> address) {
  std::vector<uint8_t> reply(message.begin(), message.begin() + static_cast<std::ptrdiff_t>(questionEnd));
  reply[2] = 0x81;
  reply[3] = address ? 0x80 : 0x83;
  Put16(reply, 4, 1);
  Put16(reply, 6, address ? 1 : 0);
  Put16(reply, 8, 0);
  Put16(reply, 10, 0);
  if (address) {
    reply.insert(reply.end(), {0xC0, 0x0C});
    Append16(reply, kTypeA);
    Append16(reply, kClassIn);
    Append32(reply, kAnswerTtl);
    Append16(reply, 4);
    Append32(reply, *address);
  }
  return reply;
}

}  // namespace qel::net
