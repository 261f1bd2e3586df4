// The folder walk behind the folder disk image. Every directory is listed
// whole, sorted (directories first, then by name without ASCII case), and its
// subdirectories are walked at once, depth first, so the tree and every short
// name come out the same for the same folder however the host lists it.
#include "storage/folder_scan.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "common/text.h"
#include "platform/local_time.h"

namespace qel {

namespace fs = std::filesystem;

const char kFolderTooLargeMessage[] = "Folder is too large for this FAT16 mapper (about 504 MB maximum image size).";
const char kTooManyClustersMessage[] =
    "Folder has too many files and folders for this FAT16 mapper (limit 65,524 clusters; every folder and every "
    "non-empty file takes at least one).";

namespace {

constexpr int64_t kTicksPerSecond = 10'000'000;
constexpr int64_t kSecondsFrom1601To1970 = 11'644'473'600;
constexpr uint32_t kMaxNumberedName = 999'999;

// Besides ASCII letters and digits, the characters a short name may hold.
constexpr std::wstring_view kExtraNameCharacters = L"!#$%&'()-@^_`{}~";

// Base names DOS reserves for its devices.
constexpr std::wstring_view kReservedDeviceNames[] = {
    L"CON",  L"PRN",  L"AUX",  L"NUL",  L"CLOCK$", L"COM1", L"COM2", L"COM3", L"COM4", L"COM5", L"COM6", L"COM7",
    L"COM8", L"COM9", L"LPT1", L"LPT2", L"LPT3",   L"LPT4", L"LPT5", L"LPT6", L"LPT7", L"LPT8", L"LPT9",
};

bool IsShortNameCharacter(wchar_t c) {
  return (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || kExtraNameCharacters.find(c) != std::wstring_view::npos;
}

wchar_t AsciiLower(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

// A host error in the form the standard library gives it, its text in UTF-8.
[[noreturn]] void ThrowFilesystemError(const char* operation, const fs::path& path, std::error_code ec) {
  throw fs::filesystem_error(std::string(operation) + " " + WideToUtf8(WideFromPath(path)), ec);
}

std::string PathText(const fs::path& path) { return WideToUtf8(WideFromPath(path)); }

// Errors that leave an entry without a target: a dangling link, a link to
// itself or a chain of links too long to follow. Such entries are skipped.
bool IsUnresolvable(std::error_code ec) {
  return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory ||
         ec == std::errc::too_many_symbolic_link_levels;
}

int64_t LastWriteTimeOf(const fs::path& path) {
  std::error_code ec;
  const fs::file_time_type when = fs::last_write_time(path, ec);
  if (ec) return kUnknownFileTime;
  using namespace std::chrono;
  // The file clock's own epoch, in seconds since 1970; whole seconds and the
  // fraction are taken apart so no sum leaves 64 bits.
  const int64_t epochSeconds =
      duration_cast<seconds>(file_clock::to_sys(fs::file_time_type{}).time_since_epoch()).count();
  const auto since = when.time_since_epoch();
  const auto whole = floor<seconds>(since);
  const int64_t fraction = duration_cast<duration<int64_t, std::ratio<1, kTicksPerSecond>>>(since - whole).count();
  return (whole.count() + epochSeconds + kSecondsFrom1601To1970) * kTicksPerSecond + fraction;
}

// What an entry the scan does not take is, for the list of what was left
// out: a link with no target, or something that is no file or folder.
std::wstring LeftOutReason(std::error_code statusError, const fs::file_status& status) {
  if (statusError == std::errc::too_many_symbolic_link_levels) return L"a symbolic link that never ends in a file";
  if (statusError) return L"a symbolic link to nothing";
  switch (status.type()) {
    case fs::file_type::not_found:
      return L"a symbolic link to nothing";
    case fs::file_type::fifo:
      return L"a named pipe, not a file or folder";
    case fs::file_type::socket:
      return L"a socket, not a file or folder";
    case fs::file_type::block:
    case fs::file_type::character:
      return L"a device, not a file or folder";
    default:
      return L"not a file or folder";
  }
}

// The path of a scanned entry below the chosen folder, as the list of what
// was left out names it.
std::wstring PathBelowRoot(const Node& node, const fs::path& path) {
  const Node* root = &node;
  while (root->parent != nullptr) root = root->parent;
  return WideFromPath(path.lexically_relative(root->hostPath));
}

int DepthOf(const Node& node) {
  int depth = 0;
  for (const Node* p = node.parent; p != nullptr; p = p->parent) ++depth;
  return depth;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

fs::path PathFromWide(const std::wstring& path) {
#ifdef _WIN32
  return fs::path(path);
#else
  return fs::path(WideToUtf8(path));
#endif
}

std::wstring WideFromPath(const fs::path& path) {
#ifdef _WIN32
  return path.native();
#else
  return Utf8ToWide(path.native());
#endif
}

bool CompareFolderEntries(const FolderEntry& a, const FolderEntry& b) {
  if (a.isDirectory != b.isDirectory) return a.isDirectory;
  const size_t n = std::min(a.name.size(), b.name.size());
  for (size_t i = 0; i < n; ++i) {
    const wchar_t x = AsciiLower(a.name[i]), y = AsciiLower(b.name[i]);
    if (x != y) return x < y;
  }
  if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
  return a.name < b.name;
}

void ScanFolderNode(Node& node, FolderCounts& counts) {
  if (node.parent == nullptr && !node.identified) {
    node.identified = platform::IdentifyFile(WideFromPath(node.hostPath), node.identity);
  }
  std::error_code ec;
  fs::directory_iterator it(node.hostPath, ec);
  if (ec && node.parent != nullptr && ec == std::errc::permission_denied) {
    // A folder below the chosen one that the host will not list maps as an
    // empty folder, and is named with what was left out.
    counts.leftOut.push_back({PathBelowRoot(node, node.hostPath), L"the folder cannot be listed: " +
                                                                      Utf8ToWide(ec.message())});
    return;
  }
  if (ec) ThrowFilesystemError("directory_iterator::directory_iterator", node.hostPath, ec);
  std::vector<FolderEntry> entries;
  for (const fs::directory_iterator end; it != end;) {
    FolderEntry entry;
    entry.path = it->path();
    const fs::file_status status = it->status(ec);
    if (ec && !IsUnresolvable(ec)) ThrowFilesystemError("directory_entry::status", entry.path, ec);
    if (!ec) {
      entry.isDirectory = fs::is_directory(status);
      entry.isFile = fs::is_regular_file(status);
    }
    // Broken links, devices, sockets and pipes are left out, and named.
    if (entry.isDirectory || entry.isFile) {
      entry.name = WideFromPath(entry.path.filename());
      entries.push_back(std::move(entry));
    } else {
      counts.leftOut.push_back({PathBelowRoot(node, entry.path), LeftOutReason(ec, status)});
    }
    it.increment(ec);
    if (ec) ThrowFilesystemError("directory_iterator::operator++", node.hostPath, ec);
  }
  std::sort(entries.begin(), entries.end(), CompareFolderEntries);

  const int childDepth = DepthOf(node) + 1;
  for (FolderEntry& entry : entries) {
    auto child = std::make_unique<Node>();
    child->name = std::move(entry.name);
    child->isDirectory = entry.isDirectory;
    child->parent = &node;
    child->hostPath = std::move(entry.path);
    child->lastWriteTime = LastWriteTimeOf(child->hostPath);
    Node& taken = *node.children.emplace_back(std::move(child));
    if (taken.isDirectory) {
      if (childDepth > kMaxFolderDepth) {
        throw std::runtime_error("Folder nesting is too deep for this FAT16 mapper (limit " +
                                 std::to_string(kMaxFolderDepth) + " levels): " + PathText(taken.hostPath));
      }
      // A link back to a folder already being read would be walked forever
      // (the depth bound stops it too where the host gives no identity).
      taken.identified = platform::IdentifyFile(WideFromPath(taken.hostPath), taken.identity);
      for (const Node* ancestor = &node; taken.identified && ancestor != nullptr; ancestor = ancestor->parent) {
        if (ancestor->identified && ancestor->identity == taken.identity) {
          throw std::runtime_error("The folder holds a link back into itself: " + PathText(taken.hostPath));
        }
      }
      ++counts.directoryCount;
      if (++counts.nodesWithData > kMaxFat16Clusters) throw std::runtime_error(kTooManyClustersMessage);
      ScanFolderNode(taken, counts);
    } else {
      // A file the host will not size maps as an empty file.
      uint64_t size = fs::file_size(taken.hostPath, ec);
      if (ec) size = 0;
      taken.size = size;
      ++counts.fileCount;
      counts.totalBytes += size;
      if (counts.totalBytes > uint64_t{kMaxImageSectors} * 512) throw std::runtime_error(kFolderTooLargeMessage);
      if (size != 0 && ++counts.nodesWithData > kMaxFat16Clusters) throw std::runtime_error(kTooManyClustersMessage);
    }
  }
}

std::wstring SanitizeDosName(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    wchar_t c = text[i];
    // The second half of a UTF-16 surrogate pair belongs to the character
    // already replaced, so every host gives one "_" per character.
    if (c >= 0xDC00 && c <= 0xDFFF && i > 0 && text[i - 1] >= 0xD800 && text[i - 1] <= 0xDBFF) continue;
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    out += IsShortNameCharacter(c) ? c : L'_';
  }
  if (out.empty()) out = L"FILE";
  return out;
}

ShortNameField MakeShortNameField(const std::wstring& base, const std::wstring& extension) {
  ShortNameField field;
  field.fill(' ');
  for (size_t i = 0; i < base.size() && i < 8; ++i) field[i] = static_cast<char>(base[i] & 0x7F);
  for (size_t i = 0; i < extension.size() && i < 3; ++i) field[8 + i] = static_cast<char>(extension[i] & 0x7F);
  return field;
}

ShortNameField MakeUniqueShortName(const std::wstring& longName, bool isDirectory, ShortNameSet& used) {
  std::wstring base = longName, extension;
  if (!isDirectory) {
    const size_t dot = longName.rfind(L'.');
    if (dot != std::wstring::npos && dot != 0) {
      base = longName.substr(0, dot);
      extension = longName.substr(dot + 1);
    }
  }
  base = SanitizeDosName(base);
  if (!extension.empty()) extension = SanitizeDosName(extension);
  if (std::find(std::begin(kReservedDeviceNames), std::end(kReservedDeviceNames), base) !=
      std::end(kReservedDeviceNames)) {
    base.insert(0, 1, L'_');
  }
  if (base.size() <= 8 && extension.size() <= 3) {
    const ShortNameField field = MakeShortNameField(base, extension);
    if (used.used.insert(field).second) return field;
  }
  // Every numbered candidate is made of the base's first six characters at
  // most and the extension's first three, so names that share those share
  // one numbering, and a number once found taken stays taken.
  uint32_t& last = used.lastNumber[base.substr(0, 6) + L"." + extension.substr(0, 3)];
  while (last < kMaxNumberedName) {
    ++last;
    const std::wstring suffix = L"~" + std::to_wstring(last);
    const ShortNameField field = MakeShortNameField(base.substr(0, 8 - suffix.size()) + suffix, extension);
    if (used.used.insert(field).second) return field;
  }
  throw std::runtime_error("Too many colliding DOS 8.3 names in one directory.");
}

void AssignShortNamesRecursive(Node& directory) {
  ShortNameSet used;
  for (auto& child : directory.children) child->shortName = MakeUniqueShortName(child->name, child->isDirectory, used);
  for (auto& child : directory.children) {
    if (child->isDirectory) AssignShortNamesRecursive(*child);
  }
}

std::string ShortNameText(const ShortNameField& field) {
  std::string base(field.begin(), field.begin() + 8), extension(field.begin() + 8, field.end());
  base.erase(base.find_last_not_of(' ') + 1);
  extension.erase(extension.find_last_not_of(' ') + 1);
  return extension.empty() ? base : base + "." + extension;
}

void FlattenNodes(Node& node, std::vector<Node*>& list) {
  for (auto& child : node.children) {
    list.push_back(child.get());
    if (child->isDirectory) FlattenNodes(*child, list);
  }
}

FatTimeStamp FatTimeOf(int64_t fileTime) {
  FatTimeStamp stamp;
  platform::LocalTime t;
  if (fileTime == kUnknownFileTime || !platform::LocalTimeOfFileTime(fileTime, t)) return stamp;
  // FAT dates run from 1980 to 2107; month and day stay as they are, except
  // that 29 February becomes the 28th in a year without it.
  const int year = std::clamp(t.year, 1980, 2107);
  const int day = t.month == 2 && t.day == 29 && !IsLeapYear(year) ? 28 : t.day;
  stamp.time = static_cast<uint16_t>(t.hour * 2048 + t.minute * 32 + t.second / 2);
  stamp.date = static_cast<uint16_t>((year - 1980) * 512 + t.month * 32 + day);
  return stamp;
}

void WriteFat16DirEntry(std::vector<uint8_t>& image, size_t offset, const ShortNameField& name, uint8_t attribute,
                        uint16_t firstCluster, uint32_t size, int64_t lastWriteTime) {
  assert(offset + 32 <= image.size());
  uint8_t* entry = image.data() + offset;
  std::copy(name.begin(), name.end(), entry);
  entry[11] = attribute;
  const FatTimeStamp stamp = FatTimeOf(lastWriteTime);
  auto put16 = [&](size_t at, uint32_t value) {
    entry[at] = static_cast<uint8_t>(value);
    entry[at + 1] = static_cast<uint8_t>(value >> 8);
  };
  put16(22, stamp.time);
  put16(24, stamp.date);
  put16(26, firstCluster);
  put16(28, size & 0xFFFF);
  put16(30, size >> 16);
}

}  // namespace qel
