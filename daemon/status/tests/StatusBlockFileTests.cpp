/*
 * Tests of opening, sizing, mapping and initialising the status file, and of
 * `accessLockedStatusBlock` against everything another process can do to it. That covers a lock
 * left taken by a dead holder or by a garbage word, damaged lock slots, words written nonstop into
 * the slot, and cuts before, during and inside an access. Other SIGBUS signals must keep their
 * default action. The fixture starts and ends with no test files and hands each test a mapped,
 * initialised block. Steps that may kill the process run in gtest death-test children.
 */
#include "StatusBlockFile.h"
#include "StatusBlockLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

// A path of the tests' own, so nothing here touches kStatusShmFilePath.
constexpr const char* kPath = "/tmp/status-under-test.bin";

void makeFile(const char* path, off_t size)
{
    // O_TRUNC, then ftruncate: the file is exactly `size` bytes of zeros.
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
    // Also on set-up, because `symlink` and `link` fail on a path that a crashed run left behind.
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
        // Needed before the next calls: on an empty file the mapping would still succeed, but the
        // unguarded stores of `initialiseStatusBlock` would raise SIGBUS.
        ASSERT_EQ(::ftruncate(fd, sizeof(SharedStatusBlock)), 0);
        block = mapStatusBlock(fd);
        ASSERT_NE(block, nullptr);
        initialiseStatusBlock(*block);
    }

    // -1 and null mean nothing for TearDown to release.
    int fd = -1;
    SharedStatusBlock* block = nullptr;
};

TEST_F(StatusBlockFile, initialisesMagicAndStartValuesAtTheirFileOffsets)
{
    openAndMap();
    unsigned char bytes[96];
    // Read through the descriptor, not the mapping, so this checks that the shared stores reached
    // the file at the offsets the other program reads.
    ASSERT_EQ(::pread(fd, bytes, sizeof bytes, 0), 96);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 4), std::string("\x54\x53\x57\x42", 4));
    double tempo;
    // Offset 72 is tempo, per the layout's static_asserts.
    std::memcpy(&tempo, bytes + 72, sizeof tempo);
    EXPECT_EQ(tempo, 120.0);
    // The fresh mutex must also be lockable through the checked path.
    EXPECT_EQ(accessLockedStatusBlock(*block, fd, kStatusLockPatience, [](SharedStatusBlock&) {}), StatusAccess::done);
}

TEST_F(StatusBlockFile, refusesWhatIsNotOurRegularFile)
{
    makeFile("/tmp/victim", 10);
    // O_NOFOLLOW makes the open of a symlink fail with ELOOP.
    ASSERT_EQ(::symlink("/tmp/victim", kPath), 0);
    EXPECT_EQ(openStatusFile(kPath, true), -1);
    EXPECT_EQ(errno, ELOOP);
    ::unlink(kPath);

    makeFile(kPath, 96);
    ASSERT_EQ(::chown(kPath, 12345, 12345), 0);
    EXPECT_EQ(openStatusFile(kPath, true), -1);
    EXPECT_EQ(errno, EPERM);
    ::unlink(kPath);

    // O_NONBLOCK keeps the open of a FIFO from waiting; the regular-file check then refuses it.
    ASSERT_EQ(::mkfifo(kPath, 0600), 0);
    EXPECT_EQ(openStatusFile(kPath, true), -1);
    EXPECT_EQ(errno, EPERM);
    ::unlink(kPath);

    // Written through, the file's other name would be written too.
    ASSERT_EQ(::link("/tmp/victim", kPath), 0);
    // Same owner and a regular file, so only the link count of 2 refuses it.
    EXPECT_EQ(openStatusFile(kPath, true), -1);
    EXPECT_EQ(errno, EMLINK);
    ::unlink(kPath);

    struct stat info{};
    ASSERT_EQ(::stat("/tmp/victim", &info), 0);
    // Ten bytes still there: no refused open created, cut or grew the target.
    EXPECT_EQ(info.st_size, 10) << "a refused open must not touch the target";
}

