// Where the About box looks for the README: beside the program, then in
// the folders a build puts between the program and its source.
#include "frontend/readme.h"

#include <gtest/gtest.h>

#include <set>

#include "common/text.h"

namespace qel {
namespace {

TEST(Readme, PlacesFromTheProgramsFolderUp) {
  EXPECT_EQ(ReadmePlaces(L"C:\\qel\\build\\program\\qel486.exe"),
            (std::vector<std::wstring>{L"C:\\qel\\build\\program\\README.md", L"C:\\qel\\build\\README.md",
                                       L"C:\\qel\\README.md"}));
  EXPECT_EQ(ReadmePlaces(L"D:\\qel486.exe"), (std::vector<std::wstring>{L"D:\\README.md"}));
  EXPECT_EQ(ReadmePlaces(L"/opt/qel/qel486.exe"),
            (std::vector<std::wstring>{L"/opt/qel/README.md", L"/opt/README.md", L"/README.md"}));
  EXPECT_EQ(ReadmePlaces(L"qel486.exe"), (std::vector<std::wstring>{L"README.md"}));
}

TEST(Readme, TheNearestFileIsOpened) {
  const std::wstring program = L"Z:\\work\\qel\\build\\windows\\qel486.exe";
  const struct {
    std::set<std::wstring> files;
    const wchar_t* found;
  } cases[] = {
      {{L"Z:\\work\\qel\\README.md"}, L"Z:\\work\\qel\\README.md"},
      {{L"Z:\\work\\qel\\README.md", L"Z:\\work\\qel\\build\\windows\\README.md"},
       L"Z:\\work\\qel\\build\\windows\\README.md"},
      {{L"Z:\\work\\README.md"}, L""},  // three folders up is another project's
      {{}, L""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindReadme(program, [&](const std::wstring& path) { return c.files.count(path) > 0; }), c.found);
  }
  EXPECT_EQ(ReadmeMissingText(program),
            L"The README (README.md) was not found next to the program in Z:\\work\\qel\\build\\windows\\. It comes "
            L"with the program's source, at the top of its folder.");
}

}  // namespace
}  // namespace qel
