/*
 * Gives a test its own empty home: the constructor makes a unique directory and saves the old
 * HOME, and the destructor puts HOME back and deletes the tree. HOME belongs to the whole process,
 * so overlapping instances must end in reverse order.
 */
#pragma once
// A temporary home directory for the length of one test; HOME points at it meanwhile.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>

namespace quorvex::test {

class TempHome {
public:
    TempHome()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "qv-home-XXXXXX").string();
        m_path = ::mkdtemp(pattern.data());
        // Copied because the setenv below may invalidate the pointer getenv returned.
        if (char const* old = std::getenv("HOME"))
            m_old_home = old;
        ::setenv("HOME", m_path.c_str(), 1);
    }
    ~TempHome()
    {
        if (m_old_home)
            ::setenv("HOME", m_old_home->c_str(), 1);
        else
            ::unsetenv("HOME");
        std::error_code error;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(m_path, error);
    }
    TempHome(TempHome const&) = delete;
    TempHome& operator=(TempHome const&) = delete;

    std::filesystem::path const& path() const { return m_path; }

    void write(std::filesystem::path const& relative, std::string const& text) const
    {
        std::filesystem::create_directories((m_path / relative).parent_path());
        std::ofstream(m_path / relative, std::ios::binary) << text;
    }

    std::string read(std::filesystem::path const& relative) const
    {
        // A file that can't be opened reads as an empty string.
        std::ifstream file(m_path / relative, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

private:
    std::filesystem::path m_path;
    std::optional<std::string> m_old_home;
};

}
