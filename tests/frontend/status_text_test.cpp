// The status text's rule: the scale notice while its fallback lasts, a
// command's message over it until the next change.
#include "frontend/status_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel {
namespace {

constexpr wchar_t kOneToOne[] = L"1:2 does not fit on this screen: showing 1:1";
constexpr wchar_t kScaledToFit[] = L"1:2 does not fit on this screen: scaled to fit";
constexpr wchar_t kSaved[] = L"State saved to game.q486state";

// One step of the window's life: a fit of the window gives the notice of the
// scale it shows ("" when it is the asked one); a save gives its message.
struct Step {
  enum Kind { kFit, kSave } kind;
  const wchar_t* text;
  const wchar_t* shown;  // the status text afterwards
};

struct StatusCase {
  const char* name;
  std::vector<Step> steps;
};

class StatusTextRule : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusTextRule, ShowsTheLatestMessage) {
  StatusText status;
  EXPECT_EQ(status.Text(), L"");
  int index = 0;
  for (const Step& step : GetParam().steps) {
    if (step.kind == Step::kFit) {
      status.SetScaleNotice(step.text);
    } else {
      status.ShowMessage(step.text);
    }
    EXPECT_EQ(status.Text(), step.shown) << "step " << index;
    ++index;
  }
}

const StatusCase kStatusCases[] = {
    {"NoticeStaysWhileTheFallbackLasts",
     {{Step::kFit, kOneToOne, kOneToOne}, {Step::kFit, kOneToOne, kOneToOne}, {Step::kFit, L"", L""}}},
    {"NoticeGoesWhenTheAskedScaleFitsAgain", {{Step::kFit, kOneToOne, kOneToOne}, {Step::kFit, L"", L""}}},
    {"SaveReplacesTheNoticeUntilItChanges",
     {{Step::kFit, kOneToOne, kOneToOne},
      {Step::kSave, kSaved, kSaved},
      {Step::kFit, kOneToOne, kSaved},
      {Step::kFit, kScaledToFit, kScaledToFit}}},
    {"SaveStaysWhenTheFallbackEnds",
     {{Step::kFit, kOneToOne, kOneToOne}, {Step::kSave, kSaved, kSaved}, {Step::kFit, L"", kSaved}}},
    {"SaveWithoutAnyFallback", {{Step::kFit, L"", L""}, {Step::kSave, kSaved, kSaved}, {Step::kFit, L"", kSaved}}},
    {"FallbackAfterASaveShowsItsNotice",
     {{Step::kSave, kSaved, kSaved}, {Step::kFit, kScaledToFit, kScaledToFit}, {Step::kFit, L"", L""}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, StatusTextRule, ::testing::ValuesIn(kStatusCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qel
