// build_variant.h - what kind of build the tests are part of, for the few
// tests that cannot run in every kind.
#ifndef TESTS_BUILD_VARIANT_H
#define TESTS_BUILD_VARIANT_H

namespace test_support {

// Built with AddressSanitizer and UBSan: their runtime reserves a vast
// address space at start and owns the allocator, so neither an address-space
// limit nor a preloaded allocator nor valgrind can be put on such a program.
#ifdef SANITIZED_BUILD
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

}  // namespace test_support

#endif  // TESTS_BUILD_VARIANT_H
