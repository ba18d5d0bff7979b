/*
 * Checks that isSilent treats an empty buffer, and samples whose magnitude stays below the
 * threshold, as silent, while a sample exactly at the threshold, of either sign, is not.
 */
#include "OstrelSignal/AudioEnergy.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace ostrel;

TEST(AudioEnergy, SilenceIsBelowTheThreshold)
{
    EXPECT_TRUE(AudioEnergy::isSilent({}, 0.01f));
    EXPECT_TRUE(AudioEnergy::isSilent(std::vector<float>{0.0099f, -0.0099f}, 0.01f));
    EXPECT_FALSE(AudioEnergy::isSilent(std::vector<float>{0.0f, 0.01f}, 0.01f));
    EXPECT_FALSE(AudioEnergy::isSilent(std::vector<float>{-0.01f}, 0.01f));
}