TEST_F(StatusBlockFile, withoutCreateAMissingFileStaysMissing)
{
    // Without O_CREAT, `open` itself fails with ENOENT.
    EXPECT_EQ(openStatusFile(kPath, false), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_NE(::access(kPath, F_OK), 0);
}

TEST_F(StatusBlockFile, aShortFileDoesNotHoldABlock)
{
    // 95 is one byte short of a block; 200 below passes because a longer file still holds one.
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

TEST_F(StatusBlockFile, aHolderThatDiedInsideTheLockIsWaitedForOnlyUpToThePatience)
{
    openAndMap();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // Maps the file as the other program would and dies holding the lock.
        const int childFd = openStatusFile(kPath, false);
        SharedStatusBlock* childBlock = mapStatusBlock(childFd);
        // The lock is free here, so the blocking call returns at once. The child then exits
        // holding it, and since the mutex is not robust, nobody can take it again.
        pthread_mutex_lock(&childBlock->mutex);
        childBlock->driftUs = 750.0;
        ::_exit(0);
    }
    int status = 0;
    // The holder is dead before timing starts.
    ASSERT_EQ(::waitpid(child, &status, 0), child);

    const auto before = std::chrono::steady_clock::now();
    bool ran = false;
    // Every try meets EBUSY until the 250 ms deadline, which gives lockBusy, and the access never
    // runs.
    EXPECT_EQ(accessLockedStatusBlock(*block, fd, kStatusLockPatience, [&](SharedStatusBlock&) { ran = true; }),
              StatusAccess::lockBusy);
    EXPECT_FALSE(ran);
    // Bounded, not timed: a hang is what this catches.
    EXPECT_LT(std::chrono::steady_clock::now() - before, kStatusLockPatience + std::chrono::seconds(1));
}

// Another process writing into the lock's slot while the lock is taken and
// given back: no word there is a pointer the lock calls follow.
TEST_F(StatusBlockFile, wordsWrittenNonstopInsideTheLockEndNoAccess)
{
    openAndMap();
    // A second mapping of the same file, as another process would have.
    SharedStatusBlock* other = mapStatusBlock(fd);
    ASSERT_NE(other, nullptr);
    std::atomic<bool> stop{false};
    std::thread scribbler([&] {
        auto* bytes = reinterpret_cast<unsigned char*>(other);
        // A 64-bit linear congruential sequence from a fixed start, and its complement in the next
        // word.
        for (uint64_t word = 0x5a5a5a5a5a5a5a5a; !stop; word = word * 6364136223846793005u + 1442695040888963407u)
        {
            // Offsets 32 and 40 lie past the lock word at 8 and the kind word at 24, so the checks
            // before each lock call must still pass.
            __atomic_store_n(reinterpret_cast<uint64_t*>(bytes + 32), word, __ATOMIC_RELAXED);
            __atomic_store_n(reinterpret_cast<uint64_t*>(bytes + 40), ~word, __ATOMIC_RELAXED);
        }
    });
    int done = 0;
    // All 200000 accesses must end done while the words change under them.
    for (int access = 0; access < 200000; ++access)
        done += accessLockedStatusBlock(*block, fd, kStatusLockPatience, [](SharedStatusBlock& locked) { locked.driftUs += 1.0; })
                == StatusAccess::done;
    stop = true;
    scribbler.join();
    unmapStatusBlock(other);
    EXPECT_EQ(done, 200000);
}

TEST_F(StatusBlockFile, aLockWordNobodyWillReleaseIsWaitedForOnlyUpToThePatience)
{
    openAndMap();
    // A lock owned by a thread that never existed, without the owner-died state.
    const unsigned char garbage[4] = {0x34, 0x12, 0x00, 0x00};
    // Written through the file, so the shared mapping sees it as the lock word.
    ASSERT_EQ(::pwrite(fd, garbage, sizeof garbage, 8), 4);

    using Clock = std::chrono::steady_clock;
    // With patience 0, the first EBUSY sets the deadline to that moment, so lockBusy comes back
    // after one try.
    for (const std::chrono::milliseconds patience : {kStatusLockPatience, std::chrono::milliseconds(0)})
    {
        const auto before = Clock::now();
        bool ran = false;
        EXPECT_EQ(accessLockedStatusBlock(*block, fd, patience, [&](SharedStatusBlock&) { ran = true; }), StatusAccess::lockBusy);
        const auto waited = Clock::now() - before;
        EXPECT_FALSE(ran);
        // At least the patience, because the deadline counts from a clock reading taken after
        // `before`.
        EXPECT_GE(waited, patience);
        // Bounded, not timed: a hang is what this catches.
        EXPECT_LT(waited, patience + std::chrono::seconds(1)) << patience.count() << " ms";
    }
}

TEST_F(StatusBlockFile, aFreeLockIsTakenAtOnceEvenWithoutPatience)
{
    openAndMap();
    // The first try succeeds before any deadline is looked at.
    EXPECT_EQ(accessLockedStatusBlock(*block, fd, std::chrono::milliseconds(0), [](SharedStatusBlock&) {}), StatusAccess::done);
}

// Bytes written into the file at `offset`, and the outcome the access must report.
struct SlotDamage
{
    const char* name;
    off_t offset;
    std::vector<unsigned char> bytes;
    StatusAccess outcome;
};

// Names each parameter in gtest's output.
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
    // A patience of 5 ms keeps the lockBusy case short.
    EXPECT_EQ(accessLockedStatusBlock(*block, fd, std::chrono::milliseconds(5), [&](SharedStatusBlock&) { ran = true; }),
              damage.outcome);
    EXPECT_FALSE(ran);
}

