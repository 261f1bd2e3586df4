// The frame snapshot and screen size the window asks for: both take the
// machine lock, so they fall between processor chunks and never see a
// half-finished mode change.
#include "machine/machine.h"

namespace qel {

FrameSnapshot Machine::SnapshotFrame() {
  FrameSnapshot snapshot;
  SnapshotFrame(snapshot);
  return snapshot;
}

void Machine::SnapshotFrame(FrameSnapshot& snapshot) {
  std::lock_guard<MachineMutex> guard(machineLock);
  snapshot.mode = video.biosMode;
  snapshot.cursor = video.VisibleCursorCell();
  snapshot.columns = video.columns;
  snapshot.rows = video.rows;
  video.CopyVisibleText(snapshot.text.data());
  snapshot.cursorShape = video.CursorShape();
  // The adapter renders straight into the snapshot's frame, reusing its
  // pixel storage when the caller keeps one snapshot from paint to paint.
  video.RenderFrame(snapshot.frame);
  snapshot.pointerX = mouseX;
  snapshot.pointerY = mouseY;
  snapshot.minimumX = mouseMinX;
  snapshot.maximumX = mouseMaxX;
  snapshot.minimumY = mouseMinY;
  snapshot.maximumY = mouseMaxY;
  snapshot.buttons = static_cast<uint8_t>(mouseButtons);
  snapshot.pointerVisible = mouseCursorCount >= 0;
}

ScreenDimensions Machine::ScreenSize() {
  std::lock_guard<MachineMutex> guard(machineLock);
  return {video.DisplayWidth(), video.DisplayHeight()};
}

}  // namespace qel
