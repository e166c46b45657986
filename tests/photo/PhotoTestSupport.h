#pragma once

#include <QImage>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace vemor::test {

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vemor-photo-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string operator/(const std::string& name) const { return (path / name).string(); }
    std::filesystem::path path;
};

inline std::string SavePicture(const QImage& image, const std::string& path, const char* format = nullptr) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    if (!image.save(QString::fromStdString(path), format))
        std::abort();
    return path;
}

} // namespace vemor::test
