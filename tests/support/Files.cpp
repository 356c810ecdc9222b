/*
 * Gives a test a private directory that lasts as long as its object, and reads and writes whole
 * files as raw bytes. Reading reports no failure, while writing and making the directory throw.
 */
#include "Files.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

namespace fs = std::filesystem;

TempDir::TempDir(const std::string& Prefix) {
    std::string pattern = (fs::temp_directory_path() / (Prefix + "-XXXXXX")).string();
    // mkdtemp replaces the six X's in the buffer itself, so the string must be writable and holds
    // the real name afterwards.
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary directory " + pattern);
    FPath = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Read-only files and directories made by tests must not stay behind.
    fs::permissions(FPath, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (auto& entry : fs::recursive_directory_iterator(FPath, ignored))
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(FPath, ignored);
}

std::string ReadFile(const fs::path& Path) {
    std::ifstream in(Path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const fs::path& Path, const std::string& Text) {
    std::ofstream out(Path, std::ios::binary | std::ios::trunc);
    out << Text;
    // Closing flushes what is still buffered, so a late write error shows in the state tested
    // next.
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + Path.string());
}

} // namespace testsupport
