#pragma once
// Streams with 64-bit positions for source files, boot images and image files.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace vemor {

class TStreamEx {
public:
    virtual ~TStreamEx() = default;
    virtual void SetSize(std::int64_t size) = 0;
    // Bytes transferred; a failed read or write counts as 0.
    virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
    virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
    // origin 0 = from the start, 1 = from the current position, 2 = from the end.
    virtual std::int64_t Seek(std::int64_t offset, int origin) = 0;

    std::int64_t Position() { return Seek(0, 1); }
    std::int64_t Size() {
        const std::int64_t here = Seek(0, 1);
        const std::int64_t end = Seek(0, 2);
        Seek(here, 0);
        return end;
    }
};

class THandleStreamEx : public TStreamEx {
public:
    explicit THandleStreamEx(int handle) : handle_(handle) {}
    void SetSize(std::int64_t size) override;
    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, int origin) override;
    int Handle() const { return handle_; }
    // errno of the last failed operation, 0 when none failed.
    int LastErrno() const { return lastErrno_; }

protected:
    int handle_;
    int lastErrno_ = 0;
};

class EFOpenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
class EFCreateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Why a pipe, a device or a folder is refused as a source.
inline constexpr const char* NotARegularFileText = "not a regular file";

constexpr unsigned fmCreate = 65535;
constexpr unsigned fmOpenRead = 0;

class TFileStreamEx : public THandleStreamEx {
public:
    // fmCreate creates (or empties) the file; fmOpenRead opens it for reading, shared with others,
    // and refuses (EFOpenError) what is not a regular file without waiting for it.
    TFileStreamEx(const std::string& fileName, unsigned mode);
    ~TFileStreamEx() override;
    TFileStreamEx(const TFileStreamEx&) = delete;
    TFileStreamEx& operator=(const TFileStreamEx&) = delete;
    // Closes the handle and reports a failure of the last write-back; false with LastErrno set.
    bool Close();

private:
    void OpenRegularFile(const std::string& fileName);
    std::string fileName_;
};

} // namespace vemor
