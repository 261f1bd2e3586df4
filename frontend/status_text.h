// The main window's status text, the line beside the drive lamps: the
// latest message of the window that needs no box. Two kinds of message
// share it. The scale notice says that the scale the settings ask for does
// not fit on the screen and which one is shown; it stays while that lasts.
// A command's message tells the last thing the user did (a state saved or
// loaded, a disk mounted or ejected) and stays until the next command
// replaces it; a boot takes the last one away, and has a message of its own
// only when it started another disk than the one asked for. A change of
// the scale notice shows the new notice; when the asked scale fits again
// its notice goes, but a command's message shown over it stays, and once a
// command's message goes a notice still in force shows again.
//
// The strip is as wide as the guest's screen, so a long text is cut to fit
// with "...". A file name in it keeps its end (the part that tells one
// state from the next) and loses its beginning; a text without one keeps
// its beginning.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace qel {

// One message, and where a file name lies in it (nameLength 0: none).
struct StatusMessage {
  std::wstring text;
  size_t nameStart = 0;
  size_t nameLength = 0;
  bool operator==(const StatusMessage&) const = default;
};

// The commands that tell what they did in the status text.
enum class StatusEvent {
  kStateSaved,
  kStateLoaded,
  kFloppyMounted,
  kHddCMounted,
  kHddDMounted,
  kFolderMapped,
  kCdromMounted,
  kFloppyEjected,
  kHddCEjected,
  kHddDEjected,
  kCdromEjected,
  kFloppyBootedForHdd,     // Boot HDD (or a reset of its session) found no hard disk and started A:
  kFloppyBootedForFolder,  // ... found only a mapped folder (the path), which cannot start, and started A:
  kHddCBootedForFloppy,    // a reset of a Boot Floppy session found A: empty and started C:
  kHddDBootedForFloppy,    // ... and C: empty too, and started D:
};

// The message of a command; path is the file (or folder) it acted on, of
// which the message names only the last part.
StatusMessage StatusFor(StatusEvent event, const std::wstring& path = {});

// The width a text takes as drawn, in pixels.
using TextWidth = std::function<int32_t(const std::wstring&)>;
// The message cut to room pixels: whole when it fits; else, when it names a
// file, the text round the name with the name's end after "..."; else the
// beginning of the text and "...". Nothing fits in no room at all.
std::wstring FitStatusText(const StatusMessage& message, int32_t room, const TextWidth& width);

class StatusText {
 public:
  // The notice for the scale shown now, empty when it is the asked one;
  // called after every fit of the window, only a change counts.
  void SetScaleNotice(const std::wstring& notice);
  // A command's message; an empty one (a boot) takes the last away.
  void ShowMessage(const StatusMessage& message);
  // What the strip shows, whole.
  StatusMessage Shown() const;
  std::wstring Text() const { return Shown().text; }

 private:
  std::wstring scaleNotice;
  StatusMessage message;
};

}  // namespace qel
