#pragma once

#include <cstddef>
#include <cstdint>

// The status file as the app sees it: opened without creating it, mapped,
// read and written at the fixed byte offsets under the mutex at offset 8.
class AppSideStatusView
{
public:
    AppSideStatusView();
    ~AppSideStatusView();
    AppSideStatusView(const AppSideStatusView&) = delete;
    AppSideStatusView& operator=(const AppSideStatusView&) = delete;

    bool mapped() const { return base != nullptr; }
    // Whether the app could use the block now: the file still a whole block,
    // the magic there, the lock slot as a freshly initialised block has it,
    // and the lock free. Only then may the other readers below lock it.
    bool usable() const;
    uint32_t magic() const;
    double tempo() const;
    int32_t numPeers() const;
    int32_t syncArmed() const;
    double driftUs() const;
    void setDriftUs(double driftUs);

private:
    template <typename Field>
    Field read(std::size_t offset) const;

    int fd = -1;
    unsigned char* base = nullptr;
};

// Writes a file at the status path the way an earlier run would have left
// it: a valid block with this drift, padded to `size` bytes.
void writeEarlierStatusFile(double driftUs, std::size_t size = 96);