// The wrong magic is caught before any lock call, the two kind words by the slot check, and the
// foreign lock word by repeated EBUSY.
INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedBlock,
    ::testing::Values(SlotDamage{"wrongMagic", 0, {0, 0, 0, 0}, StatusAccess::notABlock},
                      // glibc asserts on this kind inside its lock calls.
                      SlotDamage{"kindC0", 24, {0xc0, 0, 0, 0}, StatusAccess::lockBroken},
                      SlotDamage{"kind17", 24, {0x17, 0, 0, 0}, StatusAccess::lockBroken},
                      SlotDamage{"lockWordOfNoThread", 8, {0x34, 0x12, 0, 0}, StatusAccess::lockBusy}),
    [](const auto& info) { return std::string(info.param.name); });

// Another process cuts the file while an access holds the block's lock.
void cutInsideTheLock(int fd, SharedStatusBlock& block)
{
    // The cut to 0 makes the store to driftUs fault; the guard jumps out with the lock still held
    // and never unlocks it. Exit code 2 tells the death test that this step failed.
    const auto outcome = accessLockedStatusBlock(block, fd, kStatusLockPatience, [&](SharedStatusBlock& locked) {
        ::ftruncate(fd, 0);
        locked.driftUs = 1.0;
    });
    if (outcome != StatusAccess::fileShort)
        ::_exit(2);
}

