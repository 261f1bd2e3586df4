// Where the tests look for guest images, and what a missing one says.
#include "tests/guest_images.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace qel::test_support {
namespace {

// Sets an environment variable for the test's length, then puts back what
// was there.
class ScopedVariable {
 public:
  // The old value is kept in an optional so the destructor can tell a variable that was unset from
  // one set to the empty string.
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    Set(value);
  }
  // Restores the saved value, or removes the variable when there was none before.
  ~ScopedVariable() { Set(old_ ? old_->c_str() : nullptr); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  void Set(const char* value) {
#ifdef _WIN32
    // Null becomes the empty string here, which FolderFromEnvironment and GuestsRequired both
    // treat as unset.
    _putenv_s(name_, value ? value : "");
#else
    if (value) {
      setenv(name_, value, 1);
    } else {
      unsetenv(name_);
    }
#endif
  }
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

// Adding the running test's name gives each test its own folder, and remove_all first clears
// whatever an earlier run left there.
std::filesystem::path EmptyFolder(const char* name) {
  const auto folder = std::filesystem::temp_directory_path() /
                      (std::string("qel-guest-images-") + name + "-" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

TEST(GuestImages, QelGuestsNamesTheFolder) {
  const auto folder = EmptyFolder("named");
  // Any content will do: MissingImage asks only that a regular file exists.
  std::ofstream(folder / "freedos-722K.img") << "x";
  {
    ScopedVariable guests("QEL_GUESTS", folder.string().c_str());
    EXPECT_EQ(GuestImage("freedos-722K.img"), folder / "freedos-722K.img");
    EXPECT_EQ(MissingImage(GuestImage("freedos-722K.img")), "");
  }
  {
    ScopedVariable guests("QEL_GUESTS", nullptr);
    EXPECT_EQ(GuestsFolder(), std::filesystem::path(QEL_DEFAULT_GUESTS));
  }
  std::filesystem::remove_all(folder);
}

TEST(GuestImages, AMissingImageIsNamedWithTheFolder) {
  const auto folder = EmptyFolder("empty");
  ScopedVariable guests("QEL_GUESTS", folder.string().c_str());
  std::filesystem::create_directories(folder / "freedos-360K.img");  // a folder is no image
  // Both names must give the same message: one has no entry at all, the other a folder in its
  // place.
  for (const char* name : {"freedos-1.44M.img", "freedos-360K.img"}) {
    SCOPED_TRACE(name);
    // Unset inside the loop so the message lacks the QEL_REQUIRE_GUESTS suffix whatever the outer
    // environment holds.
    ScopedVariable required("QEL_REQUIRE_GUESTS", nullptr);
    EXPECT_EQ(MissingImage(GuestImage(name)),
              std::string("guest image ") + name + " not found in " + folder.string());
  }
  std::filesystem::remove_all(folder);
}

TEST(GuestImages, OnlyANonZeroSettingRequiresThem) {
  const struct {
    const char* value;
    bool required;
  } cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"1", true}, {"yes", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    ScopedVariable required("QEL_REQUIRE_GUESTS", c.value);
    EXPECT_EQ(GuestsRequired(), c.required);
    if (c.required) {
      // A path under a folder that does not exist is always missing, so the message is built and
      // must carry the suffix.
      EXPECT_NE(MissingImage(std::filesystem::path("no-such-folder") / "a.img").find("QEL_REQUIRE_GUESTS is set"),
                std::string::npos);
    }
  }
}

}  // namespace
}  // namespace qel::test_support
