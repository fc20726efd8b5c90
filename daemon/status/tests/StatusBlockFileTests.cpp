#include "StatusBlockFile.h"
#include "StatusBlockLock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

constexpr const char* kPath = "/tmp/status-under-test.bin";

void makeFile(const char* path, off_t size)
{
    const int fd = ::open(path, O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

void removeTestFiles()
{
    ::unlink(kPath);
    ::unlink("/tmp/victim");
}

class StatusBlockFile : public ::testing::Test
{
protected:
    void SetUp() override { removeTestFiles(); }

    void TearDown() override
    {
        if (block)
            unmapStatusBlock(block);
        if (fd >= 0)
            ::close(fd);
        removeTestFiles();
    }

    void openAndMap()
    {
        fd = openStatusFile(kPath, true);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, sizeof(SharedStatusBlock)), 0);
        block = mapStatusBlock(fd);
        ASSERT_NE(block, nullptr);
        initialiseStatusBlock(*block);
    }

    int fd = -1;
    SharedStatusBlock* block = nullptr;
};

TEST_F(StatusBlockFile, initialisesMagicAndStartValuesAtTheirFileOffsets)
{
    openAndMap();
    unsigned char bytes[96];
    ASSERT_EQ(::pread(fd, bytes, sizeof bytes, 0), 96);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 4), std::string("\x54\x53\x57\x42", 4));
    double tempo;
    std::memcpy(&tempo, bytes + 72, sizeof tempo);
    EXPECT_EQ(tempo, 120.0);
    EXPECT_EQ(accessLockedStatusBlock(*block, kStatusLockPatience, [](SharedStatusBlock&) {}), StatusAccess::done);
}

TEST_F(StatusBlockFile, refusesWhatIsNotOurRegularFile)
{
    makeFile("/tmp/victim", 10);
    ASSERT_EQ(::symlink("/tmp/victim", kPath), 0);
    EXPECT_EQ(openStatusFile(kPath, true), -1);
    EXPECT_EQ(errno, ELOOP);
    ::unlink(kPath);

    makeFile(kPath, 96);
    ASSERT_EQ(::chown(kPath, 12345, 12345), 0);
    EXPECT_EQ(openStatusFile(kPath, true), -1);
    EXPECT_EQ(errno, EPERM);
    ::unlink(kPath);

    ASSERT_EQ(::mkfifo(kPath, 0600), 0);
    EXPECT_EQ(openStatusFile(kPath, true), -1);
    EXPECT_EQ(errno, EPERM);
    ::unlink(kPath);

    // Written through, the file's other name would be written too.
    ASSERT_EQ(::link("/tmp/victim", kPath), 0);
    EXPECT_EQ(openStatusFile(kPath, true), -1);
    EXPECT_EQ(errno, EMLINK);
    ::unlink(kPath);

    struct stat info{};
    ASSERT_EQ(::stat("/tmp/victim", &info), 0);
    EXPECT_EQ(info.st_size, 10) << "a refused open must not touch the target";
}

TEST_F(StatusBlockFile, withoutCreateAMissingFileStaysMissing)
{
    EXPECT_EQ(openStatusFile(kPath, false), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_NE(::access(kPath, F_OK), 0);
}

TEST_F(StatusBlockFile, aShortFileDoesNotHoldABlock)
{
    for (const off_t size : {0, 1, 95})
    {
        makeFile(kPath, size);
        const int shortFd = openStatusFile(kPath, false);
        ASSERT_GE(shortFd, 0);
        EXPECT_FALSE(statusFileHoldsBlock(shortFd)) << size;
        ::close(shortFd);
    }
    makeFile(kPath, 200);
    const int longFd = openStatusFile(kPath, false);
    EXPECT_TRUE(statusFileHoldsBlock(longFd));
    ::close(longFd);
}

TEST_F(StatusBlockFile, aHolderThatDiedInsideTheLockDoesNotHangTheOtherSide)
{
    openAndMap();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // Maps the file as the other program would and dies holding the lock.
        const int childFd = openStatusFile(kPath, false);
        SharedStatusBlock* childBlock = mapStatusBlock(childFd);
        pthread_mutex_lock(&childBlock->mutex);
        childBlock->driftUs = 750.0;
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);

    double driftUs = 0.0;
    ASSERT_EQ(accessLockedStatusBlock(*block, kStatusLockPatience, [&](SharedStatusBlock& locked) { driftUs = locked.driftUs; }),
              StatusAccess::done);
    EXPECT_EQ(driftUs, 750.0);
    EXPECT_EQ(accessLockedStatusBlock(*block, kStatusLockPatience, [](SharedStatusBlock&) {}), StatusAccess::done)
        << "the recovered mutex stays usable";
}

