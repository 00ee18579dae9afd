/*
 * Exercises a manager of page-aligned memory blocks and the calculation that sizes RAM playback.
 * The fixture is built anew for each test, so the manager starts uninitialised, and tests that
 * expect a block call initLockedMemory before allocLocked. Blocks go back through freeLocked, and
 * lockedBlockCount shows how many table entries are in use. A refused call is seen from two sides:
 * the value it returns and the message boxes recorded by the scripted user interface. The size
 * rules need no manager and run from a table of overridden lockable amounts.
 */
#include "arrangement/locked_memory.h"

#include "tests/test_support.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace kelvane {
namespace {

class LockedMemoryTest : public test::ScriptedTest {
protected:
    FreshLockedMemory memory_; // this test's own manager, released with it
};

TEST_F(LockedMemoryTest, RefusesToAllocateBeforeInitialisation)
{
    EXPECT_EQ(allocLocked(4096), nullptr);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"QMX: No initialisation of Locked Memory !!"});
    EXPECT_EQ(ui.boxes[0].request.caption, "Error !");
    EXPECT_TRUE(ui.boxes[0].request.systemModal);
}

TEST_F(LockedMemoryTest, SecondInitialisationIsRefusedAndKeepsTheBlocks)
{
    initLockedMemory();
    void* block = allocLocked(1000);
    ASSERT_NE(block, nullptr);
    initLockedMemory();
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"QMX: MEMINIT LOCKED called twice"});
    // Still one block: the refused second call neither emptied the table nor lost the address, so
    // the release below finds it.
    EXPECT_EQ(lockedBlockCount(), 1);
    EXPECT_EQ(freeLocked(block), block);
    EXPECT_EQ(ui.boxes.size(), 1u);
}

TEST_F(LockedMemoryTest, BlocksAreZeroedAlignedAndLargerThan64K)
{
    initLockedMemory();
    // 16728064 bytes, a little over 255 times 64K.
    const std::int32_t size = 16711680 + 16384;
    auto* block = static_cast<unsigned char*>(allocLocked(size));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 4096, 0u);
    EXPECT_EQ(block[0], 0);
    EXPECT_EQ(block[size - 1], 0);
    // Writing the whole range touches each page, so a block mapped shorter than requested would
    // fault here.
    std::memset(block, 0x5a, size);
    EXPECT_EQ(freeLocked(block), block);
    // A request of 0 bytes still gets a block of its own.
    void* empty = allocLocked(0);
    EXPECT_NE(empty, nullptr);
    EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(LockedMemoryTest, The201stBlockFailsUntilOneIsReleased)
{
    initLockedMemory();
    std::vector<void*> blocks;
    for (int i = 0; i < lockedMemoryEntries; ++i)
        blocks.push_back(allocLocked(64));
    for (void* b : blocks)
        ASSERT_NE(b, nullptr);
    EXPECT_TRUE(ui.boxes.empty());

    EXPECT_EQ(allocLocked(64), nullptr);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"Memerror: Not enough Lockmemhandles"});

    // An entry from the middle is released, so the next request has to find a gap and cannot rely
    // on the end of the table.
    ASSERT_EQ(freeLocked(blocks[57]), blocks[57]);
    EXPECT_NE(allocLocked(64), nullptr);
    EXPECT_EQ(lockedBlockCount(), lockedMemoryEntries);
}

TEST_F(LockedMemoryTest, ReleasingTwiceOrAnUnknownAddress)
{
    initLockedMemory();
    void* block = allocLocked(100);
    ASSERT_EQ(freeLocked(block), block);
    // A released address is told apart from one that was never handed out: both give null, but the
    // two messages differ.
    EXPECT_EQ(freeLocked(block), nullptr);
    int stranger = 0;
    EXPECT_EQ(freeLocked(&stranger), nullptr);
    EXPECT_EQ(boxTexts(), (std::vector<std::string>{"MemError: Mem freed twice !!", "MemError: Internal Memerror !!"}));
}

TEST_F(LockedMemoryTest, FailedAllocationShowsNotEnoughMemoryAndUsesNoEntry)
{
    initLockedMemory();
    // The first request succeeds, the second meets the injected failure, and the negative size is
    // refused with the same text. The count of 1 shows that neither failure kept an entry.
    failLockedAllocationAt(2);
    EXPECT_NE(allocLocked(100), nullptr);
    EXPECT_EQ(allocLocked(100), nullptr);
    EXPECT_EQ(allocLocked(-5), nullptr);
    EXPECT_EQ(boxTexts(), (std::vector<std::string>{"Memerror: Not enough Memory", "Memerror: Not enough Memory"}));
    EXPECT_EQ(lockedBlockCount(), 1);
}

struct RamCase {
    std::int64_t lockable;
    std::int32_t requested;
    std::int32_t expected;
    const char* message; // nullptr: no box
};

// 64 bits wide, so that products such as 8192 * MB do not overflow.
constexpr std::int64_t MB = 1048576;

TEST_F(LockedMemoryTest, RamPlaybackSizeRulesAndLimits)
{
    // With no request, 1 MB is left free and the rest is capped at 16711680: 5 MB gives 4194304,
    // while 20 MB would leave 19922944 and is cut. A request that is refused falls back to the
    // limit named in the message.
    const RamCase cases[] = {
        {5 * MB, 0, 4194304, nullptr},
        {20 * MB, 0, 16711680, nullptr},
        {3 * MB / 2, 0, 524288, nullptr},
        {MB - 1, 0, 0, nullptr},
        {MB + 100, 0, 100, nullptr},
        {3 * MB / 2, 8 * MB, 524288, nullptr}, // below 1 MB left: no question of the request
        {5 * MB, 2 * MB, 2 * MB, nullptr},
        {5 * MB, 4194304, 4194304, nullptr},
        {5 * MB, 8 * MB, 4194304, "Selected memorylength is too big for your computer, take 4194304"},
        {5 * MB, 512 * 1024, 4194304, "Selected memorylength is less then 1Mb, take 4194304"},
        {5 * MB, -32768, 4194304, "Selected memorylength is less then 1Mb, take 4194304"},
        {40 * MB, 32 * MB, 16711680, "Selected memorylength is too big for your computer, take 16711680"},
        // A request may reach a quarter of the available memory, at most 1 GiB.
        {8192 * MB, 512 * MB, 512 * MB, nullptr},
        {8192 * MB, 1024 * MB, 1024 * MB, nullptr},
        {8192 * MB, INT32_MAX - 32767, 1024 * MB,
         "Selected memorylength is too big for your computer, take 1073741824"},
        {1024 * MB, 300 * MB, 256 * MB, "Selected memorylength is too big for your computer, take 268435456"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "lockable " << c.lockable << ", requested " << c.requested);
        ui.boxes.clear();
        overrideLockableMemory(c.lockable);
        EXPECT_EQ(ramPlaybackSize(c.requested), c.expected);
        if (!c.message) {
            EXPECT_TRUE(ui.boxes.empty());
            continue;
        }
        // Must stop the test on failure, because the lines below index the first box.
        ASSERT_EQ(ui.boxes.size(), 1u);
        EXPECT_EQ(ui.boxes[0].request.text, c.message);
        EXPECT_EQ(ui.boxes[0].request.caption, "Error");
        EXPECT_EQ(ui.boxes[0].request.buttons, BoxButtons::ok);
    }
}

TEST_F(LockedMemoryTest, LockableMemoryComesFromTheSystem) { EXPECT_GT(lockableMemoryBytes(), 0); }

} // namespace
} // namespace kelvane
