// The starting point most adapter tests share: a freshly reset adapter of
// the given type, put into a BIOS mode as INT 10h function 00h would.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>

#include "video/video_adapter.h"

namespace qel::test {

inline VideoAdapter InMode(int type, uint8_t mode) {
  VideoAdapter video;
  video.SetAdapterType(type);
  video.Reset();
  EXPECT_TRUE(video.SetBiosMode(mode));
  return video;
}

}  // namespace qel::test
