// Save-state stream primitives and the hash that seals a state image.
#include "common/save_state.h"

#include "common/text.h"

namespace qel {

namespace {
constexpr uint64_t kHashStart = 0x14650FB0739D0383ull;
constexpr uint64_t kHashPrime = 0x100000001B3ull;
[[noreturn]] void Truncated() { throw std::runtime_error("Save state is truncated."); }
}  // namespace

void SaveStateWriter::WriteLittle(uint64_t value, int width) {
  uint8_t out[8];
  for (int i = 0; i < width; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
  bytes.insert(bytes.end(), out, out + width);
}

void SaveStateWriter::WriteF64(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  WriteU64(bits);
}

void SaveStateWriter::WriteRawBytes(const void* data, size_t count) {
  if (count == 0) return;
  const auto* begin = static_cast<const uint8_t*>(data);
  bytes.insert(bytes.end(), begin, begin + count);
}

void SaveStateWriter::WriteVector(const std::vector<uint8_t>& vector) {
  WriteU64(vector.size());
  WriteRawBytes(vector.data(), vector.size());
}

uint64_t SaveStateReader::ReadLittle(int width) {
  if (Remaining() < static_cast<uint64_t>(width)) Truncated();
  uint64_t value = 0;
  for (int i = 0; i < width; ++i) value |= uint64_t{data[position + i]} << (8 * i);
  position += width;
  return value;
}

double SaveStateReader::ReadF64() {
  const uint64_t bits = ReadU64();
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

void SaveStateReader::ReadRawBytes(void* destination, uint64_t count) {
  if (count > Remaining()) Truncated();
  if (count == 0) return;
  std::memcpy(destination, data + position, count);
  position += count;
}

std::vector<uint8_t> SaveStateReader::ReadVector(uint64_t limit) {
  const uint64_t count = ReadU64();
  if (count > limit) throw std::runtime_error("Save state vector is invalid.");
  // The count is checked against what the file still holds before the
  // vector is sized: a crafted count never allocates more than the file.
  if (count > Remaining()) Truncated();
  // Built from the file's bytes at once: a large embedded disk is not
  // cleared first only to be overwritten.
  std::vector<uint8_t> vector(data + position, data + position + count);
  position += count;
  return vector;
}

void WriteStateString(SaveStateWriter& writer, const std::string& text) {
  writer.WriteU64(text.size());
  writer.WriteRawBytes(text.data(), text.size());
}

void WriteStateWideString(SaveStateWriter& writer, const std::wstring& text) {
  WriteStateString(writer, WideToUtf8(text));
}

std::string ReadStateString(SaveStateReader& reader, uint64_t limit) {
  const uint64_t length = reader.ReadU64();
  if (length > limit) throw std::runtime_error("Save state string is invalid.");
  if (length > reader.Remaining()) Truncated();
  std::string text(length, '\0');
  reader.ReadRawBytes(text.data(), length);
  return text;
}

std::wstring ReadStateWideString(SaveStateReader& reader, uint64_t limit) {
  return Utf8ToWide(ReadStateString(reader, limit));
}

uint64_t HashStateBytes(const uint8_t* data, size_t size) {
  uint64_t h = kHashStart;
  for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * kHashPrime;
  return h;
}

}  // namespace qel
