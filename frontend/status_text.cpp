// The status text: which message is shown, what each command says, and how
// a text too long for the strip is cut.
#include "frontend/status_text.h"

#include "common/host_path.h"

namespace qel {

namespace {

// Each command's message: the text before the name of what it acted on and
// the text after it. A rule without a name (an eject) has only the first.
struct StatusRule {
  StatusEvent event;
  const wchar_t* before;
  const wchar_t* after;
  bool named;
};

constexpr StatusRule kStatusRules[] = {
    {StatusEvent::kStateSaved, L"State saved to ", L"", true},
    {StatusEvent::kStateLoaded, L"State loaded from ", L"", true},
    {StatusEvent::kFloppyMounted, L"Mounted ", L" as A:", true},
    {StatusEvent::kHddCMounted, L"Mounted ", L" as HDD C:", true},
    {StatusEvent::kHddDMounted, L"Mounted ", L" as HDD D:", true},
    {StatusEvent::kFolderMapped, L"Mapped folder ", L" as D:", true},
    {StatusEvent::kCdromMounted, L"Mounted ", L" as CD-ROM E:", true},
    {StatusEvent::kFloppyEjected, L"Ejected floppy A:", L"", false},
    {StatusEvent::kHddCEjected, L"Ejected HDD C:", L"", false},
    {StatusEvent::kHddDEjected, L"Ejected D:", L"", false},
    {StatusEvent::kCdromEjected, L"Ejected CD-ROM E:", L"", false},
    {StatusEvent::kFloppyBootedForHdd, L"C: holds no image: booted A:", L"", false},
    {StatusEvent::kFloppyBootedForFolder, L"C: holds no image and the mapped folder ", L" cannot start: booted A:",
     true},
    {StatusEvent::kHddCBootedForFloppy, L"A: holds no image: booted C:", L"", false},
    {StatusEvent::kHddDBootedForFloppy, L"A: holds no image: booted D:", L"", false},
};

constexpr wchar_t kEllipsis[] = L"...";

bool IsHighSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The longest n in 1..most for which fits(n) holds, 0 when none does;
// fits grows false as n grows (a longer text is never narrower).
template <typename Fits>
size_t LongestFitting(size_t most, Fits fits) {
  size_t low = 0, high = most + 1;  // fits(low) holds (or low is 0), fits(high) does not
  while (high - low > 1) {
    const size_t middle = low + (high - low) / 2;
    if (fits(middle)) {
      low = middle;
    } else {
      high = middle;
    }
  }
  return low;
}

// The last n characters of text, less one where they would start inside a
// surrogate pair.
std::wstring Tail(const std::wstring& text, size_t n) {
  size_t start = text.size() - n;
  if (start < text.size() && IsLowSurrogate(text[start])) ++start;
  return text.substr(start);
}

// The first n characters of text without the blanks at their end, less one
// where they would end inside a surrogate pair.
std::wstring Head(const std::wstring& text, size_t n) {
  if (n > 0 && n < text.size() && IsHighSurrogate(text[n - 1])) --n;
  while (n > 0 && text[n - 1] == L' ') --n;
  return text.substr(0, n);
}

}  // namespace

StatusMessage StatusFor(StatusEvent event, const std::wstring& path) {
  for (const StatusRule& rule : kStatusRules) {
    if (rule.event != event) continue;
    StatusMessage message;
    message.text = rule.before;
    if (rule.named) {
      const std::wstring name = LastPathPart(path);
      message.nameStart = message.text.size();
      message.nameLength = name.size();
      message.text += name + rule.after;
    }
    return message;
  }
  return {};
}

std::wstring FitStatusText(const StatusMessage& message, int32_t room, const TextWidth& width) {
  const std::wstring& text = message.text;
  if (text.empty() || width(text) <= room) return text;
  auto fits = [&](const std::wstring& candidate) { return width(candidate) <= room; };
  if (message.nameLength > 0 && message.nameStart + message.nameLength <= text.size()) {
    const std::wstring before = text.substr(0, message.nameStart);
    const std::wstring name = text.substr(message.nameStart, message.nameLength);
    const std::wstring after = text.substr(message.nameStart + message.nameLength);
    auto withTail = [&](size_t n) { return before + kEllipsis + Tail(name, n) + after; };
    const size_t kept = LongestFitting(name.size() - 1, [&](size_t n) { return fits(withTail(n)); });
    if (kept > 0) return withTail(kept);
  }
  auto withHead = [&](size_t n) { return Head(text, n) + kEllipsis; };
  const size_t kept = LongestFitting(text.size() - 1, [&](size_t n) { return fits(withHead(n)); });
  if (kept > 0) return withHead(kept);
  return fits(kEllipsis) ? std::wstring(kEllipsis) : std::wstring();
}

void StatusText::SetScaleNotice(const std::wstring& notice) {
  if (notice == scaleNotice) return;
  scaleNotice = notice;
  // A new notice is the latest news and goes over the command's message.
  if (!notice.empty()) message = {};
}

void StatusText::ShowMessage(const StatusMessage& shown) { message = shown; }

StatusMessage StatusText::Shown() const {
  if (!message.text.empty()) return message;
  return {scaleNotice};
}

}  // namespace qel
