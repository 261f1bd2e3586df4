// The files a run writes (the state, the screen text, the picture and the
// sound), checked before the guest starts so that a name that cannot be
// written ends the run at once rather than after it has run its course.
#pragma once
#include <string>

namespace qel::headless {

// How a file is written once the run ends: in place (the screen text, the
// sound), or whole into a side file, FILE.tmp, that is then moved over it
// (the state, the picture), which replaces even a file the host marks
// read-only.
enum class OutputWrite { kInPlace, kReplacing };

// Empty when the file can be written the way given, else what stands in the
// way, beginning with the file's name: "NAME is a folder" or "cannot create
// NAME: " and the host's reason. The check leaves an existing file as it
// was and removes a file it had to create.
std::string OutputFileProblem(const std::string& path, OutputWrite how);

// The host's words for a C library error number.
std::string ErrnoText(int number);

}  // namespace qel::headless
