// `setupkit build` and Zip64: more items than the end record's 16-bit count holds, and a
// sparse file over 4 GiB streamed in many chunks, read back by unzip, 7z and setupkit. Apart
// from the other build tests so that CTest runs these long ones beside them.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "build_test_util.h"
#include "gtest/gtest.h"

namespace {

namespace fs = std::filesystem;

using namespace build_test;
using namespace setupkit_test;

#ifndef _WIN32
// 70,000 files in 70 folders: more items than the end record's 16-bit count holds. Native only:
// under Wine its 200,000 file operations take minutes and reach no code the native run does not
// (the writer's records are the same on both).
TEST(SetupKitBuild, Zip64_MoreThan65535Items) {
    TempFolder folder;
    const std::string app = folder / "many";
    for (int d = 0; d < 70; ++d) {
        const std::string sub = app + "/d" + std::to_string(d);
        fs::create_directories(FsPath(sub));
        for (int f = 0; f < 1000; ++f) {
            std::ofstream(FsPath(sub + "/f" + std::to_string(f) + ".txt"))
                << "file " << d << "/" << f << "\n";
        }
    }
    const std::string stub = WriteStub(folder);
    TRun run = Build(
        {"-q", "--separate", "--stub", stub, "-o", folder / "Setup.exe", "--title", "Many", app});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string archive = ReadFile(folder / "Setup.dat");
    EXPECT_NE(archive.find("PK\x06\x06", archive.size() - 200), std::string::npos)
        << "no Zip64 end record";
    const std::string manifest = "Title=Many\r\nAppId={C1ACC848-48B9-507C-B413-159E77235883}\r\n";
    run = RunSetupKit(
        {"extract", "-q", "-P", kPassword, "-d", folder / "setupkit", folder / "Setup.dat"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    ExpectInstalled(app, folder / "setupkit", manifest, true);
    if (!ToolsPresent({"unzip -v", "7z i"})) {
        return;
    }
    ASSERT_TRUE(RunShell(folder.Path(), "unzip -q -P " + Sh(kPassword) + " Setup.dat -d unzip"));
    ExpectInstalled(app, folder / "unzip", manifest, true);
    ASSERT_TRUE(RunShell(folder.Path(), "7z x -y -bd -p" + Sh(kPassword) + " -o7z Setup.dat"));
    ExpectInstalled(app, folder / "7z", manifest, true);
}

#endif

// A sparse file over 4 GiB with data at its start, across the 4 GiB line and at its end:
// Zip64 sizes, streamed in many chunks. Each reader's output is compared as it streams out.
TEST(SetupKitBuild, Zip64_SparseFileOver4GiB) {
    if (!ToolsPresent({"unzip -v", "7z i", "cmp --version"})) {
        return;
    }
    TempFolder folder;
    const std::string big = folder / "big/sample.raw";
    constexpr uint64_t kSize = (4ull << 30) + (1 << 20) + 12345;
    WriteFile(big, Pattern(65536, 7));
    {
        std::fstream file(FsPath(big), std::ios::in | std::ios::out | std::ios::binary);
        for (const uint64_t at : {uint64_t{(1ull << 32) - 1000}, uint64_t{kSize - 4096}}) {
            const std::string piece = Pattern(4096, static_cast<unsigned>(at));
            file.seekp(static_cast<std::streamoff>(at));
            file.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        }
        ASSERT_TRUE(file.good());
    }
    ASSERT_EQ(fs::file_size(FsPath(big)), kSize);
    const std::string stub = WriteStub(folder);
    TRun run = Build({"-q", "--separate", "--level", "1", "--stub", stub, "-o",
                      folder / "Setup.exe", "--title", "Big", folder / "big"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string p = Sh(kPassword);
    EXPECT_TRUE(RunShell(folder.Path(), "unzip -p -P " + p +
                                            " Setup.dat sample.raw | "
                                            "cmp - big/sample.raw"));
    EXPECT_TRUE(RunShell(folder.Path(), "7z x -so -p" + p +
                                            " Setup.dat sample.raw | "
                                            "cmp - big/sample.raw"));
    run = RunSetupKit({"extract", "-q", "-P", kPassword, "-d", folder / "out", folder / "Setup.dat",
                       "sample.raw"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(RunShell(folder.Path(), "cmp out/sample.raw big/sample.raw"));
}

}  // namespace
