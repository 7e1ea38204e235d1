// The two ends of `setupkit build`'s output: the stub it starts from, checked to be an
// installer program that holds the payload marker exactly once, and the files it writes,
// under temporary names beside their final ones until all of them are complete.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace setupkit {

// Raises EBuildError unless `stub` exists and is a Windows program ("MZ") holding the payload
// marker exactly once: the installer skips the first copy, its own, and reads the archive
// after the second, so a stub without the marker is not this project's Setup.exe and one
// with two already carries a payload. Reads the file in blocks; the file errors pass through.
void CheckStub(const std::string& stub);

// Whether the Windows program `file` carries an Authenticode signature: its PE optional
// header (PE32 or PE32+) has a certificate table (data directory 4) of non-zero size. A file
// that is no PE image answers false. A payload appended to a signed program makes its
// signature invalid. The file errors pass through.
bool IsSignedProgram(const std::string& file);

// Output files under temporary names ("NAME.<8 hex digits>.partial") beside their final
// names; the destructor removes those not committed. Declare it before the streams that write
// them, so that they are closed first.
class TPendingFiles {
  public:
    TPendingFiles() = default;
    ~TPendingFiles();
    TPendingFiles(const TPendingFiles&) = delete;
    TPendingFiles& operator=(const TPendingFiles&) = delete;

    // A new temporary name for `final_name`, in the same folder (nothing is created).
    std::string Add(const std::string& final_name);
    // Renames every file to its final name, replacing what is there, in the order added.
    // Raises EBuildError naming the file when the system refuses.
    void Commit();

  private:
    std::vector<std::pair<std::string, std::string>> files_;  // temporary, final
};

}  // namespace setupkit
