// ZARVO_ADDRESS_SANITIZER is 1 in builds under AddressSanitizer, whose tests skip what takes minutes there.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define ZARVO_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZARVO_ADDRESS_SANITIZER 1
#endif
#endif

// ZARVO_THREAD_SANITIZER likewise under ThreadSanitizer, where a level 4 warm-up alone takes minutes.
#if defined(__SANITIZE_THREAD__)
#define ZARVO_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZARVO_THREAD_SANITIZER 1
#endif
#endif
