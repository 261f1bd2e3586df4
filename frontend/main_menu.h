// The main window's menu bar as data: its four popups, their items and the
// two submenus of blank images, in order. The window builds its menus from
// it; the tests read it, so that each menu's keyboard letters (the letter
// after "&") stay distinct.
#pragma once
#include <string>
#include <vector>

namespace qel {

struct MenuItem {
  std::wstring label;           // empty: a separator
  int id = 0;                   // the command; 0 for a separator or a popup
  std::vector<MenuItem> items;  // a popup's items
};

// The menu bar: each of its items is a popup.
std::vector<MenuItem> MainMenuBar();

// The letter a label gives its item, lower-cased: the character after its
// first "&" that is not "&&" (which shows one "&"); 0 when it has none.
wchar_t MenuMnemonic(const std::wstring& label);

}  // namespace qel
