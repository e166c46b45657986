#pragma once
// Burning an image file sector for sector: TISOBurnerThread reads the file into the same queue of
// blocks an image burn uses, TISOWrite writes them to a blank disc.

#include <cstdint>
#include <string>

#include "isowriter/Cache.h"
#include "isowriter/ThWrite.h"

namespace vemor {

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
