// Builds the Debian package from the build tree with cpack (the programs are
// built already) and looks inside it with dpkg-deb.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "support/image_fixtures.h"

namespace quorrel {
namespace {

namespace fs = std::filesystem;

// Standard output of a shell command and its exit status.
std::string RunShell(const std::string& command, int* status) {
  // The pclose deleter closes the pipe on any early exit. On the normal path release() hands the
  // pipe to the explicit pclose so that its status can be kept.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  // If popen fails, the result is an empty string and *status is not written.
  if (!pipe) return std::string();
  std::string output;
  // Reads 4096-byte chunks until fread returns 0 at the end of the stream. pclose then waits for
  // the command and gives its wait status, which is 0 only for a zero exit.
  std::array<char, 4096> chunk;
  size_t got;
  while ((got = fread(chunk.data(), 1, chunk.size(), pipe.get())) > 0) output.append(chunk.data(), got);
  *status = pclose(pipe.release());
  return output;
}

TEST(PackageTest, DebianPackageHoldsBothProgramsTheirDocumentsAndTheDesktopEntry) {
  // Skips rather than fails on machines without dpkg-deb.
  if (std::system("command -v dpkg-deb >/dev/null 2>&1") != 0) GTEST_SKIP() << "dpkg-deb is not installed";
  fixtures::TempDir dir;
  int status = 0;
  // cpack runs inside the build tree and writes the package into the temporary folder through -B.
  // Standard error is merged into the log so that a failure shows cpack's own messages.
  const std::string log = RunShell(std::string("cd '") + QUORREL_BUILD_DIR + "' && '" + QUORREL_CPACK + "' -G DEB -B '" +
                                  dir.path().string() + "' 2>&1",
                              &status);
  ASSERT_EQ(status, 0) << log;
  std::string package;
  // If several .deb files were written, the last one the iterator yields is taken.
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    if (entry.path().extension() == ".deb") package = entry.path().string();
  }
  ASSERT_FALSE(package.empty()) << log;
  // rfind from position 0 tests only a prefix: the file name must begin with "quorrel_".
  EXPECT_EQ(fs::path(package).filename().string().rfind("quorrel_", 0), 0u) << package;

  const std::string contents = RunShell("dpkg-deb -c '" + package + "'", &status);
  ASSERT_EQ(status, 0);
  for (const char* file : {"./usr/bin/quorrel", "./usr/bin/quorrel-cli", "./usr/share/doc/quorrel/quorrel_help.pdf",
                           "./usr/share/doc/quorrel/copyright", "./usr/share/applications/quorrel.desktop",
                           "./usr/share/icons/hicolor/scalable/apps/quorrel.svg",
                           "./usr/share/man/man1/quorrel.1.gz", "./usr/share/man/man1/quorrel-cli.1.gz"}) {
    // Requiring a newline right after the path stops a longer path with the same beginning from
    // counting as a match.
    EXPECT_NE(contents.find(std::string(file) + "\n"), std::string::npos) << file << " missing in\n" << contents;
  }
  // dpkg-deb -f prints only the named control fields, as "Field: value" lines.
  const std::string control = RunShell("dpkg-deb -f '" + package + "' Package Depends", &status);
  ASSERT_EQ(status, 0);
  EXPECT_NE(control.find("Package: quorrel\n"), std::string::npos) << control;
  for (const char* dependency : {"qt6-qpa-plugins", "libqt6widgets6", "libtiff"}) {
    // A substring match, so version constraints or alternatives around a dependency name do not
    // matter.
    EXPECT_NE(control.find(dependency), std::string::npos) << dependency << " not in\n" << control;
  }
}

}  // namespace
}  // namespace quorrel
