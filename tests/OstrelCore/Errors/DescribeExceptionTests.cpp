/*
 * Tests describeException on four inputs: a standard exception gives its message, an OstrelError
 * its bracketed code and text, a thrown non-exception value "unknown error", and a null pointer
 * "no error".
 */
#include "OstrelCore/Errors/DescribeException.hpp"

#include "OstrelCore/Errors/OstrelError.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace ostrel;

TEST(DescribeException, StandardOstrelForeignAndNone)
{
    const struct {
        std::exception_ptr error;
        const char* text;
    } rows[] = {
        {std::make_exception_ptr(std::runtime_error("disk gone")), "disk gone"},
        {std::make_exception_ptr(OstrelError::modelMissing("gigaam")), "[model.missing.gigaam]"},
        {std::make_exception_ptr(OstrelError::transcriptionModelLoad("bad")), "[transcription.model_load] model load failed: bad"},
        {std::make_exception_ptr(42), "unknown error"},
        {nullptr, "no error"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(describeException(row.error), row.text);
}
