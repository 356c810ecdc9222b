// Files for the tests of every binary: private directories, and whole
// files read and written as bytes.
#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

// A fresh directory under the system's temporary directory, removed with
// everything in it (read-only entries too) when the object goes.
class TempDir {
public:
    explicit TempDir(const std::string& Prefix = "gainwright-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& Path() const { return FPath; }
    std::filesystem::path operator/(const std::string& Name) const { return FPath / Name; }

private:
    std::filesystem::path FPath;
};

// The bytes of a file; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& Path);

// Replaces the file's bytes with Text; throws std::runtime_error when that
// fails.
void WriteFile(const std::filesystem::path& Path, const std::string& Text);

} // namespace testsupport
