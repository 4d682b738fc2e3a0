// The lock each install and undo of a target holds, on either system.

#include "platform/keep.h"

#include "../support/temp_dir.h"

#include <gtest/gtest.h>

#include <memory>

// A run that may not wait (the way back's modes, which say so first) is
// told that another holds the lock, and takes it once that one lets go.
TEST(FileLock, OneThatMustNotWaitIsToldTheLockIsHeld)
{
    testing_support::TempDir temp;
    const std::string path = (temp.path() / "lock").string();
    auto first = std::make_unique<platform::FileLock>();
    ASSERT_TRUE(first->lock(path));
    platform::FileLock second;
    EXPECT_FALSE(second.lock(path, false));
    EXPECT_TRUE(second.busy());
    first.reset();
    EXPECT_TRUE(second.lock(path, false));
    EXPECT_FALSE(second.busy());
}
