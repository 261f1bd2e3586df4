// FreeDOS through a reset, driven natively: keys typed while nothing reads
// them (the machine paused, as a busy program that reads no keys leaves
// them) and then Reset, where the new boot comes up at a prompt of its own
// and none of those keys ever runs as a command there; and DOS's own DEBUG
// pulsing the board's reset line, which boots FreeDOS again.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "common/text.h"
#include "machine/machine.h"
#include "storage/file_block_device.h"
#include "tests/integration/headless_run.h"

namespace {

using qel::test_support::GuestImage;
namespace fs = std::filesystem;

std::string TextScreen(qel::Machine& m) {
  std::lock_guard<qel::MachineMutex> guard(m.machineLock);
  std::string text;
  for (uint32_t row = 0; row < 25; ++row) {
    for (uint32_t column = 0; column < 80; ++column) {
      const uint8_t ch = m.ReadPhysical8(0xB8000 + (row * 80 + column) * 2);
      text += ch >= 0x20 && ch < 0x7F ? static_cast<char>(ch) : ' ';
    }
    text += '\n';
  }
  return text;
}

uint32_t BiosTicks(qel::Machine& m) {
  std::lock_guard<qel::MachineMutex> guard(m.machineLock);
  return m.ReadPhysical32(0x46C);
}

bool WaitForText(qel::Machine& m, const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (TextScreen(m).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Lets the guest run for a number of BIOS ticks of its own time.
bool RunTicks(qel::Machine& m, uint32_t ticks) {
  const uint32_t start = BiosTicks(m);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (BiosTicks(m) - start >= ticks) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Waits until the line the cursor stands on reads the prompt and the cursor
// stands right after it: the program that prints it is waiting for keys.
bool WaitForPrompt(qel::Machine& m, const std::string& prompt) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    uint8_t column = 0, row = 0;
    {
      std::lock_guard<qel::MachineMutex> guard(m.machineLock);
      column = m.ReadPhysical8(0x450);
      row = m.ReadPhysical8(0x451);
    }
    const std::string screen = TextScreen(m);
    if (row < 25 && column == prompt.size() && screen.compare(row * 81u, prompt.size(), prompt) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Pauses the machine and waits for the thread to park, as long as a loaded
// host needs.
bool PauseParked(qel::Machine& m) {
  m.SetPaused(true);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!m.IsPauseAcknowledged() && m.IsRunning() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return m.IsPauseAcknowledged();
}

// A machine running FreeDOS from the image (read-only), at its first prompt.
std::unique_ptr<qel::Machine> FreeDosAtPrompt(const fs::path& image) {
  auto m = std::make_unique<qel::Machine>(4);
  m->floppyA = std::make_shared<qel::FileBlockDevice>(image.wstring(), true);
  std::wstring error;
  EXPECT_TRUE(m->Boot(true, error)) << qel::WideToUtf8(error);
  m->StartThread();
  EXPECT_TRUE(WaitForText(*m, "A:\\>")) << TextScreen(*m);
  return m;
}

void Type(qel::Machine& m, const std::string& text) {
  // Set 1 make codes of the letters, digits and the space the commands use.
  auto scan = [](char c) -> uint8_t {
    static const std::string digits = "1234567890", row1 = "qwertyuiop", row2 = "asdfghjkl", row3 = "zxcvbnm";
    if (c == ' ') return 0x39;
    if (auto i = digits.find(c); i != std::string::npos) return static_cast<uint8_t>(0x02 + i);
    if (c == '\r') return 0x1C;
    if (auto i = row1.find(c); i != std::string::npos) return static_cast<uint8_t>(0x10 + i);
    if (auto i = row2.find(c); i != std::string::npos) return static_cast<uint8_t>(0x1E + i);
    if (auto i = row3.find(c); i != std::string::npos) return static_cast<uint8_t>(0x2C + i);
    return 0;
  };
  for (char c : text) {
    m.KeyInput(scan(c), static_cast<uint8_t>(c));
    m.KeyInput(static_cast<uint8_t>(scan(c) | 0x80), 0);
  }
}

TEST(ResetKeys, KeysNoProgramReadBeforeAResetNeverReachTheNewBoot) {
  const fs::path image = GuestImage("freedos-1.44M.img");
  QEL_NEED_IMAGE(image);
  auto m = FreeDosAtPrompt(image);
  ASSERT_FALSE(::testing::Test::HasFailure());

  // Typed while nothing takes keys: they wait in the controller and the
  // BIOS buffer.
  ASSERT_TRUE(PauseParked(*m));
  Type(*m, "echo leftover\r");
  {
    std::lock_guard<qel::MachineMutex> guard(m->machineLock);
    ASSERT_FALSE(m->kbcOutputQueue.empty());
    ASSERT_FALSE(m->biosKeyQueue.empty());
  }

  // Machine > Reset boots again.
  std::wstring error;
  ASSERT_TRUE(m->Boot(true, error)) << qel::WideToUtf8(error);
  {
    std::lock_guard<qel::MachineMutex> guard(m->machineLock);
    EXPECT_TRUE(m->kbcOutputQueue.empty());
    EXPECT_TRUE(m->biosKeyQueue.empty());
  }
  m->StartThread();
  ASSERT_TRUE(WaitForText(*m, "A:\\>")) << TextScreen(*m);
  // The prompt has had time to read whatever was waiting.
  ASSERT_TRUE(RunTicks(*m, 18));
  const std::string screen = TextScreen(*m);
  m->StopThread();
  EXPECT_EQ(screen.find("leftover"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("LEFTOVER"), std::string::npos) << screen;
}

struct PulseCase {
  const char* name;
  const char* command;  // DEBUG's port output
  const char* status;
};

class FreeDosDebugReset : public ::testing::TestWithParam<PulseCase> {};

TEST_P(FreeDosDebugReset, APortWriteFromDebugBootsFreeDosAgain) {
  const PulseCase& c = GetParam();
  const fs::path image = GuestImage("freedos-722K.img");
  QEL_NEED_IMAGE(image);
  auto m = FreeDosAtPrompt(image);
  ASSERT_FALSE(::testing::Test::HasFailure());
  Type(*m, "debug\r");
  // DEBUG's own prompt, however long a loaded host takes to start it.
  ASSERT_TRUE(WaitForPrompt(*m, "-")) << TextScreen(*m);
  Type(*m, std::string(c.command) + "\r");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (m->StatusText() != qel::Utf8ToWide(c.status) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(qel::WideToUtf8(m->StatusText()), c.status) << TextScreen(*m);
  ASSERT_TRUE(WaitForText(*m, "A:\\>")) << TextScreen(*m);
  const std::string screen = TextScreen(*m);
  m->StopThread();
  EXPECT_EQ(screen.find(c.command), std::string::npos) << "the old screen is gone\n" << screen;
}

const PulseCase kPulseCases[] = {
    {"KeyboardControllerFEh", "o 64 fe", "Restart: keyboard controller reset"},
    {"Port92hBitZero", "o 92 3", "Restart: port 92h reset"},
};

INSTANTIATE_TEST_SUITE_P(Cases, FreeDosDebugReset, ::testing::ValuesIn(kPulseCases),
                         [](const ::testing::TestParamInfo<PulseCase>& info) { return std::string(info.param.name); });

}  // namespace
