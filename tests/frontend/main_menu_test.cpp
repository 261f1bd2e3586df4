// The main window's menus: every popup gives its items distinct keyboard
// letters, and every command sits in the menu once.
#include "frontend/main_menu.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "common/text.h"
#include "frontend/command_ids.h"
#include "frontend/media.h"

namespace qel {
namespace {

// The "&"s of a label that mark a letter ("&&" shows one "&" and marks none).
int MarkedLetters(const std::wstring& label) {
  int marks = 0;
  for (size_t i = 0; i + 1 < label.size(); ++i) {
    if (label[i] != L'&') continue;
    if (label[i + 1] != L'&') ++marks;
    ++i;
  }
  return marks;
}

// The label as shown, without its marks.
std::wstring Shown(const std::wstring& label) {
  std::wstring shown;
  for (size_t i = 0; i < label.size(); ++i) {
    if (label[i] == L'&' && i + 1 < label.size()) ++i;
    shown += label[i];
  }
  return shown;
}

// Checks one menu and its submenus: every item has exactly one letter, and
// no two items of one menu share theirs; ids collects the commands met.
void CheckLetters(const std::wstring& where, const std::vector<MenuItem>& items, std::map<int, int>& ids) {
  std::map<wchar_t, std::wstring> taken;
  for (const MenuItem& item : items) {
    if (item.label.empty()) continue;
    EXPECT_EQ(item.items.empty(), item.id != 0) << WideToUtf8(item.label) << ": a command or a popup";
    if (item.id != 0) ++ids[item.id];
    EXPECT_EQ(MarkedLetters(item.label), 1) << WideToUtf8(where) << ": \"" << WideToUtf8(item.label)
                                            << "\" must mark exactly one letter";
    const wchar_t letter = MenuMnemonic(item.label);
    EXPECT_NE(letter, L' ') << WideToUtf8(item.label);
    if (letter != 0) {
      const auto [at, fresh] = taken.emplace(letter, item.label);
      EXPECT_TRUE(fresh) << WideToUtf8(where) << ": \"" << WideToUtf8(item.label) << "\" and \""
                         << WideToUtf8(at->second) << "\" share the letter " << static_cast<char>(letter);
    }
    if (!item.items.empty()) CheckLetters(item.label, item.items, ids);
  }
}

TEST(MainMenu, EveryMenuGivesDistinctLetters) {
  std::map<int, int> ids;
  const std::vector<MenuItem> bar = MainMenuBar();
  CheckLetters(L"the menu bar", bar, ids);
  ASSERT_EQ(bar.size(), 4u);
  EXPECT_EQ(bar[0].label, L"&File");
  EXPECT_EQ(bar[1].label, L"&Machine");
  EXPECT_EQ(bar[2].label, L"&Options");
  EXPECT_EQ(bar[3].label, L"&Help");
  for (int id = kCommandMountFloppy; id <= kCommandDebug; ++id) EXPECT_EQ(ids[id], 1) << "command " << id;
  for (int i = 0; i < kBlankFloppyFormats; ++i) EXPECT_EQ(ids[kCommandBlankFloppyFirst + i], 1);
  for (int i = 0; i < kBlankHddSizes; ++i) EXPECT_EQ(ids[kCommandBlankHddFirst + i], 1);
  EXPECT_EQ(ids.size(), size_t(kCommandDebug - kCommandMountFloppy + 1 + kBlankFloppyFormats + kBlankHddSizes));
}

// The submenus of blank images show the sizes' labels as the table gives
// them (the boxes after a creation quote those), only with a letter marked.
TEST(MainMenu, BlankImageItemsShowTheTableLabels) {
  const std::vector<MenuItem> file = MainMenuBar()[0].items;
  auto submenu = [&](int firstId) -> const std::vector<MenuItem>* {
    for (const MenuItem& item : file) {
      if (!item.items.empty() && item.items[0].id == firstId) return &item.items;
    }
    return nullptr;
  };
  const std::vector<MenuItem>* floppies = submenu(kCommandBlankFloppyFirst);
  const std::vector<MenuItem>* disks = submenu(kCommandBlankHddFirst);
  ASSERT_NE(floppies, nullptr);
  ASSERT_NE(disks, nullptr);
  ASSERT_EQ(floppies->size(), kBlankFloppyTable.size());
  ASSERT_EQ(disks->size(), kBlankHddTable.size());
  for (size_t i = 0; i < kBlankFloppyTable.size(); ++i) EXPECT_EQ(Shown((*floppies)[i].label), kBlankFloppyTable[i].label);
  for (size_t i = 0; i < kBlankHddTable.size(); ++i) EXPECT_EQ(Shown((*disks)[i].label), kBlankHddTable[i].label);
  // The first sizes take their digits.
  EXPECT_EQ((*floppies)[0].label, L"&160 KB (40 tracks, 1 head, 8 spt)");
  EXPECT_EQ((*floppies)[1].label, L"1&80 KB (40 tracks, 1 head, 9 spt)");
  EXPECT_EQ((*disks)[0].label, L"&10 MB");
  EXPECT_EQ((*disks)[9].label, L"&4 GB");
}

TEST(MainMenu, LetterIsTheCharacterAfterTheAmpersand) {
  const struct {
    const wchar_t* label;
    wchar_t letter;
  } cases[] = {
      {L"Map F&older as D:...", L'o'}, {L"E&xit", L'x'},       {L"&Save State...", L's'},
      {L"Eject Floppy A:", 0},         {L"Save && &Quit", L'q'}, {L"Ends in &", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(MenuMnemonic(c.label), c.letter) << WideToUtf8(c.label);
}

}  // namespace
}  // namespace qel
