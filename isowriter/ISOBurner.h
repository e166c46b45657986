#pragma once
// Burning an image file sector for sector: TISOBurnerThread reads the file into the same queue of
// blocks an image burn uses, TISOWrite writes them to a blank disc.

#include "isowriter/Cache.h"
#include "isowriter/ThWrite.h"

#include <cstdint>
#include <string>

namespace vemor {

// What a look at an image file before it is burned finds.
struct TImageFileCheck {
    std::string Error; // why it cannot be burned: it cannot be opened, is no regular file or is empty
    std::int64_t Size = 0;
    bool Iso9660 = false; // a volume descriptor ("CD001") at sector 16; without it the file is burned
                          // all the same, but it is likely not what the user meant
};
TImageFileCheck CheckImageFile(const std::string& fileName);

class TISOBurnerThread : public TBlockQueue {
public:
    TISOBurnerThread(std::int32_t cacheSize, std::string fileName, std::int64_t size);
    ~TISOBurnerThread() override;

private:
    void Run() override;
    bool ReadFile();

    const std::string fileName_;
    const std::int64_t size_;
};

class TISOWrite : public TDataWriter {
public:
    TISOWrite(TZelBurner& burner, std::int32_t trackSectors);

private:
    void Write() override;
    void Finish();
};

} // namespace vemor
