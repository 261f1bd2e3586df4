// The status text's rule: the scale notice while its fallback lasts, a
// command's message over it until the next change; what each command says;
// and how a text too long for the strip is cut.
#include "frontend/status_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/text.h"

namespace qel {
namespace {

constexpr wchar_t kOneToOne[] = L"1:2 does not fit on this screen: showing 1:1";
constexpr wchar_t kScaledToFit[] = L"1:2 does not fit on this screen: scaled to fit";
constexpr wchar_t kSaved[] = L"State saved to game.q486state";

// One step of the window's life: a fit of the window gives the notice of the
// scale it shows ("" when it is the asked one); a save gives its message, a
// boot an empty one.
struct Step {
  enum Kind { kFit, kSave, kBoot } kind;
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
    } else if (step.kind == Step::kSave) {
      status.ShowMessage({step.text});
    } else {
      status.ShowMessage({});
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
    {"BootTakesTheMessageAwayAndTheNoticeShowsAgain",
     {{Step::kFit, kOneToOne, kOneToOne},
      {Step::kSave, kSaved, kSaved},
      {Step::kBoot, L"", kOneToOne},
      {Step::kFit, L"", L""}}},
    {"BootWithoutANoticeLeavesTheStripEmpty", {{Step::kSave, kSaved, kSaved}, {Step::kBoot, L"", L""}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, StatusTextRule, ::testing::ValuesIn(kStatusCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StatusFor, EachCommandSaysWhatItDidWithTheLastPartOfItsPath) {
  const struct {
    StatusEvent event;
    const wchar_t* path;
    const wchar_t* text;
    const wchar_t* name;  // the part that is the file's name
  } cases[] = {
      {StatusEvent::kStateSaved, L"C:\\states\\QEL486_save1.q486state", L"State saved to QEL486_save1.q486state",
       L"QEL486_save1.q486state"},
      {StatusEvent::kStateLoaded, L"/tmp/s.q486state", L"State loaded from s.q486state", L"s.q486state"},
      {StatusEvent::kFloppyMounted, L"Z:\\images\\dos.img", L"Mounted dos.img as A:", L"dos.img"},
      {StatusEvent::kHddCMounted, L"c.vhd", L"Mounted c.vhd as HDD C:", L"c.vhd"},
      {StatusEvent::kHddDMounted, L"\\\\server\\share\\d.img", L"Mounted d.img as HDD D:", L"d.img"},
      {StatusEvent::kFolderMapped, L"C:\\games\\", L"Mapped folder games as D:", L"games"},
      {StatusEvent::kFolderMapped, L"C:\\", L"Mapped folder C: as D:", L"C:"},
      {StatusEvent::kCdromMounted, L"C:disc.iso", L"Mounted disc.iso as CD-ROM E:", L"disc.iso"},
      {StatusEvent::kFloppyEjected, L"", L"Ejected floppy A:", L""},
      {StatusEvent::kHddCEjected, L"", L"Ejected HDD C:", L""},
      {StatusEvent::kHddDEjected, L"", L"Ejected D:", L""},
      {StatusEvent::kCdromEjected, L"", L"Ejected CD-ROM E:", L""},
  };
  for (const auto& c : cases) {
    const StatusMessage message = StatusFor(c.event, c.path);
    EXPECT_EQ(message.text, c.text);
    EXPECT_EQ(message.text.substr(message.nameStart, message.nameLength), c.name) << WideToUtf8(c.text);
  }
}

// A width of 7 pixels a character, "." 3: close enough to a proportional
// font for the cuts to be seen.
int32_t SevenPixels(const std::wstring& text) {
  int32_t width = 0;
  for (wchar_t c : text) width += c == L'.' ? 3 : 7;
  return width;
}

struct FitCase {
  const char* name;
  StatusMessage message;
  int32_t room;
  const wchar_t* shown;
};

class StatusFit : public ::testing::TestWithParam<FitCase> {};

TEST_P(StatusFit, CutsToTheRoomWithAnEllipsis) {
  const FitCase& c = GetParam();
  const std::wstring shown = FitStatusText(c.message, c.room, SevenPixels);
  EXPECT_EQ(shown, c.shown);
  EXPECT_LE(SevenPixels(shown), std::max(c.room, 0));
}

const StatusMessage kSavedMessage = StatusFor(StatusEvent::kStateSaved, L"C:\\QEL486_save1.q486state");
const StatusMessage kMountedMessage = StatusFor(StatusEvent::kFloppyMounted, L"C:\\a_long_floppy_name.img");
const StatusMessage kNotice{L"1:2 does not fit on this screen: showing 1:1"};

const FitCase kFitCases[] = {
    {"WholeWhenItFits", kSavedMessage, 1000, L"State saved to QEL486_save1.q486state"},
    {"ExactlyTheRoom", kSavedMessage, SevenPixels(kSavedMessage.text), L"State saved to QEL486_save1.q486state"},
    // 15 characters of "State saved to ", "..." and as much of the name's
    // end as fits.
    {"FileNameKeepsItsEnd", kSavedMessage, 15 * 7 + 9 + 10 * 7 + 3, L"State saved to ...1.q486state"},
    {"OneCharacterOfTheName", kSavedMessage, 15 * 7 + 9 + 7, L"State saved to ...e"},
    {"NameInTheMiddleKeepsTheTextAfterIt", kMountedMessage, 8 * 7 + 9 + 9 * 7 + 3 + 6 * 7,
     L"Mounted ...y_name.img as A:"},
    // Not even the text round the name fits: the beginning is kept.
    {"TooNarrowForTheNameKeepsTheBeginning", kSavedMessage, 11 * 7 + 9, L"State saved..."},
    {"TextWithoutANameKeepsItsBeginning", kNotice, 20 * 7 + 9, L"1:2 does not fit on..."},
    {"OnlyTheEllipsis", kNotice, 9, L"..."},
    {"NoRoom", kNotice, 0, L""},
    {"EmptyStaysEmpty", StatusMessage{}, 0, L""},
    {"SurrogatePairIsNotCut", StatusFor(StatusEvent::kStateSaved, L"x\xD83D\xDE00.q"), 15 * 7 + 9 + 3 * 7,
     L"State saved to ....q"},
};

INSTANTIATE_TEST_SUITE_P(Cases, StatusFit, ::testing::ValuesIn(kFitCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qel