TEST_F(StatusBlockFile, aLockWordNobodyWillReleaseIsWaitedForOnlyUpToThePatience)
{
    openAndMap();
    // A lock owned by a thread that never existed, without the owner-died state.
    const unsigned char garbage[4] = {0x34, 0x12, 0x00, 0x00};
    ASSERT_EQ(::pwrite(fd, garbage, sizeof garbage, 8), 4);

    using Clock = std::chrono::steady_clock;
    for (const std::chrono::milliseconds patience : {kStatusLockPatience, std::chrono::milliseconds(0)})
    {
        const auto before = Clock::now();
        bool ran = false;
        EXPECT_EQ(accessLockedStatusBlock(*block, patience, [&](SharedStatusBlock&) { ran = true; }), StatusAccess::lockBusy);
        const auto waited = Clock::now() - before;
        EXPECT_FALSE(ran);
        EXPECT_GE(waited, patience);
        // Bounded, not timed: a hang is what this catches.
        EXPECT_LT(waited, patience + std::chrono::seconds(1)) << patience.count() << " ms";
    }
}

TEST_F(StatusBlockFile, aFreeLockIsTakenAtOnceEvenWithoutPatience)
{
    openAndMap();
    EXPECT_EQ(accessLockedStatusBlock(*block, std::chrono::milliseconds(0), [](SharedStatusBlock&) {}), StatusAccess::done);
}

struct SlotDamage
{
    const char* name;
    off_t offset;
    std::vector<unsigned char> bytes;
    StatusAccess outcome;
};

void PrintTo(const SlotDamage& damage, std::ostream* out)
{
    *out << damage.name;
}

class DamagedBlock : public StatusBlockFile, public ::testing::WithParamInterface<SlotDamage>
{
};

TEST_P(DamagedBlock, isNeverHandedToTheLockCalls)
{
    openAndMap();
    const auto& damage = GetParam();
    ASSERT_EQ(::pwrite(fd, damage.bytes.data(), damage.bytes.size(), damage.offset), static_cast<ssize_t>(damage.bytes.size()));
    bool ran = false;
    EXPECT_EQ(accessLockedStatusBlock(*block, std::chrono::milliseconds(5), [&](SharedStatusBlock&) { ran = true; }),
              damage.outcome);
    EXPECT_FALSE(ran);
}

INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedBlock,
    ::testing::Values(SlotDamage{"wrongMagic", 0, {0, 0, 0, 0}, StatusAccess::notABlock},
                      // glibc asserts on this kind inside its lock calls.
                      SlotDamage{"kindC0", 24, {0xc0, 0, 0, 0}, StatusAccess::lockBroken},
                      SlotDamage{"kind17", 24, {0x17, 0, 0, 0}, StatusAccess::lockBroken},
                      // Left owner-dead and unlocked without being made consistent.
                      SlotDamage{"notRecoverable", 16, {0xfe, 0xff, 0xff, 0x7f}, StatusAccess::lockBroken},
                      SlotDamage{"lockWordOfNoThread", 8, {0x34, 0x12, 0, 0}, StatusAccess::lockBusy}),
    [](const auto& info) { return std::string(info.param.name); });

