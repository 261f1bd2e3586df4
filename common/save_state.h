// The two byte streams a save state goes through. A save state is one
// contiguous image built in memory and written in one piece, then read back
// whole and consumed field by field. The primitives carry no names, tags or
// lengths of their own: the writer and the reader make the same calls in the
// same order, and the file is exactly what the calls emitted. Everything is
// little-endian; a double is its eight IEEE-754 bytes.
//
// A reader never reads past its end: every primitive checks first and throws
// std::runtime_error ("Save state is truncated." and the count messages)
// before it copies or allocates anything.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qel {

class SaveStateWriter {
 public:
  void WriteU8(uint8_t value) { bytes.push_back(value); }
  void WriteU16(uint16_t value) { WriteLittle(value, 2); }
  void WriteU32(uint32_t value) { WriteLittle(value, 4); }
  void WriteU64(uint64_t value) { WriteLittle(value, 8); }
  void WriteF64(double value);
  void WriteBlock(const void* data, size_t count) { WriteRawBytes(data, count); }
  void WriteRawBytes(const void* data, size_t count);
  void WriteVector(const std::vector<uint8_t>& vector);
  template <typename T>
  void WriteDeque(const std::deque<T>& deque) {
    WriteU64(deque.size());
    for (const T& element : deque) WriteRawBytes(&element, sizeof(T));
  }
  template <typename T>
  void WriteOptional(const std::optional<T>& value) {
    WriteU8(value ? 1 : 0);
    if (value) WriteRawBytes(&*value, sizeof(T));
  }

  std::vector<uint8_t> bytes;

 private:
  void WriteLittle(uint64_t value, int width);
};

class SaveStateReader {
 public:
  SaveStateReader(const uint8_t* data, uint64_t size) : data(data), size(size) {}

  uint64_t Remaining() const { return size - position; }
  uint8_t ReadU8() { return static_cast<uint8_t>(ReadLittle(1)); }
  uint16_t ReadU16() { return static_cast<uint16_t>(ReadLittle(2)); }
  uint32_t ReadU32() { return static_cast<uint32_t>(ReadLittle(4)); }
  uint64_t ReadU64() { return ReadLittle(8); }
  double ReadF64();
  void ReadBlock(void* destination, uint64_t count) { ReadRawBytes(destination, count); }
  void ReadRawBytes(void* destination, uint64_t count);
  std::vector<uint8_t> ReadVector(uint64_t limit);
  template <typename T>
  std::deque<T> ReadDeque(uint64_t limit) {
    const uint64_t count = ReadU64();
    if (count > limit) throw std::runtime_error("Save state queue is invalid.");
    // Checked against the bytes left before a single element is built, so a
    // crafted count cannot make the deque grow past the file.
    if (count > Remaining() / sizeof(T)) throw std::runtime_error("Save state is truncated.");
    std::deque<T> deque;
    for (uint64_t i = 0; i < count; ++i) {
      T element;
      ReadRawBytes(&element, sizeof(T));
      deque.push_back(element);
    }
    return deque;
  }
  template <typename T>
  std::optional<T> ReadOptional() {
    if (ReadU8() == 0) return std::nullopt;
    T value;
    ReadRawBytes(&value, sizeof(T));
    return value;
  }

  const uint8_t* data;
  uint64_t size;
  uint64_t position = 0;

 private:
  uint64_t ReadLittle(int width);
};

void WriteStateString(SaveStateWriter& writer, const std::string& text);
void WriteStateWideString(SaveStateWriter& writer, const std::wstring& text);
std::string ReadStateString(SaveStateReader& reader, uint64_t limit);
std::wstring ReadStateWideString(SaveStateReader& reader, uint64_t limit);

// FNV-1a with the 64-bit prime but this format's own start value, which
// every stored file carries.
uint64_t HashStateBytes(const uint8_t* data, size_t size);

}  // namespace qel
