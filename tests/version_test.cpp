/*
 * Checks by content, not by address, that the version is set.
 */
#include <gtest/gtest.h>

#include "version.h"

TEST(Version, IsSet) { EXPECT_STRNE(qm::APP_VERSION, ""); }
