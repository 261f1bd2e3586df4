// The main window's menus: every popup gives its items distinct keyboard
// letters, and every command sits in the menu once.
#include "frontend/main_menu.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "common/text.h"
#include "frontend/command_ids.h"

namespace qel {
namespace {

// Checks one menu and its submenus; ids collects the commands met.
void CheckLetters(const std::wstring& where, const std::vector<MenuItem>& items, std::map<int, int>& ids) {
  std::map<wchar_t, std::wstring> taken;
  for (const MenuItem& item : items) {
    if (item.label.empty()) continue;
    EXPECT_EQ(item.items.empty(), item.id != 0) << WideToUtf8(item.label) << ": a command or a popup";
    if (item.id != 0) ++ids[item.id];
    const wchar_t letter = MenuMnemonic(item.label);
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
