// The status text's rule of which message is shown.
#include "frontend/status_text.h"

namespace qel {

void StatusText::SetScaleNotice(const std::wstring& notice) {
  if (notice == scaleNotice) return;
  const bool noticeShown = !scaleNotice.empty() && text == scaleNotice;
  scaleNotice = notice;
  if (!notice.empty()) {
    text = notice;
  } else if (noticeShown) {
    text.clear();
  }
}

void StatusText::ShowMessage(const std::wstring& message) { text = message; }

}  // namespace qel
