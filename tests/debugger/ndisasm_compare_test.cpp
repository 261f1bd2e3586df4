// The disassembler against an independent one: ndisasm from the nasm
// package reads the same bytes, and at every instruction start it finds we
// decode too. Where both know the instruction as an 80486 one, the lengths
// must agree and the mnemonics must agree up to the spelling differences
// listed below. Instructions ndisasm knows beyond the 80486 (CPUID, PAUSE,
// CMOVcc, MMX and SSE forms) and lines either side prints as data are left
// out.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "debugger/disassembler.h"
#include "debugger/disassembler_maps.h"
#include "tests/guest_images.h"

namespace qel {
namespace {

struct ForeignLine {
  uint32_t offset = 0;
  size_t length = 0;
  std::string mnemonic;
  std::string text;
};

// Our spelling on the left, ndisasm's on the right.
const std::map<std::string, std::string> kSpellings = {
    {"jb", "jc"},       {"jae", "jnc"},     {"je", "jz"},       {"jne", "jnz"},     {"jbe", "jna"},
    {"jp", "jpe"},      {"jnp", "jpo"},     {"jge", "jnl"},     {"jle", "jng"},     {"setb", "setc"},
    {"setae", "setnc"}, {"sete", "setz"},   {"setne", "setnz"}, {"setbe", "setna"}, {"setp", "setpe"},
    {"setnp", "setpo"}, {"setge", "setnl"}, {"setle", "setng"}, {"xlat", "xlatb"},  {"pushad", "pusha"},
    {"popad", "popa"},  {"pushfd", "pushf"}, {"popfd", "popf"}, {"iretd", "iret"},  {"int 3", "int3"},
    {"pushaw", "pusha"}, {"loopne", "loopne"},
};

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool HaveNdisasm() {
#ifdef _WIN32
  return false;
#else
  return std::system("ndisasm -v >/dev/null 2>&1") == 0;
#endif
}

std::vector<ForeignLine> RunNdisasm(const std::vector<uint8_t>& code, int bits) {
  std::vector<ForeignLine> lines;
#ifndef _WIN32
  std::filesystem::path file = std::filesystem::temp_directory_path() /
                               ("qel_ndisasm_" + std::to_string(::getpid()) + "_" + std::to_string(bits) + ".bin");
  {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(code.data()), static_cast<std::streamsize>(code.size()));
  }
  std::string command = "ndisasm -b " + std::to_string(bits) + " " + file.string();
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return lines;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe)) {
    std::string line(buffer);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.empty()) continue;
    if (line[0] == ' ') {  // continuation of a long instruction's bytes
      size_t dash = line.find('-');
      if (dash != std::string::npos && !lines.empty()) lines.back().length += (line.size() - dash - 1) / 2;
      continue;
    }
    std::istringstream in(line);
    std::string offset, hex;
    in >> offset >> hex;
    ForeignLine l;
    l.offset = static_cast<uint32_t>(std::stoul(offset, nullptr, 16));
    if (!hex.empty() && hex.back() == '-') hex.pop_back();
    l.length = hex.size() / 2;
    std::getline(in, l.text);
    std::istringstream words(l.text);
    static const std::set<std::string> kPrefixWords = {"o16", "o32", "a16", "a32", "cs", "ds", "es", "ss", "fs",
                                                       "gs", "lock", "rep", "repe", "repne", "repz", "repnz"};
    // A line of prefixes alone (ndisasm's way with a prefix it cannot attach)
    // leaves the mnemonic empty.
    std::string word;
    while (words >> word) {
      if (!kPrefixWords.count(word)) {
        l.mnemonic = word;
        break;
      }
    }
    lines.push_back(l);
  }
  pclose(pipe);
  std::filesystem::remove(file);
#endif
  return lines;
}

// Our mnemonic: the text after the lower-case prefixes, up to the first blank
// ("INT 3" whole), in ndisasm's spelling.
std::string OurMnemonic(const std::wstring& text) {
  std::string s(text.begin(), text.end());
  size_t i = 0;
  while (i < s.size() && (std::islower(static_cast<unsigned char>(s[i])) || s[i] == ':' || s[i] == ' ')) {
    if (s.compare(i, 3, "x87") == 0) break;
    ++i;
  }
  s = s.substr(i);
  std::string word = s.rfind("INT 3", 0) == 0 && s.size() == 5 ? "int 3" : Lower(s.substr(0, s.find(' ')));
  auto alias = kSpellings.find(word);
  return alias == kSpellings.end() ? word : alias->second;
}

