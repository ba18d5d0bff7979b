// Where the checkout and its build folder lie, for tests and benchmarks that
// start the project's programs or read its fixtures. The paths live in one
// generated unit, not in every unit's flags: a checkout in another folder then
// compiles only that unit again and takes the rest from the compiler cache.
#pragma once

namespace ostrel::test {

const char* sourceDir();
const char* buildDir();

} // namespace ostrel::test

#define OSTREL_SOURCE_DIR (::ostrel::test::sourceDir())
#define OSTREL_BUILD_DIR (::ostrel::test::buildDir())