// Another process cuts the file while an access holds the block's lock.
void cutInsideTheLock(int fd, SharedStatusBlock& block)
{
    const auto outcome = accessLockedStatusBlock(block, kStatusLockPatience, [&](SharedStatusBlock& locked) {
        ::ftruncate(fd, 0);
        locked.driftUs = 1.0;
    });
    if (outcome != StatusAccess::fileShort)
        ::_exit(2);
}

TEST_F(StatusBlockFile, aFileCutShortEndsTheAccessNotTheProcess)
{
    openAndMap();
    ASSERT_EQ(::ftruncate(fd, 0), 0);
    bool ran = false;
    EXPECT_EQ(accessLockedStatusBlock(*block, kStatusLockPatience, [&](SharedStatusBlock&) { ran = true; }),
              StatusAccess::fileShort);
    EXPECT_FALSE(ran);

    // Locks taken after a jump out of a held lock: by another thread once
    // the block is made again, then on a block mapped elsewhere while the old
    // block's place is no longer writable, where the thread's robust-mutex
    // list must not lead.
    EXPECT_EXIT(
        {
            ::ftruncate(fd, sizeof(SharedStatusBlock));
            initialiseStatusBlock(*block);
            cutInsideTheLock(fd, *block);
            ::ftruncate(fd, sizeof(SharedStatusBlock));
            initialiseStatusBlock(*block);
            std::thread([&] {
                if (accessLockedStatusBlock(*block, kStatusLockPatience, [](SharedStatusBlock&) {}) != StatusAccess::done)
                    ::_exit(4);
            }).join();
            unmapStatusBlock(block);
            ::mmap(block, sizeof(SharedStatusBlock), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
            ::ftruncate(fd, sizeof(SharedStatusBlock));
            SharedStatusBlock* moved = mapStatusBlock(fd);
            initialiseStatusBlock(*moved);
            for (int access = 0; access < 3; ++access)
                if (accessLockedStatusBlock(*moved, kStatusLockPatience, [](SharedStatusBlock& locked) { locked.driftUs = 2.0; })
                    != StatusAccess::done)
                    ::_exit(3);
            std::thread([&] {
                accessLockedStatusBlock(*moved, kStatusLockPatience, [](SharedStatusBlock&) {});
            }).join();
            ::_exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// A SIGBUS that is not a guarded access's fault ends the process as it
// would without the guard.
struct OtherBusError
{
    const char* name;
    void (*raise)(SharedStatusBlock& cutBlock);
};

void PrintTo(const OtherBusError& error, std::ostream* out)
{
    *out << error.name;
}

class OtherBusErrors : public StatusBlockFile, public ::testing::WithParamInterface<OtherBusError>
{
};

TEST_P(OtherBusErrors, keepTheirDefaultAction)
{
    openAndMap();
    EXPECT_EXIT(
        {
            // The handler is in place from the first guarded access on.
            accessLockedStatusBlock(*block, kStatusLockPatience, [](SharedStatusBlock&) {});
            ::ftruncate(fd, 0);
            GetParam().raise(*block);
            ::_exit(0);
        },
        ::testing::KilledBySignal(SIGBUS), "");
}

INSTANTIATE_TEST_SUITE_P(
    Errors, OtherBusErrors,
    ::testing::Values(OtherBusError{"faultOutsideAGuardedRun",
                                    [](SharedStatusBlock& cut) { *static_cast<volatile double*>(&cut.driftUs) = 1.0; }},
                      OtherBusError{"faultOutsideTheGuardedRange",
                                    [](SharedStatusBlock& cut) {
                                        static char other;
                                        runGuardedOnMapping(&other, 1, [&] { *static_cast<volatile double*>(&cut.driftUs) = 1.0; });
                                    }},
                      OtherBusError{"signalSent", [](SharedStatusBlock&) { ::kill(::getpid(), SIGBUS); }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
