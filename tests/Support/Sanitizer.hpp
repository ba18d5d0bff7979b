#pragma once

// OSTREL_UNDER_SANITIZER is 1 in an address- or thread-sanitizer build: gcc
// says so with __SANITIZE_ADDRESS__ / __SANITIZE_THREAD__, clang 14 only
// through __has_feature. Tests of resident or heap figures, or of a process
// out of address space, skip there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OSTREL_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define OSTREL_UNDER_SANITIZER 1
#endif
#endif
#ifndef OSTREL_UNDER_SANITIZER
#define OSTREL_UNDER_SANITIZER 0
#endif
