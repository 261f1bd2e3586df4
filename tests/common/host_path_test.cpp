// Which host paths a save state may name: files anywhere, on a local disk or
// on a network share, in any of Windows' spellings, but never a device.
#include "common/host_path.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

// One table row: the name that labels the generated test, the wide path handed to
// ClassifyHostPath, and the kind it must come back as.
struct PathCase {
  const char* name;
  const wchar_t* path;
  HostPathKind kind;
};

// Parameterized over PathCase so each row runs and fails as its own test.
class HostPaths : public testing::TestWithParam<PathCase> {};

TEST_P(HostPaths, Classify) { EXPECT_EQ(ClassifyHostPath(GetParam().path), GetParam().kind); }

// Short aliases keep every table row on a single line.
constexpr HostPathKind kLocal = HostPathKind::kLocal;
constexpr HostPathKind kShare = HostPathKind::kNetworkShare;
constexpr HostPathKind kDevice = HostPathKind::kDevice;

INSTANTIATE_TEST_SUITE_P(
    Cases, HostPaths,
    testing::Values(PathCase{"DriveLetter", L"C:\\images\\dos.img", kLocal},
                    PathCase{"ForwardSlashes", L"C:/images/dos.img", kLocal},
                    PathCase{"Relative", L"images\\dos.img", kLocal},
                    PathCase{"Posix", L"/home/user/dos.img", kLocal},
                    PathCase{"LongDrivePath", L"\\\\?\\C:\\very\\long\\dos.img", kLocal},
                    PathCase{"LongVolumePath", L"\\\\?\\Volume{3f2504e0-4f89-11d3-9a0c-0305e82c3301}\\dos.img", kLocal},
                    PathCase{"NetworkShare", L"\\\\server\\share\\images\\dos.img", kShare},
                    PathCase{"NetworkShareForwardSlashes", L"//server/share/dos.img", kShare},
                    PathCase{"LongNetworkShare", L"\\\\?\\UNC\\server\\share\\dos.img", kShare},
                    PathCase{"LongUncAnyCase", L"\\\\?\\unc\\server\\share\\dos.img", kShare},
                    PathCase{"DeviceNamespace", L"\\\\.\\PhysicalDrive0", kDevice},
                    PathCase{"DeviceNamespaceFile", L"\\\\.\\C:\\images\\dos.img", kDevice},
                    PathCase{"LongPhysicalDrive", L"\\\\?\\PhysicalDrive0", kDevice},
                    PathCase{"LongVolumeItself", L"\\\\?\\C:", kDevice},
                    PathCase{"LongVolumeGuidItself", L"\\\\?\\Volume{3f2504e0-4f89-11d3-9a0c-0305e82c3301}", kDevice},
                    PathCase{"GlobalRoot", L"\\\\?\\GLOBALROOT\\Device\\Harddisk0\\Partition1", kDevice},
                    PathCase{"ObjectManager", L"\\??\\C:\\images\\dos.img", kDevice},
                    PathCase{"NulInAFolder", L"C:\\images\\nul.img", kDevice},
                    PathCase{"ConsoleAnyCase", L"Con", kDevice},
                    PathCase{"SerialPort", L"D:\\COM1", kDevice},
                    PathCase{"PrinterPortWithSpaces", L"lpt9  .txt", kDevice},
                    PathCase{"NotAPortNumber", L"C:\\images\\com0.img", kLocal},
                    PathCase{"LongerNameThanADevice", L"C:\\images\\console.img", kLocal},
                    PathCase{"DeviceNameInAFolderName", L"C:\\nul\\dos.img", kLocal}),
    [](const testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qel