// Every mnemonic this decoder can print, in ndisasm's spelling: a foreign
// line whose mnemonic is not among them is an instruction beyond our map.
std::set<std::string> OurVocabulary() {
  std::set<std::string> words;
  auto add = [&](const wchar_t* name) {
    if (!name) return;
    words.insert(OurMnemonic(name));
  };
  for (const auto* map : {&disasm::kOneByteMap, &disasm::kTwoByteMap}) {
    for (const auto& e : *map) {
      add(e.name16);
      add(e.name32);
    }
  }
  for (auto* table : {disasm::kArithmeticNames, disasm::kShiftNames, disasm::kGroup0F00Names,
                      disasm::kGroup0F01Names, disasm::kGroupBANames, disasm::kGroup3Names, disasm::kGroup5Names}) {
    for (int i = 0; i < 8; ++i) add(table[i]);
  }
  words.insert({"jecxz", "mov", "out", "in", "inc", "dec", "xchg", "call", "jmp", "push", "pop"});
  words.erase("?");
  return words;
}

struct Tally {
  size_t compared = 0;
  std::vector<std::string> faults;
};

void Compare(const std::vector<uint8_t>& code, bool code32, const std::string& what, Tally& tally) {
  static const std::set<std::string> vocabulary = OurVocabulary();
  BufferByteSource source(0, code);
  InstructionRecord record;
  for (const ForeignLine& line : RunNdisasm(code, code32 ? 32 : 16)) {
    if (line.mnemonic == "db" || line.mnemonic.empty()) continue;
    Disassemble(source, line.offset, code32, kNoCodeBase, record);
    std::string ours = OurMnemonic(record.text);
    if (ours == "db" || record.text.find(L'?') != std::wstring::npos) continue;
    // ndisasm takes WAIT as a prefix of whatever follows (folding it into
    // FSTCW and the like); we print the WAIT as its own instruction.
    if (ours == "wait" && line.length > record.length) continue;
    if (line.length > 1 && code[line.offset] == 0x9B) continue;
    bool sameMnemonic = ours == line.mnemonic || (ours == "x87" && line.mnemonic[0] == 'f') ||
                        (ours == "nop" && line.mnemonic == "xchg") ||
                        (ours == "jcxz" && line.mnemonic == "jecxz") || (ours == "jecxz" && line.mnemonic == "jcxz");
    if (!sameMnemonic && !vocabulary.count(line.mnemonic)) continue;  // beyond the 80486 as we know it
    ++tally.compared;
    if (!sameMnemonic || record.length != line.length) {
      std::ostringstream fault;
      fault << what << (code32 ? " 32-bit" : " 16-bit") << " at " << std::hex << line.offset << ": ours \""
            << std::string(record.text.begin(), record.text.end()) << "\" length " << std::dec << int(record.length)
            << ", ndisasm \"" << line.text << "\" length " << line.length;
      tally.faults.push_back(fault.str());
    }
  }
}

std::vector<uint8_t> ReadPart(const std::string& path, size_t offset, size_t size) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes(size);
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

void Report(const Tally& tally) {
  testing::Test::RecordProperty("compared", static_cast<int>(tally.compared));
  EXPECT_GT(tally.compared, 1000u);
  for (size_t i = 0; i < tally.faults.size() && i < 40; ++i) ADD_FAILURE() << tally.faults[i];
  EXPECT_TRUE(tally.faults.empty()) << tally.faults.size() << " disagreements in " << tally.compared;
}

TEST(NdisasmComparison, RandomBytes) {
  if (!HaveNdisasm()) GTEST_SKIP() << "ndisasm is not installed";
  std::mt19937 random(80486);
  Tally tally;
  for (bool code32 : {false, true}) {
    std::vector<uint8_t> code(256 * 1024);
    for (uint8_t& b : code) b = static_cast<uint8_t>(random());
    Compare(code, code32, "random", tally);
  }
  Report(tally);
}

TEST(NdisasmComparison, RealCode) {
  if (!HaveNdisasm()) GTEST_SKIP() << "ndisasm is not installed";
  const std::vector<std::filesystem::path> images = {
      test_support::GuestImage("freedos-1.44M.img"),    test_support::GuestImage("freedos-360K.img"),
      test_support::GuestImage("freedos-722K.img"),     test_support::BenchGuestImage("bench-all.img"),
      test_support::BenchGuestImage("bench-real.img"), test_support::BenchGuestImage("bench-paged.img")};
  for (const auto& image : images) QEL_NEED_IMAGE(image);
  Tally tally;
  for (const auto& image : images) {
    const std::string path = image.string();
    const std::string name = image.filename().string();
    std::vector<uint8_t> boot = ReadPart(path, 0, 512);
    Compare(boot, false, name + " boot sector", tally);
    // The rest of the first 128 KiB: the system files' code among data.
    std::vector<uint8_t> body = ReadPart(path, 512, 128 * 1024);
    Compare(body, false, name, tally);
    Compare(body, true, name, tally);
  }
  Report(tally);
}

}  // namespace
}  // namespace qel