TEST_F(StatusBlockFile, aFileCutShortEndsTheAccessNotTheProcess)
{
    openAndMap();
    // A cut before the access is seen by the size check, and the mapping is never touched.
    ASSERT_EQ(::ftruncate(fd, 0), 0);
    bool ran = false;
    EXPECT_EQ(accessLockedStatusBlock(*block, fd, kStatusLockPatience, [&](SharedStatusBlock&) { ran = true; }),
              StatusAccess::fileShort);
    EXPECT_FALSE(ran);

    // Locks taken after a jump out of a held lock: by another thread once
    // the block is made again, then on a block mapped elsewhere while the old
    // block's place is no longer writable.
    EXPECT_EXIT(
        {
            ::ftruncate(fd, sizeof(SharedStatusBlock));
            initialiseStatusBlock(*block);
            cutInsideTheLock(fd, *block);
            ::ftruncate(fd, sizeof(SharedStatusBlock));
            initialiseStatusBlock(*block);
            std::thread([&] {
                // A thread other than the one that jumped out must get the freshly initialised
                // lock. Exit codes 4, 3 and 2 tell which step failed.
                if (accessLockedStatusBlock(*block, fd, kStatusLockPatience, [](SharedStatusBlock&) {}) != StatusAccess::done)
                    ::_exit(4);
            }).join();
            unmapStatusBlock(block);
            ::mmap(block, sizeof(SharedStatusBlock), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
            ::ftruncate(fd, sizeof(SharedStatusBlock));
            SharedStatusBlock* moved = mapStatusBlock(fd);
            initialiseStatusBlock(*moved);
            for (int access = 0; access < 3; ++access)
                if (accessLockedStatusBlock(*moved, fd, kStatusLockPatience, [](SharedStatusBlock& locked) { locked.driftUs = 2.0; })
                    != StatusAccess::done)
                    ::_exit(3);
            std::thread([&] {
                // Its outcome is not checked; the child must only reach `_exit(0)` without dying
                // or hanging.
                accessLockedStatusBlock(*moved, fd, kStatusLockPatience, [](SharedStatusBlock&) {});
            }).join();
            ::_exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// A cut to 50 bytes leaves the block's page mapped: no fault, the rest of
// the block reads as zeros.
TEST_F(StatusBlockFile, aFileCutInsideThePageBeforeOrDuringAnAccessCountsAsCut)
{
    openAndMap();
    // Stores 1500 while the file is whole.
    ASSERT_EQ(accessLockedStatusBlock(*block, fd, kStatusLockPatience, [](SharedStatusBlock& locked) { locked.driftUs = 1500.0; }),
              StatusAccess::done);

    double driftUs = -1.0;
    // The cut to 50 bytes leaves offset 88 on a mapped page, so the load gives zero instead of
    // faulting, and only the size check after the access reports the cut.
    EXPECT_EQ(accessLockedStatusBlock(*block, fd, kStatusLockPatience, [&](SharedStatusBlock& locked) {
                  ::ftruncate(fd, 50);
                  driftUs = locked.driftUs;
              }),
              StatusAccess::fileShort);
    // 1500 lay past byte 50, so the cut dropped it.
    EXPECT_EQ(driftUs, 0.0) << "what the cut left to read";

    bool ran = false;
    // This time the size check before the access catches the short file.
    EXPECT_EQ(accessLockedStatusBlock(*block, fd, kStatusLockPatience, [&](SharedStatusBlock&) { ran = true; }),
              StatusAccess::fileShort);
    EXPECT_FALSE(ran);
}

// A SIGBUS that is not a guarded access's fault ends the process as it
// would without the guard.
struct OtherBusError
{
    // Each raise gets a block whose file has been cut to 0.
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
    // `_exit(0)` runs only if the raise returned instead of killing the child with SIGBUS.
    EXPECT_EXIT(
        {
            // The handler is in place from the first guarded access on.
            accessLockedStatusBlock(*block, fd, kStatusLockPatience, [](SharedStatusBlock&) {});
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
                                        // A one-byte guarded range elsewhere, so the fault at
                                        // driftUs lies outside it.
                                        static char other;
                                        runGuardedOnMapping(&other, 1, [&] { *static_cast<volatile double*>(&cut.driftUs) = 1.0; });
                                    }},
                      OtherBusError{"signalSent", [](SharedStatusBlock&) { ::kill(::getpid(), SIGBUS); }},
                      // As macOS codes a sent signal (SI_USER there), inside a
                      // guarded run with an address in its range.
                      OtherBusError{"signalSentWithAPositiveCode",
                                    [](SharedStatusBlock& cut) {
                                        // A guarded run with a range that covers the block, so
                                        // only the signal's code can tell this signal from a real
                                        // fault.
                                        runGuardedOnMapping(&cut, sizeof cut, [&] {
                                            siginfo_t info{};
                                            info.si_signo = SIGBUS;
                                            info.si_code = 0x10001;
                                            // An address inside the guarded range.
                                            info.si_addr = &cut.driftUs;
                                            ::syscall(SYS_rt_tgsigqueueinfo, ::getpid(), ::gettid(), SIGBUS, &info);
                                        });
                                    }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
