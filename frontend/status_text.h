// The main window's status text, the line beside the drive lamps: the
// latest message of the window that needs no box. Two kinds of message
// share it. The scale notice says that the scale the settings ask for does
// not fit on the screen and which one is shown; it stays while that lasts.
// A message of a command (a state saved) replaces whatever is shown until
// the next change. A change of the scale notice shows the new notice; when
// the asked scale fits again its notice goes, but a command's message shown
// over it stays.
#pragma once
#include <string>

namespace qel {

class StatusText {
 public:
  // The notice for the scale shown now, empty when it is the asked one;
  // called after every fit of the window, only a change counts.
  void SetScaleNotice(const std::wstring& notice);
  void ShowMessage(const std::wstring& message);
  const std::wstring& Text() const { return text; }

 private:
  std::wstring scaleNotice;
  std::wstring text;
};

}  // namespace qel
